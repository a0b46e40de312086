#include "halyn/verify/montecarlo.hpp"

#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proposal_fixture.hpp"

namespace halyn_verify::montecarlo {
namespace {

using testing::proposal;
using testing::read_error;
using testing::read_ok;
using testing::state;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace json = halyn_core::json;

// The inputs of one simulation, as JSON texts; nullptr where absent.
struct Inputs {
  const char* actions = "[]";
  const char* initial = nullptr;
  const char* rates = "{}";
  const char* goal = nullptr;
  const char* config = "{}";
};

MonteCarloResult run(const Inputs& in) {
  std::optional<JsonMap> initial;
  if (in.initial) initial = state(in.initial);
  std::optional<goal::GoalCondition> goal;
  if (in.goal) goal = read_ok<goal::GoalCondition>(in.goal);
  return simulate_monte_carlo(proposal(in.actions), initial ? &*initial : nullptr, read_ok<SuccessRates>(in.rates),
                              goal ? &*goal : nullptr, read_ok<MonteCarloConfig>(in.config));
}

constexpr const char* kOneCall = R"([{"id":"t","type":"tool_call","tool":"tool"}])";

TEST(SplitMix64, DefaultSeedGoldens) {
  SplitMix64 generator(kDefaultSeed);
  EXPECT_EQ(generator.next(), 6009874571558354855ULL);
  EXPECT_EQ(generator.next(), 2338808492469177591ULL);
  EXPECT_EQ(generator.next(), 3531992368557276379ULL);
  SplitMix64 uniforms(kDefaultSeed);
  EXPECT_EQ(uniforms.uniform(), 0.3257959533424478);
  EXPECT_EQ(uniforms.uniform(), 0.12678706242813143);
  EXPECT_EQ(uniforms.uniform(), 0.191469689959601);
}

TEST(Distribution, QuantileIndices) {
  struct Case {
    std::uint32_t n;
    std::uint32_t p50;
    std::uint32_t p95;
  };
  for (const auto c : {Case{1000, 499, 949}, Case{20, 9, 18}, Case{2, 0, 1}, Case{1, 0, 0}}) {
    std::vector<std::uint32_t> counts;
    for (std::uint32_t i = c.n; i-- > 0;) counts.push_back(i);  // unsorted on purpose
    const auto d = Distribution::of(counts);
    EXPECT_EQ(d.p50, c.p50) << c.n;
    EXPECT_EQ(d.p95, c.p95) << c.n;
    EXPECT_EQ(d.min, 0u);
    EXPECT_EQ(d.max, c.n - 1);
    EXPECT_EQ(d.mean, (c.n - 1) / 2.0);
  }
  EXPECT_EQ(json::write(Distribution::of({})), R"({"mean":0.0,"min":0,"p50":0,"p95":0,"max":0})");
}

TEST(MonteCarloConfig, Reading) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
  };
  const Case cases[] = {
      {"{}", R"({"trials":1000,"seed":910022485546699937,"default_success_rate":0.5,"retry_attempts":0})"},
      {R"({"trials":5,"other":true})", R"({"trials":5,"seed":910022485546699937,"default_success_rate":0.5,"retry_attempts":0})"},
      {"[7]", R"({"trials":7,"seed":910022485546699937,"default_success_rate":0.5,"retry_attempts":0})"},
      {"[1,2,0.25,3]", R"({"trials":1,"seed":2,"default_success_rate":0.25,"retry_attempts":3})"},
      {"[1,2,0.25,3,4]", nullptr},
      {R"("fast")", nullptr},
      {R"({"trials":1,"trials":2})", nullptr},
      {R"({"trials":-1})", nullptr},
      {R"({"trials":4294967296})", nullptr},
  };
  for (const auto& c : cases) {
    if (c.written) {
      EXPECT_EQ(json::write(read_ok<MonteCarloConfig>(c.text)), c.written) << c.text;
    } else {
      EXPECT_NE(read_error<MonteCarloConfig>(c.text), "<ok>") << c.text;
    }
  }
  EXPECT_THAT(read_error<MonteCarloConfig>(R"("fast")"), HasSubstr("expected struct MonteCarloConfig"));
  EXPECT_THAT(read_error<MonteCarloConfig>(R"({"trials":1,"trials":2})"), HasSubstr("duplicate field `trials`"));
}

TEST(SimulateMonteCarlo, SameInputsGiveTheSameBytes) {
  const Inputs in{.actions = R"([{"id":"a","type":"tool_call","tool":"x","expected_effects":{"k":1}},
                                  {"id":"b","type":"tool_call","tool":"y","state_dependencies":["k"],
                                   "expected_effects":{"m":[1,"s"]}}])",
                  .initial = R"({"z":0})"};
  const auto first = json::write(run(in));
  EXPECT_EQ(first, json::write(run(in)));
  EXPECT_THAT(first, HasSubstr(R"({"trials":1000,"seed":910022485546699937,"p_goal_reached":null,)"));
}

TEST(SimulateMonteCarlo, RatesAndAttempts) {
  struct Case {
    const char* rates;
    const char* config;
    std::uint32_t calls_per_trial;
    double p_landed;
  };
  const Case cases[] = {
      {R"({"tool":1})", "{}", 1, 1},
      {R"({"tool":0})", R"({"retry_attempts":2})", 3, 0},
      {R"({"tool":1.7})", R"({"retry_attempts":2})", 1, 1},
      {R"({"tool":-0.2})", "{}", 1, 0},
      {R"({"other":0})", R"({"default_success_rate":1})", 1, 1},
  };
  for (const auto& c : cases) {
    const auto r = run({.actions = kOneCall, .rates = c.rates, .config = c.config});
    const auto n = c.calls_per_trial;
    EXPECT_EQ(json::write(r.tool_calls), fmt::format(R"({{"mean":{}.0,"min":{},"p50":{},"p95":{},"max":{}}})", n, n,
                                                     n, n, n))
        << c.rates;
    ASSERT_EQ(r.action_outcomes.size(), 1u);
    EXPECT_EQ(r.action_outcomes[0].p_effects_landed, c.p_landed) << c.rates;
    EXPECT_EQ(r.action_outcomes[0].p_failed, 1 - c.p_landed) << c.rates;
    EXPECT_EQ(r.p_all_effects_landed, c.p_landed) << c.rates;
  }
}

TEST(SimulateMonteCarlo, DrawsComeOnlyFromToolCallAttempts) {
  constexpr std::uint32_t kTrials = 200;
  // One draw per trial in trial order: the landings are the draws below 0.5.
  SplitMix64 replay(kDefaultSeed);
  std::uint32_t expected_landings = 0;
  for (std::uint32_t i = 0; i < kTrials; ++i) expected_landings += replay.uniform() < 0.5 ? 1 : 0;

  const auto config = fmt::format(R"({{"trials":{}}})", kTrials);
  const auto plain = run({.actions = kOneCall, .config = config.c_str()});
  const auto after_rejected = run({.actions = R"([{"id":"n","type":"tool_call"},
                                                 {"id":"s","type":"state_write","parameters":{"key":"w","value":1}},
                                                 {"id":"t","type":"tool_call","tool":"tool"}])",
                                   .config = config.c_str()});
  EXPECT_EQ(plain.action_outcomes[0].p_effects_landed, expected_landings / double(kTrials));
  ASSERT_EQ(after_rejected.action_outcomes.size(), 3u);
  EXPECT_EQ(after_rejected.action_outcomes[0].p_rejected, 1);
  EXPECT_EQ(after_rejected.action_outcomes[1].p_effects_landed, 1);
  EXPECT_EQ(after_rejected.action_outcomes[2].p_effects_landed, expected_landings / double(kTrials));
  EXPECT_EQ(after_rejected.p_all_effects_landed, 0);
}

TEST(SimulateMonteCarlo, FailuresCascadeIntoTheBlastRadius) {
  constexpr const char* kChain = R"([
      {"id":"call","type":"tool_call","tool":"tool","expected_effects":{"k":1}},
      {"id":"uses_k","type":"assertion","state_dependencies":["k"],"expected_effects":{"m":1}},
      {"id":"uses_m","type":"assertion","state_dependencies":["m"]},
      {"id":"free","type":"assertion"}])";
  struct Case {
    const char* initial;
    const char* rates;
    std::vector<double> p_rejected;
    double blast;
  };
  const Case cases[] = {
      {nullptr, R"({"tool":0})", {0, 1, 1, 0}, 2},
      {R"({"k":0})", R"({"tool":0})", {0, 0, 0, 0}, 0},
      {nullptr, R"({"tool":1})", {0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    const auto r = run({.actions = kChain, .initial = c.initial, .rates = c.rates, .config = R"({"trials":10})"});
    std::vector<double> p_rejected;
    for (const auto& outcome : r.action_outcomes) {
      p_rejected.push_back(outcome.p_rejected);
      if (outcome.action_id != "call") {
        EXPECT_EQ(outcome.mean_blast_radius, 0) << outcome.action_id;
      }
    }
    EXPECT_EQ(p_rejected, c.p_rejected) << c.rates;
    EXPECT_EQ(r.action_outcomes[0].mean_blast_radius, c.blast) << c.rates;
    EXPECT_THAT(json::write(r), ::testing::Not(HasSubstr(R"("mean_blast_radius":null)")));
  }
  const auto precondition = run({.actions = R"([{"id":"a","type":"assertion","expected_effects":{"k":1},
                                                 "preconditions":[{"key":"k","operator":"exists"}]}])",
                                 .config = R"({"trials":4})"});
  EXPECT_EQ(precondition.action_outcomes[0].p_rejected, 1);
  EXPECT_EQ(json::write(precondition.actions_executed), R"({"mean":0.0,"min":0,"p50":0,"p95":0,"max":0})");
}

TEST(SimulateMonteCarlo, NoActionsKeepTheInitialState) {
  EXPECT_EQ(json::write(run({.initial = R"({"y":"s","x":1})", .config = R"({"trials":3})"})),
            R"({"trials":3,"seed":910022485546699937,"p_goal_reached":null,"goal_underivable_conditions":[],)"
            R"("p_all_effects_landed":1.0,"tool_calls":{"mean":0.0,"min":0,"p50":0,"p95":0,"max":0},)"
            R"("actions_executed":{"mean":0.0,"min":0,"p50":0,"p95":0,"max":0},"state_distribution":[)"
            R"({"key":"x","p_present":1.0,"values":[{"value":1,"probability":1.0}]},)"
            R"({"key":"y","p_present":1.0,"values":[{"value":"s","probability":1.0}]}],"action_outcomes":[]})");
}

// With the default seed the first draw is about 0.33 and the second about
// 0.13: at rate 0.2 the first of two trials fails and the second lands.
TEST(SimulateMonteCarlo, ValuesAreCountedByCanonicalTextAndTiesOrderedByIt) {
  struct Case {
    const char* initial;
    const char* landed;
    const char* values;
  };
  const Case cases[] = {
      {R"("b")", R"("a")", R"([{"value":"a","probability":0.5},{"value":"b","probability":0.5}])"},
      {"10", "1", R"([{"value":1,"probability":0.5},{"value":10,"probability":0.5}])"},
      {"1", R"("a")", R"([{"value":"a","probability":0.5},{"value":1,"probability":0.5}])"},
      {"1", "1.0", R"([{"value":1,"probability":0.5},{"value":1.0,"probability":0.5}])"},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", R"([{"value":{"a":1,"b":2},"probability":1.0}])"},
  };
  for (const auto& c : cases) {
    const auto actions =
        fmt::format(R"([{{"id":"t","type":"tool_call","tool":"tool","expected_effects":{{"k":{}}}}}])", c.landed);
    const auto initial = fmt::format(R"({{"k":{}}})", c.initial);
    const auto r = run({.actions = actions.c_str(), .initial = initial.c_str(), .rates = R"({"tool":0.2})",
                        .config = R"({"trials":2})"});
    ASSERT_EQ(r.state_distribution.size(), 1u);
    EXPECT_EQ(r.state_distribution[0].p_present, 1);
    EXPECT_EQ(json::write(r.state_distribution[0].values), c.values) << c.initial << " / " << c.landed;
  }
}

TEST(SimulateMonteCarlo, GoalsAndUnderivableConditions) {
  constexpr const char* kSetsK = R"([{"id":"w","type":"state_write","parameters":{"key":"k","value":1}}])";
  struct Case {
    const char* goal;
    std::vector<std::string> underivable;
    double p_goal;
  };
  const Case cases[] = {
      {R"({"kind":"state_predicate","key":"k","equals":1.0})", {}, 1},
      {R"({"kind":"any_of","conditions":[{"kind":"state_predicate","key":"k","equals":2},
          {"kind":"command","id":"c","expect_exit":0}]})",
       {"command:c"}, 0},
      {R"({"kind":"all_of","conditions":[{"kind":"state_predicate","key":"k","equals":1},{"kind":"plan_achieved"},
          {"kind":"command","id":"c","expect_exit":0},{"kind":"model_judge","id":"j"},
          {"kind":"any_of","conditions":[{"kind":"command","id":"c","expect_exit":1},{"kind":"state_consistent"},
          {"kind":"tool_receipts_grounded"}]}]})",
       {"command:c", "model_judge:j", "plan_achieved", "state_consistent", "tool_receipts_grounded"}, 0},
  };
  for (const auto& c : cases) {
    const auto r = run({.actions = kSetsK, .goal = c.goal, .config = R"({"trials":5})"});
    EXPECT_EQ(r.goal_underivable_conditions, c.underivable) << c.goal;
    EXPECT_EQ(r.p_goal_reached, c.p_goal) << c.goal;
  }
  EXPECT_EQ(run({.actions = kSetsK}).p_goal_reached, std::nullopt);
}

TEST(SimulateMonteCarlo, ZeroTrialsTakeNoDraw) {
  EXPECT_EQ(json::write(run({.actions = kOneCall, .config = R"({"trials":0,"seed":7})"})),
            R"({"trials":0,"seed":7,"p_goal_reached":null,"goal_underivable_conditions":[],)"
            R"("p_all_effects_landed":0.0,"tool_calls":{"mean":0.0,"min":0,"p50":0,"p95":0,"max":0},)"
            R"("actions_executed":{"mean":0.0,"min":0,"p50":0,"p95":0,"max":0},"state_distribution":[],)"
            R"("action_outcomes":[{"action_id":"t","p_rejected":0.0,"p_failed":0.0,"p_effects_landed":0.0,)"
            R"("mean_blast_radius":0.0}]})");
  const auto with_goal = run({.actions = kOneCall,
                              .initial = R"({"k":1})",
                              .goal = R"({"kind":"all_of","conditions":[{"kind":"model_judge","id":"j"}]})",
                              .config = R"({"trials":0})"});
  EXPECT_EQ(with_goal.p_goal_reached, 0.0);
  EXPECT_THAT(with_goal.goal_underivable_conditions, ElementsAre("model_judge:j"));
  EXPECT_THAT(with_goal.state_distribution, IsEmpty());
}

TEST(Canonical, CompactWithWholeFloatsKeepingTheirPoint) {
  EXPECT_EQ(canonical(json::parse(R"({"b":[1,1.0,-0.5],"a":"q\"\u0001\n"})").value()),
            R"({"a":"q\"\u0001\n","b":[1,1.0,-0.5]})");
}

}  // namespace
}  // namespace halyn_verify::montecarlo
