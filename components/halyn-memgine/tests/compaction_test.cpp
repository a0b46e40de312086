#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/testing/manual_clock.hpp"

#include "engine_fixtures.hpp"

namespace compaction_test {

using namespace engine_fixtures;
using halyn_core::json::Json;
using halyn_memgine::MemgineConfig;
using halyn_memgine::SpeculativeSummary;
using halyn_memgine::compaction::ConversationCompactionReport;

constexpr std::string_view kTelemetry = "conversation compaction completed";

// `text` padded with blanks to `bytes` bytes: a turn of bytes / 4 tokens.
std::string sized(std::string text, std::size_t bytes) {
  text.resize(std::max(bytes, text.size()), ' ');
  return text;
}

MemgineConfig config(std::uint64_t budget) {
  MemgineConfig c = halyn_memgine::example_config();
  c.token_budget = budget;
  c.conversation_ratio = 1.0;
  c.compaction_trigger_ratio = 0.8;
  c.summary_promotion_ratio = 100;
  c.keep_recent_turns = 0;
  c.max_cluster_size = 8;
  return c;
}

// An engine over the scripted model (or none), its clock, and its turns.
struct Pass {
  explicit Pass(MemgineConfig c, bool with_model = true)
      : model(with_model ? std::make_shared<ScriptedInference>() : nullptr),
        engine(std::make_unique<MemoryEngine>(c, model, clock)) {}

  NodeIndex add_turn(std::string content, int second) {
    return engine->graph().insert(turn("user", std::move(content), second));
  }
  ConversationCompactionReport run_pass() { return run(engine->compact_conversation()); }
  std::vector<std::string> conversation(MemKind kind) const {
    std::vector<std::string> out;
    for (const auto& ref : engine->graph().nodes_by_layer(3)) {
      if (ref.node->kind == kind) out.push_back(ref.node->content);
    }
    return out;
  }
  std::vector<std::string> fact_ids() const {
    std::vector<std::string> out;
    for (const auto& ref : engine->graph().valid_facts()) out.push_back(ref.node->fact_id.value_or(""));
    return out;
  }

  halyn_testing::ManualWallClock clock;
  std::shared_ptr<ScriptedInference> model;
  std::unique_ptr<MemoryEngine> engine;
};

TEST(CompactConversation, PassesThatChangeNothing) {
  struct Case {
    std::string name;
    MemgineConfig config;
    ConversationCompactionReport expected;
  };
  MemgineConfig no_budget = config(0);
  MemgineConfig no_share = config(100);
  no_share.conversation_ratio = 0;
  MemgineConfig nan_share = config(100);
  nan_share.conversation_ratio = std::nan("");
  MemgineConfig keep_all = config(10);
  keep_all.keep_recent_turns = 10;
  ConversationCompactionReport within;
  within.tokens_before = within.tokens_after = 10;
  const Case cases[] = {
      {"below the trigger", config(1000), within},
      {"no token budget", no_budget, {}},
      {"no conversation share", no_share, {}},
      {"a share that is not a number", nan_share, {}},
      {"every turn recent", keep_all, within},
  };
  for (const auto& c : cases) {
    Pass pass(c.config);
    for (int i = 0; i < 10; ++i) pass.add_turn("Redis", i);  // one token each
    halyn_core::log::ScopedCapture capture;
    EXPECT_EQ(pass.run_pass(), c.expected) << c.name;
    EXPECT_EQ(pass.conversation(MemKind::turn).size(), 10u) << c.name;
    EXPECT_TRUE(capture.sink().find("halyn_memgine::compaction", kTelemetry).empty()) << c.name;
    EXPECT_TRUE(pass.model->generate_requests.empty()) << c.name;
  }
}

TEST(CompactConversation, RedundantTurnsAndTheTrimExit) {
  // The scripted model embeds every text as one positive number, so every
  // turn is close to every fact and only uncovered terms keep a turn.
  struct Case {
    std::string name;
    std::size_t covered_bytes;  // the covered turn's size; the others hold 80 bytes
    bool with_model;
    std::uint64_t dropped;
    std::string layer;
  };
  const Case cases[] = {
      {"frees 20% and ends below the trigger", 80, true, 1, "trim"},
      {"frees 19%", 76, true, 1, "semantic"},
      {"no embeddings: never redundant", 80, false, 0, "semantic"},
  };
  for (const auto& c : cases) {
    Pass pass(config(110), c.with_model);
    pass.engine->ingest_fact(fact("f", "deploys", "deploy the build to staging"));
    pass.add_turn(sized("deploy the build to staging", c.covered_bytes), 1);
    for (int i = 2; i <= 5; ++i) pass.add_turn(sized("Redis setup " + std::to_string(i), 80), i);
    halyn_core::log::ScopedCapture capture;
    const auto report = pass.run_pass();
    EXPECT_EQ(report.redundant_dropped, c.dropped) << c.name;
    const auto telemetry = capture.sink().find("halyn_memgine::compaction", kTelemetry);
    ASSERT_EQ(telemetry.size(), 1u) << c.name;
    EXPECT_EQ(*telemetry[0].field("layer"), Json(c.layer)) << c.name;
    EXPECT_EQ(telemetry[0].fields.size(), 10u);
    const auto traces = capture.sink().find("memgine.compaction", "dropping a turn fully covered by a fact");
    ASSERT_EQ(traces.size(), c.dropped) << c.name;
    if (c.dropped) {
      EXPECT_EQ(*traces[0].field("covering_fact"), Json("deploy the build to staging"));
    }
  }
}

TEST(CompactConversation, SelectionWhenNoTurnIsOfLowImportance) {
  struct Case {
    std::string name;
    std::uint64_t budget;
    std::vector<std::string> summarized;  // contents of the summary turns, in time order
  };
  const Case cases[] = {
      // 5 tokens covered of 45: the rest stays over the trigger.
      {"still over the trigger", 45, {"We decided the plan", "We decided the plan again"}},
      // The drop brings 45 tokens under 0.8 of 52, saving only 11%.
      {"below the trigger after the drop", 52, {}},
  };
  for (const auto& c : cases) {
    Pass pass(config(c.budget));
    pass.engine->ingest_fact(fact("f", "deploys", "deploy the build"));
    pass.add_turn(sized("deploy the build", 20), 1);
    pass.add_turn(sized("We decided to commit the budget?", 40), 2);  // 0.55
    pass.add_turn(sized("We decided the plan", 40), 3);               // 0.3
    pass.add_turn(sized("We decided the plan again", 40), 4);         // 0.3
    pass.add_turn(sized("We decided to commit the budget?", 40), 5);  // 0.55
    const auto report = pass.run_pass();
    EXPECT_EQ(report.redundant_dropped, 1u) << c.name;
    EXPECT_EQ(report.turns_summarized, c.summarized.size()) << c.name;
    std::vector<std::string> summarized;
    for (const auto& request : pass.model->generate_requests) {
      for (const auto& text : c.summarized) {
        if (request.prompt.find(text + " ") != std::string::npos) summarized.push_back(text);
      }
    }
    EXPECT_EQ(summarized, c.summarized) << c.name;
  }
}

TEST(CompactConversation, SummariesFromTheModelTheProseOrTheHeuristic) {
  struct Case {
    std::string name;
    std::optional<std::string> reply;  // none: the model fails
    std::string summary;
  };
  const std::string heuristic = "Redis one [...1 turns summarized...] Redis three";
  const Case cases[] = {
      {"a JSON reply", R"({"summary":"From the model.","key_facts":[]})", "From the model."},
      {"a prose reply", "  Just prose.\n", "Just prose."},
      {"a blank reply", " \n", heuristic},
      {"a JSON reply with an empty summary", R"({"summary":"","key_facts":["x is y"]})", heuristic},
      {"an error", std::nullopt, heuristic},
  };
  for (const auto& c : cases) {
    Pass pass(config(3));
    for (const auto& [text, second] : {std::pair{"Redis one", 1}, {"Redis two", 2}, {"Redis three", 3}}) {
      pass.add_turn(text, second);
    }
    if (c.reply) pass.model->reply_sequence.push_back(*c.reply);
    const auto report = pass.run_pass();
    EXPECT_EQ(pass.conversation(MemKind::summary), std::vector<std::string>{c.summary}) << c.name;
    EXPECT_TRUE(pass.conversation(MemKind::turn).empty()) << c.name;
    EXPECT_EQ(report.summaries_created, 1u) << c.name;
    EXPECT_EQ(report.turns_summarized, 3u) << c.name;
    EXPECT_EQ(report.facts_extracted, 0u) << c.name;
  }
}

TEST(CompactConversation, GroundingGateAndFactIds) {
  Pass pass(config(2));
  pass.engine->graph().insert(turn("user", "Redis is chosen", 1));
  pass.engine->graph().insert(turn("user", "the plan is ready", 1));
  pass.engine->graph().insert(turn("user", "Redis again", 2));
  MemgineConfig one_per_cluster = config(2);
  one_per_cluster.max_cluster_size = 1;
  Pass clusters(one_per_cluster);
  clusters.engine->graph().insert(turn("user", "plan a", 1));
  clusters.engine->graph().insert(turn("user", "plan b", 1));

  pass.model->reply_sequence.push_back(
      R"({"summary":"s","key_facts":["Bob approved it","the plan is ready","Redis is chosen"]})");
  for (int i = 0; i < 2; ++i) clusters.model->reply_sequence.push_back(R"({"summary":"s","key_facts":["a plan"]})");
  halyn_core::log::ScopedCapture capture;
  const auto report = pass.run_pass();
  EXPECT_EQ(report.facts_rejected_ungrounded, 1u);
  EXPECT_EQ(report.facts_extracted, 2u);
  EXPECT_EQ(pass.fact_ids(), (std::vector<std::string>{"compacted:conv:1700000001:0", "compacted:conv:1700000001:1"}));
  const auto warnings = capture.sink().find(
      "memgine.compaction", "refusing to mint a durable fact that the summarized turns do not support");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("fact"), Json("Bob approved it"));
  Json missing = Json::array();
  missing.push_back("bob");
  EXPECT_EQ(*warnings[0].field("missing"), missing);
  const auto minted = pass.engine->graph().get_by_fact_id("compacted:conv:1700000001:0");
  ASSERT_TRUE(minted);
  EXPECT_EQ(minted->node->key, "conversation_extract");
  EXPECT_EQ(minted->node->authority, "derived");
  EXPECT_EQ(minted->node->ts, halyn_core::DateTime(pass.clock.now()));

  EXPECT_EQ(clusters.run_pass().facts_extracted, 2u);
  EXPECT_EQ(clusters.fact_ids(),
            (std::vector<std::string>{"compacted:conv:1700000001:0", "compacted:conv:1700000001:0-2"}));
}

TEST(CompactConversation, SpeculativeSummaries) {
  Pass pass(config(4));
  std::vector<NodeIndex> turns;
  for (int i = 1; i <= 4; ++i) turns.push_back(pass.add_turn("Redis " + std::to_string(i), i));
  const auto offer = [&](std::vector<NodeIndex> nodes) {
    pass.engine->add_speculative_summary({std::move(nodes), "prepared", {"Redis 2 is here"}});
  };
  offer(turns);
  EXPECT_FALSE(pass.engine->take_speculative_summary(std::vector<NodeIndex>{turns[3]}));
  const auto taken = pass.engine->take_speculative_summary(std::vector<NodeIndex>{turns[1], turns[2]});
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->nodes, turns);
  EXPECT_EQ(pass.engine->speculative_summary_count(), 0u);

  // A summary over a removed turn is dropped; one over live turns replaces
  // the model's summary of their cluster.
  const NodeIndex gone = pass.add_turn("Redis gone", 0);
  offer({gone});
  pass.engine->graph().remove_conversation_nodes(std::vector<NodeIndex>{gone});
  pass.add_turn("Redis reused slot", 0);  // takes the freed slot
  offer(turns);
  const auto report = pass.run_pass();
  EXPECT_EQ(pass.engine->speculative_summary_count(), 0u);
  EXPECT_TRUE(pass.model->generate_requests.empty());
  EXPECT_EQ(pass.conversation(MemKind::summary), std::vector<std::string>{"prepared"});
  EXPECT_EQ(report.facts_extracted, 1u);
}

TEST(CompactConversation, PromotionOfSummaries) {
  struct Case {
    std::string name;
    bool with_turns;
    std::uint64_t created;
    bool telemetry;
  };
  const Case cases[] = {
      {"summaries written in the pass are promoted too", true, 1, true},
      {"a promotion-only pass", false, 0, false},
  };
  for (const auto& c : cases) {
    MemgineConfig promote = config(2);
    promote.summary_promotion_ratio = 1.0;
    Pass pass(promote, false);
    pass.engine->graph().insert(
        engine_fixtures::layer_node(MemKind::summary, 3, "summary", "The API is ready. Ok", 1));
    if (c.with_turns) {
      pass.add_turn("Redis one", 2);
      pass.add_turn("Redis two", 3);
    }
    halyn_core::log::ScopedCapture capture;
    const auto report = pass.run_pass();
    EXPECT_EQ(report.summaries_created, c.created) << c.name;
    EXPECT_EQ(report.summaries_promoted, c.created + 1) << c.name;
    EXPECT_EQ(pass.fact_ids().front(), "compacted:summary:1767225600:0") << c.name;
    EXPECT_TRUE(pass.conversation(MemKind::summary).empty()) << c.name;
    EXPECT_EQ(capture.sink().find("halyn_memgine::compaction", kTelemetry).size(), c.telemetry ? 1u : 0u) << c.name;
  }
}

TEST(CompactConversation, EveryRequestIsACompactionRequest) {
  MemgineConfig promote = config(3);
  promote.summary_promotion_ratio = 1.0;
  Pass pass(promote);
  pass.add_turn("Redis one", 1);
  pass.add_turn("Redis two", 2);
  pass.model->reply_sequence.push_back(R"({"summary":"Redis summary","key_facts":[]})");
  pass.model->reply_sequence.push_back(R"({"summary":"","key_facts":["Redis summary holds"]})");
  const auto report = pass.run_pass();
  EXPECT_EQ(report.facts_extracted, 1u);
  ASSERT_EQ(pass.model->generate_requests.size(), 2u);
  const auto a = turn("user", "Redis one", 1);
  const auto b = turn("user", "Redis two", 2);
  const std::vector<const MemNode*> turns = {&a, &b};
  const std::vector<std::string> summaries = {"Redis summary"};
  EXPECT_EQ(pass.model->generate_requests[0].prompt, halyn_memgine::compaction::summarize_conversation_prompt(turns));
  EXPECT_EQ(pass.model->generate_requests[1].prompt, halyn_memgine::compaction::extract_key_facts_prompt(summaries));
  for (const auto& request : pass.model->generate_requests) {
    EXPECT_EQ(request.params.temperature, 0.2);
    EXPECT_EQ(request.params.max_tokens, 1024u);
    EXPECT_EQ(request.params.top_p, 0.9);
    EXPECT_FALSE(request.model);
  }
}

}  // namespace compaction_test
