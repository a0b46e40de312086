#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "halyn/core/env.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace {

TEST(Env, ReadsTheVariableAsItIsAtTheCall) {
  struct Case {
    const char* value;
    std::optional<std::string> raw;
    std::optional<std::string> text;
  };
  for (const Case& c : {
           Case{nullptr, std::nullopt, std::nullopt},
           Case{"", "", ""},
           Case{" spaced ", " spaced ", " spaced "},  // never trimmed
           Case{"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
           Case{"bad\xff", "bad\xff", std::nullopt},  // not UTF-8: no text
       }) {
    halyn_testing::ScopedEnv env("HALYN_ENV_TEST_VARIABLE", c.value);
    EXPECT_EQ(halyn_core::env_value("HALYN_ENV_TEST_VARIABLE"), c.raw);
    EXPECT_EQ(halyn_core::env_text("HALYN_ENV_TEST_VARIABLE"), c.text);
    EXPECT_EQ(halyn_core::env_is_set("HALYN_ENV_TEST_VARIABLE"), c.value != nullptr);
  }
}

}  // namespace
