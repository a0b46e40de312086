#include <gtest/gtest.h>

#include "engine_fixtures.hpp"

namespace skill_store_test {

using namespace engine_fixtures;
using halyn_memgine::ScoredSkill;
using halyn_memgine::SkillInput;
using halyn_memgine::SkillTenantFilter;
using halyn_memgine::graph::SkillMeta;
using halyn_memgine::graph::SkillStatus;

SkillInput skill(std::string name, std::vector<std::string> keywords = {}, std::optional<std::string> domain = {}) {
  SkillInput s;
  s.name = std::move(name);
  s.code = "run()";
  s.platform = "any";
  s.description = "does it";
  s.trigger.task_keywords = std::move(keywords);
  s.scope.domain = std::move(domain);
  return s;
}

// Changes the stored record of a skill node.
template <class F>
void edit(MemoryEngine& engine, NodeIndex node, F change) {
  SkillMeta record = *SkillMeta::from_node(*engine.graph().node(node));
  change(record);
  engine.graph().node_mut(node)->content = record.encode();
}

std::vector<std::pair<std::string, double>> found(const MemoryEngine& engine, std::string_view url, std::string_view task,
                                                  std::uint64_t limit = 10, const SkillTenantFilter& filter = std::nullopt) {
  std::vector<std::pair<std::string, double>> out;
  for (const ScoredSkill& s : engine.find_skills("", url, task, limit, filter)) out.emplace_back(s.skill.name, s.score);
  return out;
}

constexpr double kEmptyPersona = 0.4 * 0.4;
constexpr double kNoOutcomes = 0.2;

TEST(IngestSkill, TwoNodesTheSkillQueuedTheTriggerNot) {
  auto model = std::make_shared<ScriptedInference>();
  MemoryEngine engine(halyn_memgine::example_config(), model);
  const NodeIndex s = engine.ingest_skill(skill("deploy", {"ship", "it"}));
  EXPECT_EQ(engine.pending_embeddings(), (std::vector<NodeIndex>{s}));
  const MemNode& node = *engine.graph().node(s);
  EXPECT_EQ(node.fact_id, "skill:deploy");
  EXPECT_EQ(node.kind, MemKind::skill);
  const auto triggers = engine.graph().nodes_with_key("skill_trigger:deploy");
  ASSERT_EQ(triggers.size(), 1u);
  EXPECT_EQ(engine.graph().node(triggers[0])->content, "  ship it");
  EXPECT_FALSE(engine.graph().node(triggers[0])->fact_id);
}

TEST(FindSkill, ScoreParts) {
  struct Case {
    std::string name;
    std::string url_pattern;
    std::vector<std::string> keywords;
    std::uint64_t successes, failures;
    std::string url, task;
    double expected;
  };
  const Case cases[] = {
      {"empty persona only", "", {}, 0, 0, "", "zzz", kEmptyPersona + kNoOutcomes},
      {"star pattern", "*", {}, 0, 0, "", "zzz", 0.4 * (0.4 + 0.3) + kNoOutcomes},
      {"half the keywords", "", {"deploy", "Rollback"}, 0, 0, "", "please ROLLBACK now", 0.4 * (0.4 + 0.15) + kNoOutcomes},
      {"one success", "", {}, 1, 0, "", "zzz", kEmptyPersona + 0.4},
      {"one failure", "", {}, 0, 1, "", "zzz", kEmptyPersona},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryEngine engine(halyn_memgine::example_config(), nullptr);
    SkillInput input = skill("s", c.keywords);
    input.trigger.url_pattern = c.url_pattern;
    const NodeIndex n = engine.ingest_skill(input);
    edit(engine, n, [&](SkillMeta& m) {
      m.stats.success_count = c.successes;
      m.stats.fail_count = c.failures;
    });
    // PageRank adds up to 0.2 for a task whose words hit the trigger node;
    // "zzz" hits nothing.
    const auto result = found(engine, c.url, c.task);
    ASSERT_EQ(result.size(), 1u);
    if (c.task == "zzz") {
      EXPECT_DOUBLE_EQ(result[0].second, c.expected);
    } else {
      EXPECT_GE(result[0].second, c.expected - 1e-9);
      EXPECT_LE(result[0].second, c.expected + 0.2);
    }
  }
}

TEST(FindSkill, LimitCutsOnlyDomainSkills) {
  MemoryEngine engine(halyn_memgine::example_config(), nullptr);
  for (const char* name : {"g1", "g2", "g3"}) engine.ingest_skill(skill(name));
  engine.ingest_skill(skill("d1", {}, "web"));
  const auto names = [&](std::uint64_t limit) {
    std::vector<std::string> out;
    for (const auto& [name, score] : found(engine, "", "zzz", limit)) out.push_back(name);
    return out;
  };
  EXPECT_EQ(names(0), (std::vector<std::string>{"g1", "g2", "g3"}));
  EXPECT_EQ(names(2), (std::vector<std::string>{"g1", "g2", "g3"}));
  EXPECT_EQ(names(4), (std::vector<std::string>{"g1", "g2", "g3", "d1"}));
}

TEST(FindSkill, ChallengerStandsInUntilItHasItsTrials) {
  MemoryEngine engine(halyn_memgine::example_config(), nullptr);
  engine.ingest_skill(skill("deploy"));
  const NodeIndex early = engine.ingest_skill(skill("deploy@cand"));
  const NodeIndex late = engine.ingest_skill(skill("deploy@cand2"));
  for (const NodeIndex n : {early, late}) {
    edit(engine, n, [](SkillMeta& m) {
      m.status = SkillStatus::provisional;
      m.incumbent = "deploy";
    });
  }
  engine.ingest_skill(skill("fresh@cand"));
  edit(engine, engine.graph().nodes_with_key("fresh@cand")[0], [](SkillMeta& m) { m.status = SkillStatus::provisional; });
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& [name, score] : found(engine, "", "zzz")) out.push_back(name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"deploy@cand2", "fresh@cand"}));
  edit(engine, late, [&](SkillMeta& m) { m.stats.fail_count = engine.config().skill_min_trials; });
  EXPECT_EQ(names(), (std::vector<std::string>{"deploy", "fresh@cand"}));
}

TEST(FindSkill, DegradedBrokenAndRetiredNeverReturn) {
  MemoryEngine engine(halyn_memgine::example_config(), nullptr);
  const NodeIndex degraded = engine.ingest_skill(skill("a"));
  const NodeIndex broken = engine.ingest_skill(skill("b"));
  engine.ingest_skill(skill("c"));
  SkillInput next = skill("c2");
  next.supersedes = "c";
  engine.ingest_skill(next);
  edit(engine, degraded, [](SkillMeta& m) { m.stats.degraded = true; });
  edit(engine, broken, [](SkillMeta& m) { m.stats.broken_for_repair = true; });
  const auto result = found(engine, "", "zzz");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].first, "c2");
}

TEST(FindSkill, TenantFilters) {
  struct Case {
    std::string name;
    SkillTenantFilter filter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"acme", std::optional<std::string>("acme"), {"acme"}},
      {"none", std::optional<std::string>(), {"shared", "empty"}},
      {"empty", std::optional<std::string>(""), {"shared", "empty"}},
      {"absent", std::nullopt, {"shared", "acme", "empty"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryEngine engine(halyn_memgine::example_config(), nullptr);
    engine.ingest_skill(skill("shared"));
    edit(engine, engine.ingest_skill(skill("acme")), [](SkillMeta& m) { m.tenant_id = "acme"; });
    edit(engine, engine.ingest_skill(skill("empty")), [](SkillMeta& m) { m.tenant_id = ""; });
    std::vector<std::string> names;
    for (const auto& [name, score] : found(engine, "", "zzz", 10, c.filter)) names.push_back(name);
    EXPECT_EQ(names, c.expected);
  }
}

TEST(ActiveSkillNode, ExactTenantMatch) {
  MemoryEngine engine(halyn_memgine::example_config(), nullptr);
  const NodeIndex n = engine.ingest_skill(skill("s"));
  edit(engine, n, [](SkillMeta& m) { m.tenant_id = ""; });
  EXPECT_FALSE(engine.active_skill_node("s", std::nullopt));
  EXPECT_EQ(engine.active_skill_node("s", std::string("")), n);
  EXPECT_FALSE(engine.active_skill_node("", std::string("")));
}

TEST(RemoveSkill, DoubleIngestThenRemoveTakesTheFirstTrigger) {
  MemoryEngine engine(halyn_memgine::example_config(), nullptr);
  engine.ingest_skill(skill("s"));
  const NodeIndex second = engine.ingest_skill(skill("s"));
  const auto triggers = engine.graph().nodes_with_key("skill_trigger:s");
  ASSERT_EQ(triggers.size(), 2u);
  const NodeIndex second_trigger = triggers[1];
  EXPECT_EQ(engine.graph().nodes_with_key("s").size(), 2u);
  engine.remove_skill_and_trigger(second, "s");
  EXPECT_EQ(engine.graph().nodes_with_key("skill_trigger:s").size(), 1u);
  EXPECT_EQ(engine.graph().nodes_with_key("skill_trigger:s")[0], second_trigger);
  EXPECT_EQ(engine.graph().nodes_with_key("s").size(), 1u);
}

}  // namespace skill_store_test
