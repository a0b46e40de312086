#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/engine/runtime.hpp"
#include "halyn/memgine/distill.hpp"
#include "halyn/testing/manual_clock.hpp"

#include "engine_fixtures.hpp"

namespace skill_learning_test {

using namespace engine_fixtures;
using halyn_core::json::Json;
using halyn_engine::executor::Runtime;
using halyn_engine::executor::TraceEvent;
using halyn_ir::ActionResult;
using halyn_ir::ActionStatus;
using halyn_memgine::BufferKey;
using halyn_memgine::DomainStats;
using halyn_memgine::MemgineConfig;
using halyn_memgine::graph::SkillMeta;

constexpr std::string_view kSkill =
    R"({"name":"retry_fetch","description":"Retry a fetch once","when_to_apply":"on timeouts",)"
    R"("scope":{"domain":"billing"},"source":"failure","domain":"billing",)"
    R"("trigger":{"task_keywords":["fetch"]},"code":"retry_once"})";

std::vector<halyn_ir::Action> actions() {
  auto value = halyn_core::json::parse(R"([{"id":"a1","type":"tool_call","tool":"search"},{"id":"a2","type":"tool_call","tool":"fetch"}])").value();
  return halyn_core::json::read_value<std::vector<halyn_ir::Action>>(value).value();
}

ActionResult result(std::string id, ActionStatus status, std::optional<std::string> error = std::nullopt) {
  ActionResult r;
  r.action_id = std::move(id);
  r.status = status;
  r.error = std::move(error);
  return r;
}

// A learning runtime over an engine with the scripted model, sharing its
// event log with the test.
struct Learner {
  explicit Learner(MemgineConfig config = halyn_memgine::example_config()) {
    engine = std::make_shared<MemoryEngine>(config, model, clock);
    runtime = Runtime::with_shared(std::make_shared<halyn_state::StateStore>(), log,
                                   std::make_shared<halyn_engine::executor::SharedPolicy>())
                  .with_learning(engine);
  }
  void learn(const std::vector<ActionResult>& results) {
    run(halyn_engine::executor::learn_from_run(runtime, "p1", actions(), results, std::nullopt));
  }
  std::vector<std::pair<std::string, std::string>> events() {
    return run([this]() -> boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> {
      std::vector<std::pair<std::string, std::string>> seen;
      auto guard = co_await log->lock();
      for (const auto& e : guard->events()) {
        seen.emplace_back(halyn_core::json::to_value(e.kind).get<std::string>(), halyn_core::json::write(e.data));
      }
      co_return seen;
    }());
  }
  std::vector<SkillMeta> candidates() const {
    std::vector<SkillMeta> out;
    for (const NodeIndex i : engine->graph().graph().node_indices()) {
      if (auto r = SkillMeta::from_node(*engine->graph().node(i))) out.push_back(*r);
    }
    return out;
  }

  halyn_testing::ManualWallClock clock;
  std::shared_ptr<ScriptedInference> model = std::make_shared<ScriptedInference>();
  std::shared_ptr<MemoryEngine> engine;
  std::shared_ptr<halyn_engine::executor::SharedEventLog> log =
      std::make_shared<halyn_engine::executor::SharedEventLog>();
  Runtime runtime;
};

TEST(LearnFromRun, WithTheMemoryEngineAttached) {
  {
    Learner l;
    l.learn({result("a1", ActionStatus::skipped, "skipped due to abort"), result("a2", ActionStatus::proposed)});
    EXPECT_TRUE(l.model->generate_requests.empty());
    EXPECT_TRUE(l.events().empty());
  }
  {
    Learner l;
    l.model->reply_sequence = {std::unexpected(InferenceError::inference_failed("down")),
                               "Here you go:\n```json\n[" + std::string(kSkill) + "]\n```"};
    l.learn({result("a1", ActionStatus::succeeded), result("a2", ActionStatus::failed, "timeout")});
    ASSERT_EQ(l.model->generate_requests.size(), 2u);
    const auto stored = l.candidates();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "retry_fetch@cand");
    EXPECT_EQ(stored[0].description, "Retry a fetch once");
    EXPECT_EQ(stored[0].when_to_apply, "on timeouts");
    EXPECT_EQ(stored[0].scope.domain, "billing");
    EXPECT_EQ(stored[0].trigger.task_keywords, std::vector<std::string>{"fetch"});
    EXPECT_EQ(stored[0].code, "retry_once");
    EXPECT_EQ(l.events(), (std::vector<std::pair<std::string, std::string>>{
                              {"skill_distilled",
                               R"({"provisional_ingested":1,"skill_names":["retry_fetch"],"skills_count":1})"}}));
  }
  {
    // Two distilled, the second a duplicate of the first: one accepted.
    Learner l;
    l.model->reply_sequence = {"[" + std::string(kSkill) + "," + std::string(kSkill) + "]"};
    l.learn({result("a1", ActionStatus::succeeded)});
    EXPECT_EQ(l.events().at(0).second,
              R"({"provisional_ingested":1,"skill_names":["retry_fetch","retry_fetch"],"skills_count":2})");
  }
}

TEST(ParseSkills, OneBadElementLosesTheReply) {
  const std::string minimal = R"({"name":"n","description":"d","when_to_apply":"w","scope":"global",)"
                              R"("source":"success","domain":"","trigger":{}})";
  struct Case {
    std::string name;
    std::string reply;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"prose around an array", "Sure! [" + minimal + "] hope it helps", {"n"}},
      {"no array", "no skills today", {}},
      {"a bare array", " [" + minimal + "," + std::string(kSkill) + "]\n", {"n", "retry_fetch"}},
      {"an element without domain",
       R"([{"name":"n","description":"d","when_to_apply":"w","scope":"global","source":"s","trigger":{}}])", {}},
      {"scope given as \"domain\"",
       R"([{"name":"n","description":"d","when_to_apply":"w","scope":"domain","source":"s","domain":"","trigger":{}}])",
       {}},
      {"a member twice", R"([{"name":"n","name":"m","description":"d","when_to_apply":"w","scope":"global",)"
                         R"("source":"s","domain":"","trigger":{}}])",
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& skill : halyn_memgine::parse_skills(c.reply)) names.push_back(skill.name);
    EXPECT_EQ(names, c.names) << c.name;
  }
  const auto read = halyn_memgine::parse_skills("[" + minimal + "]");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].code, "");
  EXPECT_FALSE(read[0].scope.domain);
}

TEST(DistillationPrompts, ByteExact) {
  TraceEvent success{.kind = "action_succeeded", .action_id = "a1", .tool = "search",
                     .data = Json::object({{"output", "hits"}})};
  TraceEvent anonymous{.kind = "action_failed", .data = Json::object({{"error", 42}})};
  TraceEvent failed{.kind = "action_failed", .action_id = "a2", .tool = "fetch",
                    .data = Json::object({{"error", "timeout"}})};
  EXPECT_EQ(halyn_memgine::failure_line(anonymous), R"(- [?] tool=?, error=, data={"error":42})");
  const std::vector<TraceEvent> successes = {success};
  EXPECT_EQ(halyn_memgine::success_distillation_prompt(successes),
            "Analyze this successful execution trace and extract reusable skills.\n\n## Trace\n"
            "- [a1] tool=search, data={\"output\":\"hits\"}\n\n## Instructions\n"
            "Extract 1-3 skills from this successful execution. For each skill, identify:\n"
            "1. The critical decision point or pattern that led to success\n"
            "2. A generalizable principle (not specific to this exact task)\n"
            "3. When this skill should be applied\n\nOutput a JSON array of skills:\n```json\n[\n  {\n"
            "    \"name\": \"short_descriptive_name\",\n"
            "    \"description\": \"The principle or strategy (1-2 sentences)\",\n"
            "    \"when_to_apply\": \"Condition when this skill is useful\",\n"
            "    \"scope\": \"global\" or {\"domain\": \"domain_name\"},\n    \"source\": \"success\",\n"
            "    \"domain\": \"\",\n"
            "    \"trigger\": {\"persona\": \"\", \"url_pattern\": \"\", \"task_keywords\": []},\n"
            "    \"code\": \"\"\n  }\n]\n```\n\nOutput ONLY the JSON array, no other text.");
  const std::vector<TraceEvent> failures = {failed, anonymous};
  EXPECT_EQ(halyn_memgine::failure_distillation_prompt(failures),
            "Analyze this failed execution trace and extract preventive skills.\n\n## Failed Actions\n"
            "- [a2] tool=fetch, error=timeout, data={\"error\":\"timeout\"}\n"
            "- [?] tool=?, error=, data={\"error\":42}\n\n## Instructions\n"
            "For each failure pattern, identify:\n1. The failure point and what went wrong\n"
            "2. The flawed reasoning that led to the failure\n"
            "3. The correct approach that should have been taken\n"
            "4. A preventive principle to avoid this in the future\n\n"
            "Output a JSON array of failure-lesson skills:\n```json\n[\n  {\n"
            "    \"name\": \"prevent_descriptive_name\",\n"
            "    \"description\": \"Preventive principle (1-2 sentences)\",\n"
            "    \"when_to_apply\": \"Condition when this lesson applies\",\n"
            "    \"scope\": \"global\" or {\"domain\": \"domain_name\"},\n    \"source\": \"failure\",\n"
            "    \"domain\": \"\",\n"
            "    \"trigger\": {\"persona\": \"\", \"url_pattern\": \"\", \"task_keywords\": []},\n"
            "    \"code\": \"\"\n  }\n]\n```\n\nOutput ONLY the JSON array, no other text.");
}

std::string evolution_golden(const std::string& skills, const std::string& failures, const std::string& rejected) {
  return "You are evolving a skill library for domain \"billing\".\n\n## Current Skills\n" + skills +
         "\n\n## Recent Failures\n" + failures +
         "\n\n## Previously Rejected (do NOT re-propose these \u2014 they were tried and failed)\n" + rejected +
         "\n\n## Instructions\nAnalyze the failures against the current skill library. Identify:\n"
         "1. Failure patterns NOT covered by existing skills\n2. Existing skills that need refinement\n"
         "3. New skills that would prevent these failures\n\nOutput a JSON array of NEW or REFINED skills:\n"
         "```json\n[\n  {\n    \"name\": \"skill_name\",\n    \"description\": \"The principle (1-2 sentences)\",\n"
         "    \"when_to_apply\": \"When this skill applies\",\n    \"scope\": {\"domain\": \"billing\"},\n"
         "    \"source\": \"evolution\",\n    \"domain\": \"billing\",\n"
         "    \"trigger\": {\"persona\": \"\", \"url_pattern\": \"\", \"task_keywords\": []},\n"
         "    \"code\": \"\"\n  }\n]\n```\n\nOutput ONLY the JSON array.";
}

TEST(EvolveSkills, PromptSectionsRequestsAndWhatIsStored) {
  const std::vector<TraceEvent> failures = {
      {.kind = "action_succeeded", .tool = "search"},
      {.kind = "action_rejected", .data = Json::object({{"error", "denied"}})},
      {.kind = "policy_violation", .tool = "fetch", .data = Json::object({{"error", 1}})},
  };
  const std::string failure_text = "- tool=?, error=denied\n- tool=fetch, error=";
  {
    MemgineConfig config = halyn_memgine::example_config();
    config.distill_model = "small-model";
    Learner l(config);
    auto evolved = run(l.engine->evolve_skills_with_tenant("billing", std::nullopt, failures));
    ASSERT_TRUE(evolved);
    EXPECT_TRUE(evolved->empty());  // the model failed
    ASSERT_EQ(l.model->generate_requests.size(), 1u);
    const auto& request = l.model->generate_requests[0];
    EXPECT_EQ(request.prompt, evolution_golden("No skills exist yet for this domain.", failure_text, "(none)"));
    EXPECT_EQ(request.model, "small-model");
    EXPECT_EQ(request.params.temperature, 0.3);
    EXPECT_EQ(request.params.max_tokens, 1024u);
    EXPECT_EQ(request.params.top_p, 0.9);
  }
  {
    Learner l;
    l.engine->set_domain_stats({std::nullopt, "billing"}, {1, 4, std::nullopt});
    halyn_memgine::DistilledSkill old;
    old.name = "old";
    old.description = "was tried";
    old.scope.domain = "billing";
    l.engine->ingest_provisional_candidate(old, std::nullopt);
    ASSERT_TRUE(l.engine->reject_candidate("old@cand"));
    for (const auto& [name, domain] : {std::pair<std::string, std::optional<std::string>>{"g", std::nullopt},
                                       {"b", "billing"}, {"o", "other"}}) {
      halyn_memgine::SkillInput skill;
      skill.name = name;
      skill.description = name + " does";
      skill.scope.domain = domain;
      l.engine->ingest_skill(skill);
    }
    l.model->reply_sequence = {"[" + std::string(kSkill) + "]"};
    auto evolved = run(l.engine->evolve_skills_with_tenant("billing", std::nullopt, failures));
    ASSERT_TRUE(evolved);
    ASSERT_EQ(evolved->size(), 1u);
    EXPECT_EQ(l.model->generate_requests.at(0).prompt,
              evolution_golden("- [global] g: g does\n- [billing] b: b does", failure_text, "- old: was tried"));
    EXPECT_FALSE(l.model->generate_requests[0].model);
    const auto& stats = l.engine->domain_stats().at({std::nullopt, "billing"});
    EXPECT_EQ(stats.successes + stats.failures, 0u);
    EXPECT_EQ(stats.last_evolved, halyn_core::DateTime(l.clock.now()));
    EXPECT_EQ(l.engine->rejected_edits().at({std::nullopt, "billing"}).size(), 1u);
  }
  {
    Learner l;
    l.engine->set_domain_stats({std::nullopt, "billing"}, {1, 4, std::nullopt});
    auto evolved = run(l.engine->evolve_skills_with_tenant("billing", std::nullopt, {}));
    EXPECT_TRUE(evolved && evolved->empty());
    EXPECT_TRUE(l.model->generate_requests.empty());
    EXPECT_EQ(l.engine->domain_stats().at({std::nullopt, "billing"}).failures, 4u);
  }
}

TEST(DomainsNeedingEvolution, AtLeastThreeOutcomesBelowTheThreshold) {
  Learner l;
  l.engine->set_domain_stats({std::nullopt, "two"}, {0, 2, std::nullopt});
  l.engine->set_domain_stats({std::nullopt, "weak"}, {1, 2, std::nullopt});
  l.engine->set_domain_stats({std::nullopt, "even"}, {2, 2, std::nullopt});
  l.engine->set_domain_stats({"acme", "tenant"}, {0, 5, std::nullopt});
  l.engine->set_domain_stats({std::nullopt, "alpha"}, {0, 3, std::nullopt});
  EXPECT_EQ(run(l.engine->domains_needing_evolution(0.5)), (std::vector<std::string>{"alpha", "weak"}));
  EXPECT_EQ(l.engine->domains_needing_evolution_for_tenant("acme", 0.5), std::vector<std::string>{"tenant"});
  l.engine->mark_evolved_for_tenant(std::nullopt, "missing");
  l.engine->mark_evolved_for_tenant("", "weak");
  EXPECT_EQ(l.engine->domain_stats().size(), 5u);
  EXPECT_EQ(l.engine->domain_stats().at({std::nullopt, "weak"}).failures, 0u);
}

}  // namespace skill_learning_test
