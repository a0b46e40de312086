#include <gtest/gtest.h>

#include <string>

#include "halyn/core/path_component.hpp"

namespace halyn_core {
namespace {

TEST(PathComponent, OnlyPlainSingleNamesAreSafe) {
  struct Case {
    std::string id;
    bool safe;
  };
  const Case cases[] = {
      {"agent-1", true},
      {"task_2024.json", true},
      {"with space", true},
      {"résumé", true},
      {"trailing.", true},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"a/b", false},
      {"/abs", false},
      {"trailing/", false},
      {"a..b", false},
      {std::string("nul\0byte", 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_path_component(c.id), c.safe) << '"' << c.id << '"';
}

}  // namespace
}  // namespace halyn_core
