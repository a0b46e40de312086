// The planning, maintenance, memory-diagnosis, cascade and ranking policies,
// through their JSON forms: the numbers, texts and orders are what callers
// see.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/memgine/cascade.hpp"
#include "halyn/memgine/maintenance.hpp"
#include "halyn/memgine/memsys.hpp"
#include "halyn/memgine/self_evolution.hpp"
#include "halyn/memgine/utility.hpp"

namespace policy_decisions_test {

namespace json = halyn_core::json;

template <class T>
T read(std::string_view text) {
  auto value = json::read<T>(text);
  EXPECT_TRUE(value) << text << ": " << value.error().message;
  return value ? std::move(*value) : T{};
}

namespace se = halyn_memgine::self_evolution;

se::EvolutionPlan plan(std::string_view components, se::EvolutionPolicy policy = {}) {
  return se::plan_evolution(read<std::vector<se::ComponentState>>(components), policy);
}

TEST(PlanEvolution, SpendsTheBudgetByPriorityAndKeepsInputOrder) {
  const se::EvolutionPlan p = plan(
      R"([{"component":"memory","pressure":1.8,"cost":2},{"component":"skills","pressure":1.0,"cost":2},
          {"component":"tools","pressure":0.4,"cost":1}])",
      {.budget = 3});
  EXPECT_EQ(json::write(p),
            R"({"decisions":[)"
            R"({"component":"memory","action":"evolve_now","priority":0.9,)"
            R"("reason":"pressure 1.80, evidence sufficient, priority 0.900 — evolve now"},)"
            R"({"component":"skills","action":"defer","priority":0.5,"defer_reason":"budget_exhausted",)"
            R"("reason":"priority 0.500 but cost 2.00 exceeds remaining budget 1.00 — deferring"},)"
            R"({"component":"tools","action":"evolve_now","priority":0.4,)"
            R"("reason":"pressure 0.40, evidence sufficient, priority 0.400 — evolve now"}],)"
            R"("spent":3.0,"evolve_now":["memory","tools"]})");
}

TEST(PlanEvolution, Screening) {
  struct Case {
    std::string_view name;
    std::string_view components;
    std::string decisions;  // action/defer_reason/priority per entry
    std::vector<se::EvolvableComponent> evolve_now;
  };
  using E = se::EvolvableComponent;
  const Case cases[] = {
      {"empty", "[]", "", {}},
      {"at the threshold and at the evidence minimum",
       R"([{"component":"harness","pressure":0.2,"evidence":3,"min_evidence":3}])", "evolve_now:0.2 ", {E::harness}},
      {"below the threshold", R"([{"component":"harness","pressure":0.19}])", "skip:0.0 ", {}},
      {"short of evidence", R"([{"component":"harness","pressure":0.5,"evidence":1,"min_evidence":2}])",
       "defer/insufficient_evidence:0.0 ", {}},
      {"cost 0 and negative count as 1", R"([{"component":"memory","pressure":0.5,"cost":0},
                                             {"component":"skills","pressure":0.6,"cost":-3}])",
       "evolve_now:0.5 evolve_now:0.6 ", {E::skills, E::memory}},
      {"equal priorities in input order", R"([{"component":"tools","pressure":0.5},{"component":"context","pressure":0.5}])",
       "evolve_now:0.5 evolve_now:0.5 ", {E::tools, E::context}},
      {"one component twice", R"([{"component":"tools","pressure":0.3},{"component":"tools","pressure":0.9}])",
       "evolve_now:0.3 evolve_now:0.9 ", {E::tools, E::tools}},
  };
  for (const Case& c : cases) {
    const se::EvolutionPlan p = plan(c.components);
    std::string got;
    for (const auto& d : p.decisions) {
      got += std::string(json::enum_text(d.action));
      if (d.defer_reason) got += "/" + std::string(json::enum_text(*d.defer_reason));
      got += ":" + json::write(d.priority) + " ";
    }
    EXPECT_EQ(got, c.decisions) << c.name;
    EXPECT_EQ(p.evolve_now, c.evolve_now) << c.name;
  }
  EXPECT_EQ(plan(R"([{"component":"harness","pressure":0.1}])").decisions[0].reason,
            "pressure 0.10 below threshold 0.20 — no cause to evolve");
  EXPECT_EQ(plan(R"([{"component":"harness","pressure":0.5,"evidence":1,"min_evidence":4}])").decisions[0].reason,
            "under pressure (0.50) but only 1 of 4 evidence — deferring to avoid overfitting");
  EXPECT_EQ(plan(R"([{"component":"skills","pressure":0.5,"cost":0}])").spent, 1.0);
}

namespace mt = halyn_memgine::maintenance;

TEST(DecideMaintenance, GlobalOnlyWhenItsGainPaysStrictly) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string decision;
  };
  const Case cases[] = {
      {"the worked example",
       R"({"dirty_regions":10,"total_regions":100,"localized_cost_per_region":1,"global_cost_per_region":0.5,
           "global_structural_gain":0.8,"gain_value":100})",
       R"({"strategy":"global","localized_cost":10.0,"global_cost":50.0,"global_extra_value":80.0,)"
       R"("global_net_advantage":40.0,"rationale":"Global reorganization: its store-wide structural gain (value )"
       R"(80.000) clears the extra cost of touching all 100 regions (net +40.000)."})"},
      {"empty", "{}",
       R"({"strategy":"no_op","localized_cost":0.0,"global_cost":0.0,"global_extra_value":0.0,)"
       R"("global_net_advantage":0.0,"rationale":"No dirty regions — maintenance is unnecessary."})"},
      {"nothing dirty though global pays", R"({"total_regions":10,"global_structural_gain":1,"gain_value":100})",
       R"({"strategy":"no_op","localized_cost":0.0,"global_cost":0.0,"global_extra_value":100.0,)"
       R"("global_net_advantage":100.0,"rationale":"No dirty regions — maintenance is unnecessary."})"},
      {"net exactly 0",
       R"({"dirty_regions":2,"total_regions":4,"localized_cost_per_region":1,"global_cost_per_region":1,
           "global_structural_gain":0.5,"gain_value":4})",
       R"({"strategy":"localized","localized_cost":2.0,"global_cost":4.0,"global_extra_value":2.0,)"
       R"("global_net_advantage":0.0,"rationale":"Localized maintenance: patching 2 dirty region(s) is more )"
       R"(cost-efficient than a global reorg (global net 0.000 ≤ 0)."})"},
      {"gain 2 counts as 1, negative costs as 0",
       R"({"dirty_regions":1,"total_regions":1,"localized_cost_per_region":-5,"global_cost_per_region":-5,
           "global_structural_gain":2,"gain_value":3})",
       R"({"strategy":"global","localized_cost":0.0,"global_cost":0.0,"global_extra_value":3.0,)"
       R"("global_net_advantage":3.0,"rationale":"Global reorganization: its store-wide structural gain (value )"
       R"(3.000) clears the extra cost of touching all 1 regions (net +3.000)."})"},
      {"negative value counts as 0",
       R"({"dirty_regions":1,"total_regions":3,"localized_cost_per_region":1,"global_cost_per_region":1,
           "global_structural_gain":1,"gain_value":-5})",
       R"({"strategy":"localized","localized_cost":1.0,"global_cost":3.0,"global_extra_value":0.0,)"
       R"("global_net_advantage":-2.0,"rationale":"Localized maintenance: patching 1 dirty region(s) is more )"
       R"(cost-efficient than a global reorg (global net -2.000 ≤ 0)."})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write(mt::decide_maintenance(read<mt::MaintenanceInput>(c.input))), c.decision) << c.name;
  }
}

namespace ms = halyn_memgine::memsys;

TEST(MemorySystemDiagnose, TheWeakestMeasuredDimensionIsTheBottleneck) {
  struct Case {
    std::string_view name;
    std::string_view stats;
    std::array<double, 5> scores;  // the four, then overall
    ms::Bottleneck bottleneck;
  };
  using B = ms::Bottleneck;
  const Case cases[] = {
      {"nothing measured", "{}", {0.5, 0.5, 0.5, 0.5, 0.5}, B::none},
      {"only stability, above the unmeasured", R"({"facts_created":10,"facts_superseded":2})",
       {0.5, 0.5, 0.5, 0.8, 0.575}, B::long_horizon_stability},
      {"both representation ratios capped", R"({"total_facts":10,"structured_facts":20,"total_edges":60})",
       {1.0, 0.5, 0.5, 0.5, 0.625}, B::representation},
      {"a tie goes to the earlier dimension",
       R"({"total_facts":1,"total_edges":3,"total_retrievals":5,"helpful_retrievals":2})",
       {0.4, 0.4, 0.5, 0.5, 0.45}, B::representation},
      {"more helpful than retrievals", R"({"total_retrievals":2,"helpful_retrievals":3})", {0.5, 1.0, 0.5, 0.5, 0.625},
       B::retrieval},
      {"updates", R"({"conflicts_resolved":1,"outstanding_outdated":3,"total_proactive_injections":9})",
       {0.5, 0.5, 0.25, 0.5, 0.4375}, B::update_correctness},
      {"all superseded", R"({"facts_created":2,"facts_superseded":5,"total_retrievals":1,"helpful_retrievals":1})",
       {0.5, 1.0, 0.5, 0.0, 0.5}, B::long_horizon_stability},
  };
  for (const Case& c : cases) {
    const ms::MemorySystemReport r = ms::diagnose(read<ms::MemoryStats>(c.stats));
    const std::array<double, 5> got{r.representation_fidelity, r.retrieval_precision, r.update_correctness,
                                    r.long_horizon_stability, r.overall};
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.scores[i], 1e-12) << c.name << " " << i;
    EXPECT_EQ(r.bottleneck, c.bottleneck) << c.name;
    EXPECT_EQ(r.evaluated, c.bottleneck != B::none) << c.name;
  }
  EXPECT_EQ(json::write(ms::diagnose({})),
            R"({"representation_fidelity":0.5,"retrieval_precision":0.5,"update_correctness":0.5,)"
            R"("long_horizon_stability":0.5,"overall":0.5,"bottleneck":"none",)"
            R"("recommendation":"No evidence yet — exercise the store before diagnosing.","evaluated":false})");
  EXPECT_EQ(ms::diagnose({.facts_created = 1}).recommendation,
            "Invest in stability: churn is high — prefer localized maintenance over global reorganization to reduce "
            "supersede thrash.");
}

namespace cs = halyn_memgine::cascade;

constexpr std::string_view kLadder =
    R"([{"tier":"self_reflect","cost":1,"expected_confidence":0.7},
        {"tier":"tool_verify","cost":3,"expected_confidence":0.92}])";

TEST(DecideCascade, EscalatesToTheFirstTierThatReachesTheTarget) {
  struct Case {
    std::string_view name;
    double current;
    std::string_view policy;
    std::string outcome;
  };
  const auto policy = [](double target, double budget, std::string_view tiers = kLadder) {
    return fmt::format(R"({{"confidence_target":{},"budget":{},"tiers":{}}})", target, budget, tiers);
  };
  const std::string ladder5 = policy(0.9, 5), ladder3 = policy(0.9, 3), ladder4 = policy(0.9, 4);
  const std::string high = policy(1.5, 100), negative = policy(-1, 0), none = policy(0.9, 5, "[]");
  const std::string equal = policy(0.99, 10, R"([{"tier":"tool_verify","cost":1,"expected_confidence":0.8},
                                                  {"tier":"human_expert","cost":1,"expected_confidence":0.8}])");
  const std::string worse = policy(0.99, 10, R"([{"tier":"self_reflect","cost":1,"expected_confidence":0.3}])");
  const Case cases[] = {
      {"accept after both costs", 0.5, ladder5, R"({"decision":"accept","tier":"tool_verify","confidence":0.92,"cost_spent":4.0})"},
      {"budget stops the walk", 0.5, ladder3,
       R"({"decision":"exhausted","best_tier":"self_reflect","confidence":0.7,"cost_spent":1.0})"},
      {"cumulative cost equal to the budget", 0.5, ladder4,
       R"({"decision":"accept","tier":"tool_verify","confidence":0.92,"cost_spent":4.0})"},
      {"already confident", 0.95, ladder5, R"({"decision":"already_confident","confidence":0.95})"},
      {"target above 1 counts as 1", 0.5, high,
       R"({"decision":"exhausted","best_tier":"tool_verify","confidence":0.92,"cost_spent":4.0})"},
      {"only 1 meets a clamped target", 1.2, high, R"({"decision":"already_confident","confidence":1.0})"},
      {"negative target", -3, negative, R"({"decision":"already_confident","confidence":0.0})"},
      {"no tiers", 0.4, none, R"({"decision":"exhausted","best_tier":null,"confidence":0.4,"cost_spent":0.0})"},
      {"equal confidences keep the earlier", 0.5, equal,
       R"({"decision":"exhausted","best_tier":"tool_verify","confidence":0.8,"cost_spent":1.0})"},
      {"no tier improved", 0.5, worse, R"({"decision":"exhausted","best_tier":null,"confidence":0.5,"cost_spent":0.0})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write(cs::decide_cascade(c.current, read<cs::CascadePolicy>(c.policy))), c.outcome) << c.name;
  }
}

namespace ut = halyn_memgine::utility;

std::vector<std::string> ids(const std::vector<ut::ScoredCandidate>& ranked) {
  std::vector<std::string> out;
  for (const auto& s : ranked) out.push_back(s.id);
  return out;
}

TEST(RankUcb, BlendsRelevanceAndTheUtilityBound) {
  // "hi" has high relevance and no record; "used" low relevance and nine
  // successes.
  const std::vector<ut::Candidate> pool{{"hi", 0.9, 1, 1}, {"used", 0.1, 10, 1}};
  struct Case {
    double weight;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {0.0, {"hi", "used"}}, {1.0, {"used", "hi"}}, {1.5, {"used", "hi"}}, {-0.2, {"hi", "used"}}};
  for (const Case& c : cases) EXPECT_EQ(ids(ut::rank_ucb(pool, 0.0, c.weight)), c.order) << c.weight;

  const auto scores_of = [&](double weight) {
    const auto ranked = ut::rank_ucb(pool, 0.0, weight);
    return std::vector<double>{ranked[0].score, ranked[1].score};
  };
  EXPECT_EQ(scores_of(-0.2), (std::vector<double>{0.9, 0.1}));
  EXPECT_EQ(scores_of(1.5), scores_of(1.0));

  const ut::Candidate fresh[] = {{"f", 0.0, 1, 1}};
  EXPECT_NEAR(ut::rank_ucb(fresh, 1.0, 1.0)[0].utility, 0.5 + std::sqrt(1.0 / 12), 1e-12);
  EXPECT_NEAR(ut::rank_ucb(fresh, 1.0, 1.0)[0].utility, 0.7887, 1e-4);
  const ut::Candidate nine[] = {{"n", 0.0, 10, 1}};
  EXPECT_EQ(ut::rank_ucb(nine, 2.0, 1.0)[0].utility, 1.0);
  EXPECT_NEAR(ut::rank_ucb(nine, 0.5, 1.0)[0].utility, 10.0 / 11 + 0.5 * std::sqrt(10.0 / (121.0 * 12)), 1e-12);
  EXPECT_TRUE(ut::rank_ucb({}, 1.0, 0.5).empty());
}

TEST(RankUcb, TiesAndIncomparableScoresGoByIdInByteOrder) {
  const std::vector<ut::Candidate> tied{{"b", 0.5, 1, 1}, {"ab", 0.5, 1, 1}, {"a", 0.5, 1, 1}, {"\xc3\xa9", 0.5, 1, 1}};
  EXPECT_EQ(ids(ut::rank_ucb(tied, 1.0, 0.0)), (std::vector<std::string>{"a", "ab", "b", "\xc3\xa9"}));

  std::vector<ut::Candidate> many;
  for (int i = 0; i < 40; ++i) many.push_back({fmt::format("c{:02}", 39 - i), i / 100.0, 1.0 + i, 1});
  const auto ranked = ut::rank_ucb(many, std::numeric_limits<double>::quiet_NaN(), 0.5);
  ASSERT_EQ(ranked.size(), many.size());
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    EXPECT_EQ(ranked[i].id, fmt::format("c{:02}", i));
    EXPECT_TRUE(std::isnan(ranked[i].score) && std::isnan(ranked[i].utility));
  }
  EXPECT_EQ(json::write(ranked[0]), R"({"id":"c00","score":null,"relevance":0.39,"utility":null})");
}

}  // namespace policy_decisions_test
