#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "halyn/engine/agent_basics.hpp"

namespace halyn_engine::agent_basics {
namespace {

TEST(Calculate, Values) {
  struct Case {
    std::string expression;
    double value;
  };
  const Case cases[] = {
      {"sqrt(16)", 4},         {"ln(e)", 1},          {"pi", std::numbers::pi}, {"pi()", std::numbers::pi},
      {"1 + 2 * 3", 7},        {"(1 + 2) * 3", 9},    {"-2^2", -4},             {"2^3^2", 512},
      {"2^-1", 0.5},           {"7 % 3", 1},          {"1.5e2", 150},           {".5", 0.5},
      {"min(3, 1, 2)", 1},     {"max(3, 1, 2)", 3},   {"log(2, 8)", 3},         {"log(100)", 2},
      {"round(2.5)", 3},       {"round(5, 12)", 10},  {"int(-2.7)", -2},        {"sign(-3)", -1},
      {"abs(-2) + floor(1.9) + ceil(0.1)", 4},        {"cos(0)", 1},            {"e()", std::numbers::e},
  };
  for (const Case& c : cases) {
    auto result = exec_calculate({{"expression", c.expression}});
    ASSERT_TRUE(result) << c.expression << ": " << result.error().message;
    EXPECT_NEAR((*result)["result"].get<double>(), c.value, 1e-12) << c.expression;
  }
}

TEST(Calculate, NonFiniteIsNull) {
  for (std::string expression : {"1/0", "0/0", "ln(0)"}) {
    auto result = exec_calculate({{"expression", expression}});
    ASSERT_TRUE(result) << expression;
    EXPECT_TRUE((*result)["result"].is_null()) << expression;
  }
}

TEST(Calculate, Failures) {
  struct Case {
    std::string expression;
    std::string text;
  };
  const Case cases[] = {
      {"x+1", "failed to evaluate expression: undefined name 'x'"},
      {"sqrt(1, 2)", "failed to evaluate expression: undefined function 'sqrt' with 2 arguments"},
      {"nope()", "failed to evaluate expression: undefined function 'nope' with 0 arguments"},
      {"1 +", "failed to evaluate expression: unexpected end of expression"},
      {"(1", "failed to evaluate expression: unexpected end of expression"},
      {"1 2", "failed to evaluate expression: unexpected '2' at position 2"},
      {"", "failed to evaluate expression: unexpected end of expression"},
      {std::string(100000, '('), "failed to evaluate expression: expression nested more than 200 levels deep"},
      {std::string(100000, '-') + "1", "failed to evaluate expression: expression nested more than 200 levels deep"},
  };
  for (const Case& c : cases) {
    auto result = exec_calculate({{"expression", c.expression}});
    ASSERT_FALSE(result) << c.expression;
    EXPECT_EQ(result.error().kind, ToolErrc::evaluate);
    EXPECT_EQ(result.error().message, c.text) << c.expression.substr(0, 20);
  }
}

}  // namespace
}  // namespace halyn_engine::agent_basics
