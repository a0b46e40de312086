#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "halyn/ffi_common/proposal_checks.hpp"
#include "halyn/ffi_common/proposal_ranking.hpp"
#include "halyn/ffi_common/world_model.hpp"

#include "bridge_result_text.hpp"

namespace halyn_ffi_common {
namespace {

constexpr std::string_view kWrite = R"({"id":"p","actions":[{"id":"w","type":"state_write","parameters":{"key":"k","value":1}}]})";

using testing::text_of;

struct BridgeCase {
  std::string name;
  std::function<std::string()> call;
  std::string expected;
};

TEST(CheckBridges, ReadTheirArgumentsInOrderAndAnswerCompactText) {
  const std::vector<BridgeCase> cases = {
      {"request", [] { return text_of(verify::check_plan("x")); },
       "error: invalid request JSON: expected value at line 1 column 1"},
      {"empty optional", [] { return text_of(verify::simulate(kWrite, "")); },
       "error: invalid state JSON: EOF while parsing a value at line 1 column 0"},
      {"first of two", [] { return text_of(verify::equivalent("x", "y")); },
       "error: invalid proposal1 JSON: expected value at line 1 column 1"},
      {"versions before predictions",
       [] { return text_of(verify::transaction_check_with_predictions(kWrite, "x", std::nullopt, "x")); },
       "error: invalid versions JSON: expected value at line 1 column 1"},
      {"state before predictions", [] { return text_of(cwm::simulate_with_predictions(kWrite, "x", "x", 0.5)); },
       "error: invalid initial_state JSON: expected value at line 1 column 1"},
      {"simulate", [] { return text_of(verify::simulate(kWrite, std::nullopt)); }, R"({"k":1})"},
      {"equivalent", [] { return text_of(verify::equivalent(kWrite, kWrite)); }, "true"},
      {"transaction", [] { return text_of(verify::transaction_check(kWrite, std::nullopt, std::nullopt)); },
       R"({"consistent":true,"conflicts":[]})"},
      {"goal", [] { return text_of(verify::evaluate_goal(R"([{"kind":"state_predicate","key":"k","equals":1}])")); },
       R"({"met":false,"grounded":true,"reason":"state key 'k' is not present"})"},
      {"no transitions", [] { return text_of(cwm::transitions_from_events("\n \r\n{}\n", std::nullopt, std::nullopt)); },
       "[]"},
      {"length", [] { return text_of(cwm::score("[]", "[1]")); },
       "error: transitions (0) and predictions (1) differ in length"},
      {"ranking", [] { return text_of(planner::rank("[]", std::nullopt, planner::kDefaultCostWeight)); }, "[]"},
      {"ranking fault", [] { return text_of(planner::rank("[", std::nullopt, 0.2)); },
       "error: EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
}

// Three writers of one key conflict pairwise, each pair written as
// [earlier writer, later writer, key].
TEST(CheckBridges, VerifyWritesConflictsEarlierLaterKey) {
  constexpr std::string_view kThreeWriters = R"({"id":"p","actions":[
      {"id":"w1","type":"state_write","parameters":{"key":"k","value":1}},
      {"id":"w2","type":"state_write","parameters":{"key":"k","value":2}},
      {"id":"w3","type":"state_write","parameters":{"key":"k","value":3}}]})";
  const std::string report = text_of(verify::verify(kThreeWriters, std::nullopt, std::nullopt, 100, std::nullopt));
  EXPECT_TRUE(report.starts_with(R"({"conflicts":[["w1","w2","k"],["w1","w3","k"],["w2","w3","k"]],)")) << report;
}

TEST(CheckBridges, ANanNeverPassesThePredictionGate) {
  constexpr std::string_view kDeclared =
      R"({"actions":[{"id":"a","type":"tool_call","tool":"t","expected_effects":{"k":"declared"}}]})";
  constexpr std::string_view kPredicted = R"({"a":{"effects":{"k":"predicted"},"accuracy":0.9}})";
  EXPECT_EQ(text_of(cwm::simulate_with_predictions(kDeclared, std::nullopt, kPredicted, 0.9)), R"({"k":"predicted"})");
  EXPECT_EQ(text_of(cwm::simulate_with_predictions(kDeclared, std::nullopt, kPredicted, 0.91)), R"({"k":"declared"})");
  EXPECT_EQ(text_of(cwm::simulate_with_predictions(kDeclared, std::nullopt, kPredicted,
                                                   std::numeric_limits<double>::quiet_NaN())),
            R"({"k":"declared"})");
}

TEST(CheckBridges, FailuresAreValueErrorsButAnUnwritableRanking) {
  EXPECT_EQ(BridgeError(verify::check_plan("x").error()).kind, BridgeErrc::value_error);
  EXPECT_EQ(BridgeError(cwm::score("[]", "[1]").error()).kind, BridgeErrc::value_error);
  EXPECT_EQ(BridgeError(planner::rank("{}", std::nullopt, 0.2).error()).kind, BridgeErrc::value_error);
  EXPECT_EQ(BridgeError(halyn_core::make_error(CheckBridgeErrc::unwritable_ranking, "w")).kind,
            BridgeErrc::runtime_error);
}

}  // namespace
}  // namespace halyn_ffi_common
