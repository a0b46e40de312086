#include "halyn/ir/precondition.hpp"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using halyn_ir::Precondition;
using halyn_ir::check_precondition;
using halyn_ir::debug_notation;
using halyn_ir::StateView;
using halyn_core::json::Json;

// State held in a map; keys listed in `unknown` have no value and are unknown.
class MapView : public StateView {
 public:
  MapView(std::map<std::string, Json> values, std::set<std::string> unknown = {})
      : values_(std::move(values)), unknown_(std::move(unknown)) {}
  std::optional<Json> get_value(std::string_view key) const override {
    const auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  bool key_exists(std::string_view key) const override { return values_.contains(std::string(key)); }
  bool is_unknown(std::string_view key) const override { return unknown_.contains(std::string(key)); }

 private:
  std::map<std::string, Json> values_;
  std::set<std::string> unknown_;
};

struct PreconditionCase {
  const char* name;
  Json state_value;  // discarded when `absent`
  bool absent;
  std::string op;
  Json operand;
  std::string failure;  // empty: passes
};

std::string outcome(const Precondition& p, const StateView& view) {
  auto result = check_precondition(p, view);
  return result ? "" : result.error().message;
}

TEST(CheckPrecondition, AgainstKnownState) {
  const Json absent;
  const PreconditionCase cases[] = {
      {"exists on null", nullptr, false, "exists", nullptr, ""},
      {"exists on missing", absent, true, "exists", nullptr, "key 'k' does not exist"},
      {"not_exists on null", nullptr, false, "not_exists", nullptr, "key 'k' exists"},
      {"not_exists on missing", absent, true, "not_exists", nullptr, ""},
      {"eq null on missing", absent, true, "eq", nullptr, "key 'k' has no value"},
      {"eq 1 vs 1.0", 1, false, "eq", 1.0, "'k' is Number(1), need Number(1.0)"},
      {"eq unsigned vs signed", Json::parse("7"), false, "eq", 7, ""},
      {"gte 1 vs 1.0", 1, false, "gte", 1.0, ""},
      {"neq 3 vs 3", 3, false, "neq", 3, "'k' is Number(3), must not be"},
      {"neq 3 vs 3.0", 3, false, "neq", 3.0, ""},
      {"gt strings", "b", false, "gt", "a", "cannot compare 'k': String(\"b\") gt String(\"a\")"},
      {"lt 2 vs 10", 2, false, "lt", 10, ""},
      {"lt 10 vs 2", 10, false, "lt", 2, "'k' is Number(10), need lt Number(2)"},
      {"lte negative vs float", -2, false, "lte", -1.5, ""},
      {"gt on missing", absent, true, "gt", 1, "key 'k' has no value"},
      {"contains in array text", Json::array({"alpha", "beta"}), false, "contains", "pha", ""},
      {"contains number not found", Json::array({"alpha", "beta"}), false, "contains", 7,
       "key 'k' does not contain Number(7)"},
      {"contains number text", 12345, false, "contains", 234, ""},
      {"contains empty needle", 1, false, "contains", "", ""},
      {"contains on missing", absent, true, "contains", "", "key 'k' has no value, cannot check contains"},
      {"contains null needle", "nullable", false, "contains", nullptr, ""},
      {"contains is case-sensitive", "Alpha", false, "contains", "alpha",
       "key 'k' does not contain String(\"alpha\")"},
      {"unknown operator", 1, false, "EQ", 1, "unknown operator 'EQ'"},
      {"unknown operator on missing", absent, true, "EQ", 1, "key 'k' has no value"},
  };
  for (const auto& c : cases) {
    const MapView view = c.absent ? MapView({}) : MapView({{"k", c.state_value}});
    EXPECT_EQ(outcome(Precondition{"k", c.op, c.operand, ""}, view), c.failure) << c.name;
  }
}

TEST(CheckPrecondition, UnknownKeysPassAllButNotExists) {
  const MapView view({}, {"k"});
  for (const char* op : {"exists", "eq", "neq", "gt", "contains", "whatever"}) {
    EXPECT_EQ(outcome(Precondition{"k", op, 1, ""}, view), "") << op;
  }
  EXPECT_EQ(outcome(Precondition{"k", "not_exists", nullptr, ""}, view), "key 'k' exists");
}

TEST(CheckPrecondition, DefaultOperatorIsEqAgainstNull) {
  const Precondition p{.key = "k"};
  EXPECT_EQ(outcome(p, MapView({{"k", nullptr}})), "");
  EXPECT_EQ(outcome(p, MapView({{"k", false}})), "'k' is Bool(false), need Null");
}

TEST(DebugNotation, WritesEveryJsonKind) {
  const std::pair<Json, std::string> cases[] = {
      {nullptr, "Null"},
      {true, "Bool(true)"},
      {Json::parse("3"), "Number(3)"},
      {-2, "Number(-2)"},
      {2.5, "Number(2.5)"},
      {1.0, "Number(1.0)"},
      {"q\"b\\n\n\r\t", R"(String("q\"b\\n\n\r\t"))"},
      {std::string("a\0b\x1b\u00e9", 6), "String(\"a\\0b\\u{1b}\u00e9\")"},
      {std::string("\u200b"), R"(String("\u{200b}"))"},
      {Json::array(), "Array []"},
      {Json::array({1, "x"}), R"(Array [Number(1), String("x")])"},
      {Json::object(), "Object {}"},
      {Json::parse(R"({"b": [], "a\"": null})"), R"(Object {"a\"": Null, "b": Array []})"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(debug_notation(value), text) << text;
}

}  // namespace
