#include <gtest/gtest.h>

#include <string>

#include "halyn/core/error_object.hpp"

namespace halyn_core {
namespace {

TEST(ErrorObject, WritesCompactJsonWithMembersInNameOrder) {
  struct Case {
    ErrorObject object;
    std::string text;
  };
  const Case cases[] = {
      {{"unavailable", "secret store unavailable"}, R"({"code":"unavailable","message":"secret store unavailable"})"},
      {{"not_found", "no entry", std::nullopt, halyn_core::json::Json{{"service", "halyn"}, {"key", "k"}}},
       R"({"code":"not_found","context":{"key":"k","service":"halyn"},"message":"no entry"})"},
      {{"backend", "helper failed", "keychain"}, R"({"backend":"keychain","code":"backend","message":"helper failed"})"},
      {{"invalid_json", "line 1\n\"x\""}, R"({"code":"invalid_json","message":"line 1\n\"x\""})"},
      {{"backend", "bad \xff byte"}, "{\"code\":\"backend\",\"message\":\"bad \xEF\xBF\xBD byte\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.object.to_json_text(), c.text);
}

}  // namespace
}  // namespace halyn_core
