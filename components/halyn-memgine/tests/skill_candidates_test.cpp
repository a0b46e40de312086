#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halyn/testing/manual_clock.hpp"

#include "engine_fixtures.hpp"

namespace skill_candidates_test {

using namespace engine_fixtures;
using halyn_memgine::BufferKey;
using halyn_memgine::DistilledSkill;
using halyn_memgine::MemgineConfig;
using halyn_memgine::graph::SkillMeta;
using halyn_memgine::graph::SkillStatus;

DistilledSkill proposal(std::string name, std::string description = "use the cache", std::string code = "run()") {
  DistilledSkill s;
  s.name = std::move(name);
  s.description = std::move(description);
  s.when_to_apply = "always";
  s.source = "success";
  s.code = std::move(code);
  return s;
}

// An engine of skills whose outcome counts the test sets by rewriting the
// node's record, as nothing in the engine records outcomes.
struct Library {
  explicit Library(std::function<void(MemgineConfig&)> adjust = {}) {
    MemgineConfig config = halyn_memgine::example_config();  // z 1.96, 3 trials, threshold 0.5, carry 0.5
    if (adjust) adjust(config);
    engine = std::make_unique<MemoryEngine>(config, nullptr, clock);
  }

  SkillMeta record(NodeIndex node) const { return SkillMeta::from_node(*engine->graph().node(node)).value(); }
  void set_counts(NodeIndex node, std::uint64_t successes, std::uint64_t failures, bool degraded = false) {
    SkillMeta r = record(node);
    r.stats.success_count = successes;
    r.stats.fail_count = failures;
    r.stats.degraded = degraded;
    engine->graph().node_mut(node)->content = r.encode();
  }
  NodeIndex incumbent(std::string name, std::uint64_t successes, std::uint64_t failures) {
    halyn_memgine::SkillInput input;
    input.name = std::move(name);
    input.code = "old()";
    input.platform = "any";
    input.description = "the old way";
    const NodeIndex node = engine->ingest_skill(std::move(input));
    set_counts(node, successes, failures);
    return node;
  }
  NodeIndex candidate(const DistilledSkill& skill, std::uint64_t successes, std::uint64_t failures,
                      bool degraded = false, std::optional<std::string> tenant = std::nullopt) {
    const auto node = engine->ingest_provisional_candidate(skill, std::move(tenant));
    EXPECT_TRUE(node) << skill.name;
    set_counts(*node, successes, failures, degraded);
    return *node;
  }
  std::optional<SkillMeta> active(const std::string& name) const {
    auto node = engine->active_skill_node(name, std::nullopt);
    return node ? std::optional(record(*node)) : std::nullopt;
  }
  const std::vector<halyn_memgine::RejectedEdit>& edits(BufferKey key = {std::nullopt, "global"}) const {
    static const std::vector<halyn_memgine::RejectedEdit> none;
    auto it = engine->rejected_edits().find(key);
    return it == engine->rejected_edits().end() ? none : it->second;
  }

  halyn_testing::ManualWallClock clock;
  std::unique_ptr<MemoryEngine> engine;
};

TEST(SkillGate, JudgesCandidatesWithEnoughOutcomes) {
  struct Case {
    std::string name;
    std::function<void(MemgineConfig&)> adjust;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> incumbent;
    std::uint64_t successes, failures;
    bool degraded;
    std::string verdict;  // "promoted", "rejected" or "pending"
  };
  const auto trials = [](std::uint64_t n) { return [n](MemgineConfig& c) { c.skill_min_trials = n; }; };
  const auto threshold = [](double t) { return [t](MemgineConfig& c) { c.skill_success_threshold = t; }; };
  const Case cases[] = {
      {"too few outcomes", trials(5), std::nullopt, 3, 1, false, "pending"},
      {"degraded without outcomes", {}, std::nullopt, 0, 0, true, "rejected"},
      {"beats the incumbent", {}, std::pair{7, 3}, 9, 1, false, "promoted"},
      {"equal counts on both sides", {}, std::pair{7, 3}, 7, 3, false, "rejected"},
      {"incumbent without outcomes", {}, std::pair{0, 0}, 1, 2, false, "promoted"},
      {"net-new at the threshold", threshold(0.75), std::nullopt, 3, 1, false, "promoted"},
      {"net-new below the threshold", threshold(0.8), std::nullopt, 3, 1, false, "rejected"},
  };
  for (const auto& c : cases) {
    Library lib(c.adjust);
    if (c.incumbent) lib.incumbent("deploy", c.incumbent->first, c.incumbent->second);
    lib.candidate(proposal("deploy"), c.successes, c.failures, c.degraded);
    const auto decisions = lib.engine->gate_skill_candidates();
    const std::vector<std::string> named = {"deploy@cand"};
    EXPECT_EQ(decisions.promoted, c.verdict == "promoted" ? named : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(decisions.rejected, c.verdict == "rejected" ? named : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(lib.engine->graph().nodes_with_key("deploy@cand").empty(), c.verdict != "pending") << c.name;
  }
}

TEST(SkillGate, PromotionOverAnIncumbentAndAsNetNew) {
  {
    Library lib;
    const NodeIndex old = lib.incumbent("deploy", 7, 3);
    lib.candidate(proposal("deploy"), 9, 1);
    ASSERT_EQ(lib.engine->gate_skill_candidates().promoted, std::vector<std::string>{"deploy@cand"});
    const auto promoted = lib.active("deploy");
    ASSERT_TRUE(promoted);
    EXPECT_EQ(promoted->version, 2u);
    EXPECT_EQ(promoted->code, "run()");
    EXPECT_EQ(promoted->platform, "distilled");
    EXPECT_EQ(promoted->stats.success_count, 9u + 3u);
    EXPECT_EQ(promoted->stats.fail_count, 1u + 1u);
    ASSERT_EQ(promoted->revision_history.size(), 1u);
    const auto& revision = promoted->revision_history[0];
    EXPECT_EQ(revision.version, 2u);
    EXPECT_EQ(revision.predecessor_version, 1u);
    EXPECT_EQ(revision.diagnosis, "incumbent v1 underperformed (7/10 success)");
    EXPECT_EQ(revision.evidence, "candidate 9/10 (Wilson lb 0.60) beat incumbent 7/10 (Wilson lb 0.40)");
    EXPECT_EQ(revision.outcome, "promoted over incumbent v1");
    EXPECT_EQ(revision.at, halyn_core::DateTime(lib.clock.now()));
    EXPECT_EQ(lib.engine->graph().node(old)->kind, MemKind::retired_skill);
    bool supersedes = false;
    for (const auto edge : lib.engine->graph().graph().in_edges(old)) {
      supersedes |= lib.engine->graph().graph().edge(edge)->kind == halyn_memgine::graph::EdgeKind::supersedes;
    }
    EXPECT_TRUE(supersedes);
    EXPECT_TRUE(lib.engine->graph().nodes_with_key("deploy@cand").empty());
    EXPECT_TRUE(lib.engine->graph().nodes_with_key("skill_trigger:deploy@cand").empty());
  }
  {
    Library lib([](MemgineConfig& c) { c.skill_success_threshold = 0.75; });
    lib.candidate(proposal("fresh"), 3, 1);
    ASSERT_EQ(lib.engine->gate_skill_candidates().promoted, std::vector<std::string>{"fresh@cand"});
    const auto promoted = lib.active("fresh");
    ASSERT_TRUE(promoted);
    EXPECT_EQ(promoted->version, 1u);
    const auto& revision = promoted->revision_history.at(0);
    EXPECT_FALSE(revision.predecessor_version);
    EXPECT_EQ(revision.diagnosis, "net-new skill (no incumbent)");
    EXPECT_EQ(revision.evidence, "candidate 3/4 (success ratio 0.75) cleared the promotion floor");
    EXPECT_EQ(revision.outcome, "promoted as net-new skill");
  }
  {
    Library lib;
    lib.candidate(proposal("late"), 3, 0);
    lib.incumbent("late", 0, 0);  // the base name went active meanwhile
    EXPECT_EQ(lib.engine->gate_skill_candidates().rejected, std::vector<std::string>{"late@cand"});
  }
}

TEST(SkillGate, CarriedShareOfTheIncumbentsCounts) {
  struct Case {
    double carry;
    std::uint64_t successes, failures;
  };
  for (const auto& c : {Case{0.5, 3, 1}, Case{2.0, 7, 3}, Case{-1.0, 0, 0}}) {
    Library lib([&](MemgineConfig& config) { config.skill_carry_weight = c.carry; });
    lib.incumbent("deploy", 7, 3);
    lib.candidate(proposal("deploy"), 1, 1);
    ASSERT_TRUE(lib.engine->promote_candidate("deploy@cand")) << c.carry;
    const auto promoted = lib.active("deploy");
    EXPECT_EQ(promoted->stats.success_count, 1 + c.successes) << c.carry;
    EXPECT_EQ(promoted->stats.fail_count, 1 + c.failures) << c.carry;
  }
}

TEST(SkillGate, HistoryKeepsTheEightNewestRevisions) {
  Library lib;
  lib.incumbent("deploy", 0, 0);
  for (int i = 0; i < 10; ++i) {
    lib.candidate(proposal("deploy", "way " + std::to_string(i)), 1, 0);
    ASSERT_TRUE(lib.engine->promote_candidate("deploy@cand")) << i;
  }
  const auto history = lib.active("deploy")->revision_history;
  ASSERT_EQ(history.size(), 8u);
  EXPECT_EQ(history.front().version, 4u);
  EXPECT_EQ(history.back().version, 11u);
}

TEST(SkillMemory, RejectedContentIsRememberedAndRefused) {
  {
    Library lib;
    for (int i = 0; i < 20; ++i) {
      lib.candidate(proposal("deploy", "way " + std::to_string(i)), 0, 0);
      ASSERT_TRUE(lib.engine->reject_candidate("deploy@cand"));
    }
    ASSERT_EQ(lib.edits().size(), 16u);
    EXPECT_EQ(lib.edits().front().description, "way 4");
    EXPECT_EQ(lib.edits().back().description, "way 19");
    EXPECT_EQ(lib.edits().back().target, "deploy");
  }
  {
    Library lib;
    lib.candidate(proposal("deploy", "way"), 0, 0);
    ASSERT_TRUE(lib.engine->reject_candidate("deploy@cand"));
    // A candidate made before its content was remembered is removed without
    // a second edit.
    const NodeIndex again = lib.candidate(proposal("deploy", "other"), 0, 0);
    SkillMeta same = lib.record(again);
    same.description = "way";
    lib.engine->graph().node_mut(again)->content = same.encode();
    EXPECT_TRUE(lib.engine->reject_candidate("deploy@cand"));
    EXPECT_EQ(lib.edits().size(), 1u);
    EXPECT_FALSE(lib.engine->reject_candidate("deploy@cand"));
  }
  {
    Library lib;
    lib.candidate(proposal("Deploy Fast", "Use the  cache", "run()"), 0, 0, false, "");
    ASSERT_TRUE(lib.engine->reject_candidate("Deploy Fast@cand"));
    ASSERT_EQ(lib.edits().size(), 1u);  // under (none, "global")
    EXPECT_FALSE(lib.engine->ingest_provisional_candidate(proposal("deploy  fast", "use the cache", "RUN()"), ""));
    EXPECT_TRUE(lib.engine->ingest_provisional_candidate(proposal("deploy fast", "use the cache", "run()"), "acme"));
  }
}

TEST(SkillCandidates, IngestRefusalsAndTheRecordWritten) {
  Library lib;
  EXPECT_FALSE(lib.engine->ingest_provisional_candidate(proposal(""), std::nullopt));
  lib.incumbent("deploy", 0, 0);
  DistilledSkill billing = proposal("deploy");
  billing.scope.domain = "billing";
  billing.trigger.task_keywords = {"ship"};
  const auto node = lib.engine->ingest_provisional_candidate(billing, "acme");
  ASSERT_TRUE(node);
  EXPECT_FALSE(lib.engine->ingest_provisional_candidate(billing, std::nullopt));  // pending
  const SkillMeta r = lib.record(*node);
  EXPECT_EQ(r.name, "deploy@cand");
  EXPECT_EQ(r.status, SkillStatus::provisional);
  EXPECT_EQ(r.platform, "distilled");
  EXPECT_EQ(r.tenant_id, "acme");
  EXPECT_FALSE(r.incumbent);  // the active "deploy" has no tenant
  EXPECT_EQ(r.scope.domain, "billing");
  EXPECT_EQ(r.trigger.task_keywords, std::vector<std::string>{"ship"});
  lib.engine->remove_skill_and_trigger(*node, "deploy@cand");
  const auto facing = lib.engine->ingest_provisional_candidate(proposal("deploy"), "");
  ASSERT_TRUE(facing);
  EXPECT_EQ(lib.record(*facing).incumbent, "deploy");
  EXPECT_FALSE(lib.record(*facing).tenant_id);
}

}  // namespace skill_candidates_test
