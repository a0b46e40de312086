#include "halyn/verify/transaction.hpp"

#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proposal_fixture.hpp"

namespace halyn_verify::transaction {
namespace {

using testing::proposal;
using testing::read_ok;
using testing::state;
using ::testing::ElementsAre;
namespace json = halyn_core::json;

// What identifies a conflict in the tables: kind, key and actions.
std::string summary(const TransactionReport& report) {
  std::string out;
  for (const auto& c : report.conflicts) {
    out += fmt::format("{} {} [{}];", json::enum_text(c.kind), c.key, fmt::join(c.actions, ","));
  }
  return out;
}

TransactionReport check(const char* actions, const char* versions = "{}", const char* values = nullptr) {
  std::optional<json::JsonMap> current;
  if (values) current = state(values);
  return check_transaction(proposal(actions), read_ok<KeyVersions>(versions), current ? &*current : nullptr);
}

TEST(CheckTransaction, FindsUnorderedPairs) {
  struct Case {
    const char* name;
    const char* actions;
    const char* conflicts;
  };
  const Case cases[] = {
      {"no actions", "[]", ""},
      {"one action", R"([{"id":"a","type":"assertion","write_set":["k"],"read_set":["k"]}])", ""},
      {"unordered writers", R"([{"id":"a","type":"assertion","write_set":["k"]},{"id":"b","type":"assertion","write_set":["k"]}])",
       "write_write k [a,b];"},
      {"ordered writers",
       R"([{"id":"a","type":"assertion","expected_effects":{"k":1}},
           {"id":"b","type":"assertion","write_set":["k"],"state_dependencies":["k"]}])",
       ""},
      {"ordered through a middle action",
       R"([{"id":"a","type":"assertion","expected_effects":{"m":1},"write_set":["k"]},
           {"id":"m","type":"assertion","state_dependencies":["m"],"expected_effects":{"n":1}},
           {"id":"b","type":"assertion","write_set":["k"],"state_dependencies":["n"]}])",
       ""},
      {"two readers", R"([{"id":"a","type":"assertion","read_set":["k"]},{"id":"b","type":"assertion","read_set":["k"]}])", ""},
      {"two state writes of one key",
       R"([{"id":"a","type":"state_write","parameters":{"key":"k","value":1}},
           {"id":"b","type":"state_write","parameters":{"key":"k","value":2}}])",
       ""},
      {"assumption against an expected effect",
       R"([{"id":"a","type":"assertion","assumptions":[{"key":"k"}]},
           {"id":"b","type":"assertion","expected_effects":{"k":1}}])",
       "read_write k [a,b];"},
      {"writer then reader", R"([{"id":"a","type":"assertion","write_set":["k"]},{"id":"b","type":"assertion","read_set":["k"]}])", "read_write k [b,a];"},
      {"reader through a state read",
       R"([{"id":"a","type":"assertion","write_set":["k"]},{"id":"b","type":"state_read","parameters":{"key":"k"}}])",
       "read_write k [b,a];"},
      {"one key, two kinds for one pair", R"([{"id":"a","type":"assertion","write_set":["k"],"read_set":["k"]},{"id":"b","type":"assertion","write_set":["k"]}])",
       "write_write k [a,b];read_write k [a,b];"},
      {"both read what the other writes, keys sorted",
       R"([{"id":"a","type":"assertion","write_set":["y","x"],"read_set":["q","p"]},{"id":"b","type":"assertion","write_set":["q","p"],"read_set":["y","x"]}])",
       "read_write p [a,b];read_write q [a,b];read_write x [b,a];read_write y [b,a];"},
      {"three unordered writers",
       R"([{"id":"1","type":"assertion","write_set":["k"]},{"id":"2","type":"assertion","write_set":["k"]},{"id":"3","type":"assertion","write_set":["k"]}])",
       "write_write k [1,2];write_write k [1,3];write_write k [2,3];"},
  };
  for (const auto& c : cases) {
    const auto report = check(c.actions);
    EXPECT_EQ(summary(report), c.conflicts) << c.name;
    EXPECT_EQ(report.consistent, report.conflicts.empty()) << c.name;
  }
}

TEST(CheckTransaction, NoConflictReportText) {
  EXPECT_EQ(json::write(check("[]")), R"({"consistent":true,"conflicts":[]})");
}

TEST(CheckTransaction, PairTextsNameActionsAndKeyUnescaped) {
  const auto writers = check(R"([{"id":"a'1","type":"assertion","write_set":["k\""]},{"id":"b","type":"assertion","write_set":["k\""]}])");
  ASSERT_EQ(writers.conflicts.size(), 1u);
  EXPECT_EQ(writers.conflicts[0].explanation,
            "actions 'a'1' and 'b' both write 'k\"' with no ordering dependency \u2014 last-writer-wins is "
            "nondeterministic");
  EXPECT_EQ(writers.conflicts[0].resolution.size(), 150u);
  EXPECT_EQ(writers.conflicts[0].resolution,
            "declare an ordering (add the writer's key to the other action's state_dependencies), split into "
            "distinct keys, or define a semantic merge for this key");

  const auto read_write = check(R"([{"id":"a","type":"assertion","write_set":["k"]},{"id":"b","type":"assertion","read_set":["k"]}])");
  ASSERT_EQ(read_write.conflicts.size(), 1u);
  EXPECT_EQ(read_write.conflicts[0].explanation,
            "action 'b' reads 'k' while 'a' writes it, unordered \u2014 the read may observe the pre- or post-write "
            "value");
  EXPECT_EQ(read_write.conflicts[0].resolution,
            "sequence the reader after the writer (add 'k' to 'b'.state_dependencies) if the fresh value is "
            "intended, or before it if the prior value is");
  EXPECT_EQ(json::write(read_write.conflicts[0].kind), R"("read_write")");
}

TEST(CheckTransaction, ComparesAssumptionsWithCurrentState) {
  constexpr const char* kVersion3 = R"([{"id":"a","type":"assertion","assumptions":[{"key":"k","read_version":3}]}])";
  constexpr const char* kVersion3Value1 =
      R"([{"id":"a","type":"assertion","assumptions":[{"key":"k","read_version":3,"expected_value":1}]}])";
  constexpr const char* kStaleVersion =
      "action 'a' planned against 'k' at version 3 but the shared state is now at {} \u2014 the plan is based on "
      "a stale read";
  struct Case {
    const char* actions;
    const char* versions;
    const char* values;  // nullptr: no values
    std::vector<std::string> explanations;
  };
  auto value_case = [](const char* expected) {
    return fmt::format(R"([{{"id":"a","type":"assertion","assumptions":[{{"key":"k","expected_value":{}}}]}}])",
                       expected);
  };
  const auto one = value_case("1");
  const auto list_one = value_case("[1]");
  const auto text_x = value_case(R"("x")");
  const auto object = value_case(R"({"b":1,"a":[true]})");
  const Case cases[] = {
      {kVersion3, R"({"k":3})", nullptr, {}},
      {kVersion3, R"({"k":4})", nullptr, {fmt::format(fmt::runtime(kStaleVersion), 4)}},
      {kVersion3, "{}", nullptr, {fmt::format(fmt::runtime(kStaleVersion), "absent")}},
      // A stale version stops there: the differing value is not reported too.
      {kVersion3Value1, R"({"k":4})", R"({"k":2})", {fmt::format(fmt::runtime(kStaleVersion), 4)}},
      {kVersion3Value1, R"({"k":3})", R"({"k":2})",
       {"action 'a' assumes 'k' == 1 but the shared state holds 2 \u2014 belief divergence"}},
      {one.c_str(), "{}", R"({"k":1.0})", {}},
      {list_one.c_str(), "{}", R"({"k":[1]})", {}},
      {list_one.c_str(), "{}", R"({"k":[1.0]})",
       {"action 'a' assumes 'k' == [1] but the shared state holds [1.0] \u2014 belief divergence"}},
      {text_x.c_str(), "{}", R"({"k":"y"})",
       {"action 'a' assumes 'k' == \"x\" but the shared state holds \"y\" \u2014 belief divergence"}},
      {text_x.c_str(), "{}", "{}",
       {"action 'a' assumes 'k' == \"x\" but the shared state holds absent \u2014 belief divergence"}},
      {object.c_str(), "{}", R"({"k":{"a":[true],"b":1}})", {}},
      {object.c_str(), "{}", R"({"k":{"a":[false],"b":1}})",
       {"action 'a' assumes 'k' == {\"a\":[true],\"b\":1} but the shared state holds {\"a\":[false],\"b\":1} "
        "\u2014 belief divergence"}},
      // Without a values map no assumed value is compared.
      {text_x.c_str(), "{}", nullptr, {}},
      {R"([{"id":"a","type":"assertion","assumptions":[{"key":"k"}]}])", "{}", "{}", {}},
      {R"([{"id":"a","type":"assertion","assumptions":[{"key":"k","read_version":1},{"key":"j","read_version":2}]},
          {"id":"b","type":"assertion","assumptions":[{"key":"k","read_version":1}]}])",
       R"({"k":1})", nullptr,
       {"action 'a' planned against 'j' at version 2 but the shared state is now at absent \u2014 the plan is "
        "based on a stale read"}},
  };
  for (const auto& c : cases) {
    const auto report = check(c.actions, c.versions, c.values);
    std::vector<std::string> explanations;
    for (const auto& conflict : report.conflicts) {
      EXPECT_EQ(conflict.kind, ConflictKind::stale_assumption);
      EXPECT_THAT(conflict.actions, ElementsAre("a"));
      explanations.push_back(conflict.explanation);
    }
    EXPECT_EQ(explanations, c.explanations) << c.actions << " " << c.versions << " " << (c.values ? c.values : "-");
  }
}

TEST(CheckTransaction, StaleResolutionsAreFixed) {
  const auto report = check(
      R"([{"id":"a","type":"assertion","assumptions":[{"key":"k","read_version":1},{"key":"j","expected_value":1}]}])",
      "{}", "{}");
  ASSERT_EQ(report.conflicts.size(), 2u);
  EXPECT_EQ(report.conflicts[0].key, "k");
  EXPECT_EQ(report.conflicts[0].resolution,
            "re-verify the action against current state and reconcile its belief (re-plan from the new version) "
            "before executing");
  EXPECT_EQ(report.conflicts[0].resolution.size(), 115u);
  EXPECT_EQ(report.conflicts[1].key, "j");
  EXPECT_EQ(report.conflicts[1].resolution,
            "reconcile the assumption against the current value (semantic merge or re-plan); do not execute on the "
            "stale belief");
  EXPECT_EQ(report.conflicts[1].resolution.size(), 114u);
  EXPECT_FALSE(report.consistent);
}

TEST(CheckTransactionWithPredictions, WidensWriteSetsOfACopy) {
  const auto given = proposal(R"([{"id":"a","type":"assertion","write_set":["k"]},{"id":"b","type":"assertion","write_set":["z"]}])");
  struct Case {
    const char* predictions;
    const char* conflicts;
  };
  const Case cases[] = {
      {R"({"b":["k"]})", "write_write k [a,b];"},
      {R"({"b":["z","k","k"]})", "write_write k [a,b];"},
      {R"({"b":[]})", ""},
      {R"({"nobody":["k"]})", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(check_transaction_with_predictions(given, {}, nullptr, read_ok<PredictedWrites>(c.predictions))),
              c.conflicts)
        << c.predictions;
  }
  EXPECT_EQ(summary(check_transaction(given, {})), "");
  EXPECT_THAT(given.actions[1].write_set, ElementsAre("z"));
}

}  // namespace
}  // namespace halyn_verify::transaction
