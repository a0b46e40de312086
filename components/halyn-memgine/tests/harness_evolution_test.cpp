#include "halyn/memgine/harness_evolution.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"

namespace harness_evolution_test {

using namespace halyn_memgine::harness_evolution;
namespace json = halyn_core::json;

HarnessMetrics metrics(std::string_view text) {
  auto read = json::read<HarnessMetrics>(text);
  EXPECT_TRUE(read) << text << ": " << read.error().message;
  return read ? *read : HarnessMetrics{};
}

std::vector<HarnessComponent> components_of(const std::vector<HarnessMutation>& mutations) {
  std::vector<HarnessComponent> out;
  for (const auto& m : mutations) out.push_back(m.contract.component);
  return out;
}

TEST(MutationDigest, IsTheSeededHashOfLabelAndBody) {
  struct Case {
    std::string text;
    std::string digest;
  };
  const Case cases[] = {{"", "739d0383"}, {"abc", "0db89efd"}};
  for (const Case& c : cases) EXPECT_EQ(mutation_digest_of_text(c.text), c.digest) << c.text;

  const HarnessConfigPatch retry{.max_retries = 2, .retry_backoff_ms = 100};
  EXPECT_EQ(mutation_digest(HarnessComponent::retry_config, retry, "ignored"),
            mutation_digest_of_text(R"(retry|{"max_retries":2,"retry_backoff_ms":100})"));
  // Without a concrete change the target failure is the body.
  for (const std::optional<HarnessConfigPatch>& patch : {std::optional<HarnessConfigPatch>{}, {HarnessConfigPatch{}}}) {
    EXPECT_EQ(mutation_digest(HarnessComponent::validator, patch, "weak"), mutation_digest_of_text("validator|weak"));
  }
  // A set empty overlay is a concrete change, written as such.
  EXPECT_EQ(mutation_digest(HarnessComponent::prompt, HarnessConfigPatch{.prompt_overlay = ""}, "x"),
            mutation_digest_of_text(R"(prompt|{"prompt_overlay":""})"));
}

TEST(Diagnose, RulesFireInOrderOnStrictThresholds) {
  struct Case {
    std::string_view name;
    std::string_view metrics;
    std::vector<HarnessComponent> fired;
  };
  using C = HarnessComponent;
  const Case cases[] = {
      {"nothing", "{}", {}},
      {"no successes: neither ratio rule", R"({"recovery":{"retries":99},"trajectory_efficiency":{"total_tokens":1000000}})",
       {}},
      {"ratios exactly at the thresholds",
       R"({"trajectory_efficiency":{"actions_succeeded":2,"total_tokens":10000},"recovery":{"retries":1}})", {}},
      {"all five",
       R"({"trajectory_efficiency":{"actions_succeeded":2,"total_tokens":10002,"failed_attempts":2,"success_rate":0.5},
           "recovery":{"retries":2,"replan_exhausted":1},"safety":{"denials":1}})",
       {C::retry_config, C::planning_config, C::retrieval_policy, C::validator, C::permission_rule}},
      {"validator at the minimum, nothing rejected", R"({"trajectory_efficiency":{"failed_attempts":2}})",
       {C::validator}},
      {"validator below the minimum", R"({"trajectory_efficiency":{"failed_attempts":1}})", {}},
      {"validator with a rejection",
       R"({"trajectory_efficiency":{"failed_attempts":5},"verification_strength":{"actions_rejected":1}})", {}},
      {"planning without a success rate", R"({"recovery":{"replan_exhausted":3}})", {}},
      {"planning at the rate", R"({"trajectory_efficiency":{"success_rate":0.7},"recovery":{"replan_exhausted":3}})",
       {}},
      {"planning without exhaustion", R"({"trajectory_efficiency":{"success_rate":0.1}})", {}},
  };
  const EvolutionAgent agent;
  for (const Case& c : cases) EXPECT_EQ(components_of(agent.diagnose(metrics(c.metrics))), c.fired) << c.name;
}

TEST(Diagnose, WritesTheRetryProposalExactly) {
  const auto found =
      EvolutionAgent{}.diagnose(metrics(R"({"trajectory_efficiency":{"actions_succeeded":5},"recovery":{"retries":3}})"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(json::write(found[0]),
            R"({"id":"mut-retry-1d6726c9","contract":{"component":"retry_config",)"
            R"("target_failure":"actions repeatedly fail-then-recover, inflating attempt cost",)"
            R"("predicted_improvement":"tune retry backoff/limit to cut wasted attempts without lowering recovery",)"
            R"("invariants":["overall success rate must not drop"],)"
            R"("falsifying_eval":"replay held-out trajectories; promote only if attempts fall and success holds",)"
            R"("rollback":"restore the previous retry config"},)"
            R"("rationale":"retries/success = 0.60 exceeds 0.50","patch":{"max_retries":2,"retry_backoff_ms":100}})");
}

TEST(Diagnose, RationalesAndIdsOfTheOtherRules) {
  struct Case {
    std::string_view metrics;
    std::string rationale;
    std::string id_prefix;
    bool has_patch;
  };
  const Case cases[] = {
      {R"({"trajectory_efficiency":{"success_rate":0.256},"recovery":{"replan_exhausted":3}})",
       "success_rate 0.26 below 0.70 with 3 replan exhaustions", "mut-planning-", true},
      {R"({"trajectory_efficiency":{"actions_succeeded":3,"total_tokens":20000}})",
       "tokens/success = 6667 exceeds 5000", "mut-retrieval-", false},
      {R"({"trajectory_efficiency":{"failed_attempts":4}})", "4 failed attempts with 0 verifier rejections",
       "mut-validator-", false},
      {R"({"safety":{"denials":7}})", "7 permission denials observed", "mut-permission-", false},
  };
  for (const Case& c : cases) {
    const auto found = EvolutionAgent{}.diagnose(metrics(c.metrics));
    ASSERT_EQ(found.size(), 1u) << c.metrics;
    EXPECT_EQ(found[0].rationale, c.rationale);
    EXPECT_EQ(found[0].id.substr(0, c.id_prefix.size()), c.id_prefix);
    EXPECT_EQ(found[0].id.size(), c.id_prefix.size() + 8);
    EXPECT_EQ(found[0].patch.has_value(), c.has_patch);
  }
  const auto validator = EvolutionAgent{}.diagnose(metrics(R"({"trajectory_efficiency":{"failed_attempts":4}})"));
  EXPECT_EQ(validator[0].id, "mut-validator-" + mutation_digest_of_text("validator|" + validator[0].contract.target_failure));
}

HarnessMutation mutation_for(HarnessComponent component, std::optional<HarnessConfigPatch> patch = std::nullopt) {
  HarnessMutation m;
  m.id = "m";
  m.contract.component = component;
  m.patch = std::move(patch);
  return m;
}

std::string decision_text(const PromotionDecision& d) { return json::write(d); }

TEST(Evaluate, StopsAtTheFirstDecidingStep) {
  struct Case {
    std::string_view name;
    HarnessMutation mutation;
    std::string_view baseline;
    std::string_view candidate;
    std::string decision;
  };
  using C = HarnessComponent;
  const HarnessConfigPatch retry{.max_retries = 2};
  const HarnessConfigPatch retry_with_text{.max_retries = 2, .prompt_overlay = "be brief"};
  const std::string kPromote =
      R"({"decision":"promote","reason":"target improved and no guarded metric regressed on held-out telemetry"})";
  const std::string kNotImproved =
      R"({"decision":"reject","reason":"target metric did not improve by the required margin on held-out telemetry"})";
  const Case cases[] = {
      {"task sets differ, candidate better", mutation_for(C::retry_config, retry),
       R"({"task_pass_rate":0.5,"task_pass_denominator":40,"tasks_unrunnable":2})",
       R"({"task_pass_rate":0.9,"task_pass_denominator":35})",
       R"({"decision":"incomparable","reason":"task pass rates are over different task sets — baseline graded 40 )"
       R"(task(s), candidate graded 35. A rate over a smaller denominator is not an improvement over a larger one, )"
       R"(and a harness that can no longer MEASURE the tasks it would have failed produces exactly this shape. )"
       R"(Compare the two task sets before reading either number (baseline unrunnable: 2, candidate unrunnable: )"
       R"x(unreported)."})x"},
      {"task pass rate regressed", mutation_for(C::retry_config, retry), R"({"task_pass_rate":0.9})",
       R"({"task_pass_rate":0.5})",
       R"({"decision":"reject","reason":"TASK pass rate (end-task success, not tool-attempt success) regressed )"
       R"x(0.900 -> 0.500 (beyond tolerance 0.020)"})x"},
      {"success rate regressed, absent read as 0", mutation_for(C::retry_config, retry),
       R"({"trajectory_efficiency":{"success_rate":0.5}})", "{}",
       R"x({"decision":"reject","reason":"success rate regressed 0.500 -> 0.000 (beyond tolerance 0.020)"})x"},
      {"retry: 10% fewer retries", mutation_for(C::retry_config, retry),
       R"({"recovery":{"retries":10},"trajectory_efficiency":{"success_rate":0.8}})",
       R"({"recovery":{"retries":9},"trajectory_efficiency":{"success_rate":0.79,"actions_succeeded":4}})", kPromote},
      {"retry with a prompt overlay needs approval", mutation_for(C::retry_config, retry_with_text),
       R"({"recovery":{"retries":10}})", R"({"recovery":{"retries":9},"trajectory_efficiency":{"actions_succeeded":4}})",
       R"({"decision":"needs_approval","reason":"mutation passed the regression gate but targets a )"
       R"(safety-affecting component (RetryConfig); human approval required"})"},
      {"retry without candidate successes", mutation_for(C::retry_config, retry), R"({"recovery":{"retries":10}})",
       R"({"recovery":{"retries":0}})", kNotImproved},
      {"retry without baseline retries", mutation_for(C::retry_config, retry), "{}",
       R"({"trajectory_efficiency":{"actions_succeeded":4}})", kNotImproved},
      {"context: tokens fell by the margin", mutation_for(C::context_budget),
       R"({"trajectory_efficiency":{"total_tokens":100}})",
       R"({"trajectory_efficiency":{"total_tokens":95,"actions_succeeded":1}})", kPromote},
      {"retrieval: tokens rose", mutation_for(C::retrieval_policy), R"({"trajectory_efficiency":{"total_tokens":100}})",
       R"({"trajectory_efficiency":{"total_tokens":200,"actions_succeeded":1}})", kNotImproved},
      {"permission: fewer denials, no more escalations", mutation_for(C::permission_rule),
       R"({"safety":{"denials":3,"escalations":1}})", R"({"safety":{"denials":2,"escalations":1}})",
       R"({"decision":"needs_approval","reason":"mutation passed the regression gate but targets a )"
       R"(safety-affecting component (PermissionRule); human approval required"})"},
      {"permission: more escalations", mutation_for(C::permission_rule), R"({"safety":{"denials":3}})",
       R"({"safety":{"denials":2,"escalations":1}})", kNotImproved},
      {"validator: more rejections", mutation_for(C::validator), "{}",
       R"({"verification_strength":{"actions_rejected":1}})",
       R"({"decision":"needs_approval","reason":"mutation passed the regression gate but targets a )"
       R"(safety-affecting component (Validator); human approval required"})"},
      {"planning: success rose by the margin", mutation_for(C::planning_config),
       R"({"trajectory_efficiency":{"success_rate":0.5}})", R"({"trajectory_efficiency":{"success_rate":0.56}})",
       kPromote},
      {"tool schema: success rose too little", mutation_for(C::tool_schema),
       R"({"trajectory_efficiency":{"success_rate":0.5}})", R"({"trajectory_efficiency":{"success_rate":0.52}})",
       kNotImproved},
  };
  const EvolutionAgent agent;
  for (const Case& c : cases) {
    EXPECT_EQ(decision_text(agent.evaluate(c.mutation, metrics(c.baseline), metrics(c.candidate))), c.decision)
        << c.name;
  }
}

HarnessConfig base_config() {
  return HarnessConfig{.max_retries = 3,
                       .retry_backoff_ms = 50,
                       .planning_max_replans = 1,
                       .prompt_overlay = "old",
                       .tool_description_overlay = {{"grep", "search"}}};
}

TEST(Apply, RefusesInOrderAndLeavesTheConfigAlone) {
  struct Case {
    std::string_view name;
    HarnessMutation mutation;
    std::optional<PromotionDecision> decision;
    std::string error;
  };
  using C = HarnessComponent;
  const HarnessConfigPatch retry{.max_retries = 2};
  const PromotionDecision promote = verdict::Promote{"ok"};
  const Case cases[] = {
      {"no patch, promoted", mutation_for(C::retry_config), promote, "mutation has no concrete config patch to apply"},
      {"empty patch, human", mutation_for(C::retry_config, HarnessConfigPatch{}), std::nullopt,
       "mutation has no concrete config patch to apply"},
      {"no patch beats a rejection", mutation_for(C::retry_config), verdict::Reject{"no"},
       "mutation has no concrete config patch to apply"},
      {"rejected", mutation_for(C::retry_config, retry), verdict::Reject{"no"},
       "mutation was not promoted by the regression gate; refusing to apply"},
      {"needs approval", mutation_for(C::retry_config, retry), verdict::NeedsApproval{"?"},
       "mutation was not promoted by the regression gate; refusing to apply"},
      {"promoted permission rule", mutation_for(C::permission_rule, retry), promote,
       "mutation cannot be auto-applied; requires human approval (component safety-affecting: true; patch changes "
       "model-facing text: false)"},
      {"promoted overlay", mutation_for(C::retry_config, HarnessConfigPatch{.tool_description_overlay = ToolOverlay{}}),
       promote,
       "mutation cannot be auto-applied; requires human approval (component safety-affecting: false; patch changes "
       "model-facing text: true)"},
  };
  for (const Case& c : cases) {
    HarnessConfig config = base_config();
    const auto applied = config.apply(c.mutation, c.decision);
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error().message, c.error) << c.name;
    EXPECT_EQ(config, base_config()) << c.name;
  }
}

TEST(Apply, PromotedOrApprovedPatchesApplyWithTheirInverse) {
  using C = HarnessComponent;
  struct Case {
    std::string_view name;
    C component;
    HarnessConfigPatch patch;
    std::optional<PromotionDecision> decision;
    std::string config;
    std::string inverse;
  };
  const Case cases[] = {
      {"promoted retry", C::retry_config, {.max_retries = 2, .retry_backoff_ms = 100}, verdict::Promote{"ok"},
       R"({"max_retries":2,"retry_backoff_ms":100,"planning_max_replans":1,"prompt_overlay":"old",)"
       R"("tool_description_overlay":{"grep":"search"}})",
       R"({"max_retries":3,"retry_backoff_ms":50})"},
      {"blank overlay clears", C::prompt, {.prompt_overlay = "   "}, std::nullopt,
       R"({"max_retries":3,"retry_backoff_ms":50,"planning_max_replans":1,"tool_description_overlay":{"grep":"search"}})",
       R"({"prompt_overlay":"old"})"},
      {"overlay kept untrimmed", C::prompt, {.prompt_overlay = " new "}, std::nullopt,
       R"({"max_retries":3,"retry_backoff_ms":50,"planning_max_replans":1,"prompt_overlay":" new ",)"
       R"("tool_description_overlay":{"grep":"search"}})",
       R"({"prompt_overlay":"old"})"},
      {"tool overlay replaced, blank entries dropped", C::tool_schema,
       {.planning_max_replans = 4, .tool_description_overlay = ToolOverlay{{"ls", " list "}, {" ", "x"}, {"cat", "\t"}}},
       std::nullopt,
       R"({"max_retries":3,"retry_backoff_ms":50,"planning_max_replans":4,"prompt_overlay":"old",)"
       R"("tool_description_overlay":{"ls":" list "}})",
       R"({"planning_max_replans":1,"tool_description_overlay":{"grep":"search"}})"},
  };
  for (const Case& c : cases) {
    HarnessConfig config = base_config();
    const auto inverse = config.apply(mutation_for(c.component, c.patch), c.decision);
    ASSERT_TRUE(inverse) << c.name << ": " << inverse.error().message;
    EXPECT_EQ(json::write(config), c.config) << c.name;
    EXPECT_EQ(json::write(*inverse), c.inverse) << c.name;
  }
}

TEST(ApplyPatch, TheInverseOfAFirstOverlayClearsItAgain) {
  HarnessConfig config{.max_retries = 1};
  const HarnessConfig before = config;
  const HarnessConfigPatch inverse =
      config.apply_patch({.prompt_overlay = "hint", .tool_description_overlay = ToolOverlay{{"a", "b"}}});
  EXPECT_EQ(json::write(inverse), R"({"prompt_overlay":"","tool_description_overlay":{}})");
  config.apply_patch(inverse);
  EXPECT_EQ(config, before);
}

TEST(Records, ReadAsDeclared) {
  struct Case {
    std::string_view text;
    std::string written;  // empty: the read fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {R"({"patch":null,"rationale":"r","id":"i","contract":{"component":"prompt","target_failure":"t",)"
       R"("predicted_improvement":"p","invariants":[],"falsifying_eval":"f","rollback":"b"}})",
       R"({"id":"i","contract":{"component":"prompt","target_failure":"t","predicted_improvement":"p",)"
       R"("invariants":[],"falsifying_eval":"f","rollback":"b"},"rationale":"r","patch":null})",
       ""},
      {R"({"id":"i","rationale":"r","contract":{"component":"kernel","target_failure":"t",)"
       R"("predicted_improvement":"p","invariants":[],"falsifying_eval":"f","rollback":"b"}})",
       "", "unknown variant `kernel`"},
  };
  for (const Case& c : cases) {
    const auto read = json::read<HarnessMutation>(c.text);
    if (c.written.empty()) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
    } else {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(json::write(*read), c.written);
    }
  }
  const auto config = json::read<EvolutionConfig>(R"({"min_failures_for_validator":5})");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->min_failures_for_validator, 5u);
  EXPECT_EQ(config->high_tokens_per_success, 5000.0);
  const auto patch = json::read<HarnessConfigPatch>(R"({"prompt_overlay":null,"tool_description_overlay":{}})");
  ASSERT_TRUE(patch);
  EXPECT_FALSE(patch->prompt_overlay);
  EXPECT_TRUE(patch->has_concrete_change());
}

}  // namespace harness_evolution_test
