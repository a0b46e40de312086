#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/engine/runtime.hpp"
#include "halyn/testing/manual_clock.hpp"

#include "engine_fixtures.hpp"

namespace consolidation_test {

using namespace engine_fixtures;
using halyn_core::json::Json;
using halyn_engine::executor::ConsolidationReport;

TEST(Consolidate, AnEmptyEngineReportsNothing) {
  MemoryEngine engine(halyn_memgine::example_config(), std::make_shared<ScriptedInference>());
  halyn_core::log::ScopedCapture capture;
  const ConsolidationReport report = run(engine.consolidate());
  EXPECT_EQ(halyn_core::json::write(report),
            R"({"expired_pruned":0,"superseded_gc":0,"stale_embeddings_removed":0,"nodes_embedded":0,)"
            R"("domains_evolved":[],"candidates_promoted":[],"candidates_rejected":[],"total_nodes":0,)"
            R"("total_edges":0,"embedding_coverage":0.0,"trajectory_insights":0,"model_insights":0,)"
            R"("turns_compacted":0,"summaries_created":0,"conv_facts_extracted":0})");
  EXPECT_EQ(capture.sink().find_spans("halyn_memgine::engine", "memgine.consolidate").size(), 1u);
}

TEST(Consolidate, PrunesDropsStaleVectorsEvolvesDueDomainsAndGates) {
  halyn_testing::ManualWallClock clock;
  auto model = std::make_shared<ScriptedInference>();
  auto config = halyn_memgine::example_config();
  config.skill_min_trials = 0;
  MemoryEngine engine(config, model, clock);
  MemNode expiring = layer_node(MemKind::environment, 4, "env", "window open", 1);
  expiring.valid_until = halyn_core::DateTime(clock.now());
  engine.queue_embedding(engine.graph().insert(std::move(expiring)));
  engine.ingest_fact(fact("f", "k", "kept"));
  ASSERT_EQ(run(engine.embed_pending()), 2u);

  engine.set_domain_stats({std::nullopt, "two_runs"}, {0, 2, std::nullopt});
  engine.set_domain_stats({std::nullopt, "due"}, {1, 2, std::nullopt});
  halyn_memgine::DistilledSkill fresh;
  fresh.name = "fresh";
  engine.ingest_provisional_candidate(fresh, std::nullopt);  // no outcomes: ratio 0.5, the threshold

  const ConsolidationReport report = run(engine.consolidate());
  EXPECT_EQ(report.expired_pruned, 1u);
  EXPECT_EQ(report.stale_embeddings_removed, 1u);
  EXPECT_EQ(report.nodes_embedded, 1u);  // the candidate's skill node
  EXPECT_TRUE(report.domains_evolved.empty());
  EXPECT_TRUE(model->generate_requests.empty());
  EXPECT_EQ(report.candidates_promoted, std::vector<std::string>{"fresh@cand"});
  EXPECT_EQ(report.total_nodes, engine.graph().graph().node_count());
  EXPECT_EQ(report.total_edges, engine.graph().graph().edge_count());
  EXPECT_EQ(report.trajectory_insights, 0u);
  EXPECT_EQ(report.model_insights, 0u);
}

// The executor with this engine attached: learning after a run, then the
// "memory.consolidate" tool with its report and events.
TEST(Consolidate, ThroughTheExecutor) {
  auto model = std::make_shared<ScriptedInference>();
  auto config = halyn_memgine::example_config();
  config.skill_min_trials = 0;
  auto engine = std::make_shared<MemoryEngine>(config, model);
  auto log = std::make_shared<halyn_engine::executor::SharedEventLog>();
  auto runtime = halyn_engine::executor::Runtime::with_shared(
                     std::make_shared<halyn_state::StateStore>(), log,
                     std::make_shared<halyn_engine::executor::SharedPolicy>())
                     .with_learning(engine);
  const std::string skill = R"({"name":"s","description":"d","when_to_apply":"w","scope":"global",)"
                            R"("source":"success","domain":"","trigger":{}})";
  model->reply_sequence = {"[" + skill + "," + skill + "]"};
  const auto proposal = [](std::string id, std::string tool) {
    auto value = halyn_core::json::parse(R"({"id":")" + id + R"(","source":"test","actions":[)"
                                         R"({"id":"a","type":"state_write","parameters":{"key":"k","value":1}},)"
                                         R"({"id":"c","type":"tool_call","tool":")" + tool + R"("}]})")
                     .value();
    return halyn_core::json::read_value<halyn_ir::ActionProposal>(value).value();
  };
  run(runtime.register_tool("memory.consolidate"));
  run(runtime.execute(proposal("p1", "memory.none")));
  const auto result = run(runtime.execute(proposal("p2", "memory.consolidate")));
  ASSERT_EQ(result.results.size(), 2u);
  ASSERT_TRUE(result.results[1].output);
  const Json& output = *result.results[1].output;
  EXPECT_EQ(output["candidates_promoted"], Json::array({"s@cand"}));
  EXPECT_EQ(output.size(), 15u);

  std::vector<std::pair<std::string, std::string>> seen;
  run([&]() -> boost::asio::awaitable<void> {
    auto guard = co_await log->lock();
    for (const auto& e : guard->events()) {
      const std::string kind = halyn_core::json::to_value(e.kind).get<std::string>();
      if (kind == "skill_distilled" || kind == "consolidated" || kind.starts_with("candidate_")) {
        seen.emplace_back(kind, halyn_core::json::write(e.data));
      }
    }
  }());
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{
                         "skill_distilled", R"({"provisional_ingested":1,"skill_names":["s","s"],"skills_count":2})"}));
  EXPECT_EQ(seen[seen.size() - 2].first, "consolidated");
  EXPECT_EQ(seen.back(), (std::pair<std::string, std::string>{"candidate_promoted", R"({"candidate":"s@cand"})"}));
}

}  // namespace consolidation_test
