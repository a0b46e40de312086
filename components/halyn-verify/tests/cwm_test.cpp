#include "halyn/verify/cwm.hpp"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proposal_fixture.hpp"

namespace halyn_verify::cwm {
namespace {

using testing::proposal;
using testing::read_error;
using testing::read_ok;
using testing::state;
using ::testing::HasSubstr;
namespace json = halyn_core::json;

using Predictions = std::unordered_map<std::string, GatedPrediction>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A state write of "w" declaring the effect {"declared": true}.
constexpr const char* kWrite =
    R"([{"id":"a","type":"state_write","parameters":{"key":"w","value":5},"expected_effects":{"declared":true}}])";

TEST(GatedEffectModel, PassesAtOrAboveTheThreshold) {
  const auto action = proposal(R"([{"id":"a","type":"assertion"}])").actions[0];
  struct Case {
    double accuracy;
    double min_accuracy;
    bool passes;
  };
  const Case cases[] = {
      {0.8, 0.8, true},
      {std::nextafter(0.8, 0.0), 0.8, false},
      {1, 0.8, true},
      {kNaN, 0.8, false},
      {0.8, kNaN, false},
  };
  for (const auto& c : cases) {
    const GatedEffectModel model(Predictions{{"a", {{{"k", 1}}, c.accuracy}}}, c.min_accuracy);
    const auto prediction = model.predict(action, StaticState{});
    EXPECT_EQ(prediction.has_value(), c.passes) << c.accuracy << " vs " << c.min_accuracy;
    if (prediction) {
      EXPECT_EQ(json::write(*prediction), R"({"k":1})");
    }
  }
  const GatedEffectModel other(Predictions{{"b", {{{"k", 1}}, 1}}}, 0);
  EXPECT_FALSE(other.predict(action, StaticState{}));
}

TEST(SimulateWithModel, PredictionsReplaceDeclaredEffects) {
  struct Case {
    const char* name;
    const char* actions;
    double accuracy;
    const char* initial;  // nullptr: none
    const char* final_state;
  };
  const Case cases[] = {
      {"applied at the threshold", kWrite, 0.9, nullptr, R"({"p":2,"w":5})"},
      {"ignored below it", kWrite, 0.5, nullptr, R"({"declared":true,"w":5})"},
      {"no entry for the action", R"([{"id":"other","type":"assertion","expected_effects":{"d":1}}])", 1, R"({"i":0})",
       R"({"d":1,"i":0})"},
      {"a write without a value", R"([{"id":"a","type":"state_write","parameters":{"key":"w"}}])", 0.9, nullptr,
       R"({"p":2,"w":null})"},
      {"no checks: a failing precondition still applies",
       R"([{"id":"x","type":"assertion","expected_effects":{"d":1},"state_dependencies":["missing"],
            "preconditions":[{"key":"missing","operator":"exists"}]}])",
       1, nullptr, R"({"d":1})"},
  };
  for (const auto& c : cases) {
    const GatedEffectModel model(Predictions{{"a", {{{"p", 2}}, c.accuracy}}}, 0.9);
    std::optional<JsonMap> initial;
    if (c.initial) initial = state(c.initial);
    const auto final_state = simulate_with_model(proposal(c.actions), initial ? &*initial : nullptr, model);
    EXPECT_EQ(json::write(json::to_value(final_state)), c.final_state) << c.name;
  }
}

TEST(SimulateWithModel, AsksBeforeTheActionIsApplied) {
  struct Recorder final : EffectModel {
    mutable std::vector<std::string> seen;
    std::optional<JsonMap> predict(const halyn_ir::Action& action, const StaticState& state) const override {
      seen.push_back(action.id + (state.exists("w") ? ":w" : ":-"));
      return std::nullopt;
    }
  };
  const Recorder recorder;
  simulate_with_model(proposal(R"([{"id":"a","type":"state_write","parameters":{"key":"w","value":1}},
                                   {"id":"b","type":"assertion"}])"),
                      nullptr, recorder);
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"a:-", "b:w"}));
}

TEST(Records, ReadFromObjectsOrArrays) {
  EXPECT_EQ(read_ok<GatedPrediction>(R"({"effects":{"k":1},"accuracy":1,"extra":0})").accuracy, 1);
  EXPECT_EQ(read_ok<GatedPrediction>(R"([{"k":1},0.5])").accuracy, 0.5);
  EXPECT_THAT(read_error<GatedPrediction>("7"), HasSubstr("expected struct GatedPrediction"));
  EXPECT_THAT(read_error<GatedPrediction>(R"({"effects":{}})"), HasSubstr("missing field `accuracy`"));
  EXPECT_THAT(read_error<GatedPrediction>(R"({"effects":{},"accuracy":1,"accuracy":1})"),
              HasSubstr("duplicate field `accuracy`"));

  const auto transition = read_ok<Transition>(R"([{"a":1},{"tool":"t"},{"a":2}])");
  EXPECT_EQ(json::write(transition.action), R"({"tool":"t"})");
  EXPECT_EQ(read_ok<Transition>(R"({"state_before":{},"action":null,"state_after":{"a":2}})").state_after.size(), 1u);
  EXPECT_THAT(read_error<Transition>(R"("t")"), HasSubstr("expected struct Transition"));
  EXPECT_THAT(read_error<Transition>(R"({"state_before":{},"action":1})"), HasSubstr("missing field `state_after`"));
}

TEST(ValuesEqual, NumbersAsDoublesAtEveryDepth) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"2", "2.0", true},        {"[1]", "[1.0]", true},       {R"({"a":[1]})", R"({"a":[1.0]})", true},
      {"[1,2]", "[2,1]", false}, {"[1]", "[1,1]", false},      {R"({"a":1})", R"({"a":1,"b":1})", false},
      {R"({"a":1})", R"({"b":1})", false}, {"null", "null", true}, {"true", "1", false},
      {R"("1")", "1", false},    {R"("x")", R"("x")", true},   {"-0.0", "0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(values_equal(json::parse(c.a).value(), json::parse(c.b).value()), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(values_equal(json::parse(c.b).value(), json::parse(c.a).value()), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(ScorePredictions, CountsAndReportsMisses) {
  const auto transitions = read_ok<std::vector<Transition>>(R"([
      [{}, {"id":"0"}, {"x":1.0}],
      [{}, {"id":"1"}, {"x":1}],
      [{}, {"id":"2"}, {"x":1}],
      [{}, {"id":"3"}, {"x":[1,2]}]])");
  const std::vector<PredictionOutcome> outcomes = {
      state(R"({"x":1})"),
      state(R"({"x":1,"y":2})"),
      ModelError{"timeout"},
      state(R"({"x":[2,1]})"),
  };
  const auto report = score_predictions(transitions, outcomes);
  ASSERT_TRUE(report);
  EXPECT_EQ(json::write(*report),
            R"({"total":4,"correct":1,"errored":1,"accuracy":0.25,"failures":[)"
            R"({"index":1,"action":{"id":"1"},"expected":{"x":1},"predicted":{"x":1,"y":2}},)"
            R"({"index":2,"action":{"id":"2"},"expected":{"x":1},"error":"timeout"},)"
            R"({"index":3,"action":{"id":"3"},"expected":{"x":[1,2]},"predicted":{"x":[2,1]}}]})");
}

TEST(ScorePredictions, EmptyListsAndLengthMismatch) {
  EXPECT_EQ(json::write(score_predictions({}, {}).value()),
            R"({"total":0,"correct":0,"errored":0,"accuracy":0.0,"failures":[]})");
  const auto transitions = read_ok<std::vector<Transition>>(R"([[{},1,{}],[{},2,{}],[{},3,{}]])");
  const std::vector<PredictionOutcome> two = {JsonMap{}, JsonMap{}};
  const auto mismatch = score_predictions(transitions, two);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, ScoreErrc::length_mismatch);
  EXPECT_EQ(mismatch.error().message, "transitions (3) and predictions (2) differ in length");
}

}  // namespace
}  // namespace halyn_verify::cwm
