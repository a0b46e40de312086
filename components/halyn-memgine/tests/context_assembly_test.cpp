#include <gtest/gtest.h>

#include "engine_fixtures.hpp"
#include "halyn/core/log.hpp"
#include "halyn/testing/manual_clock.hpp"

namespace context_assembly_test {

using namespace engine_fixtures;
using halyn_core::json::Json;
using halyn_memgine::AssembledContext;
using halyn_memgine::ContextMode;
using halyn_memgine::ContextRequest;
using halyn_memgine::MemgineConfig;

AssembledContext assemble(MemoryEngine& engine, std::string query, ContextMode mode = ContextMode::full,
                          std::optional<std::uint64_t> window = std::nullopt) {
  ContextRequest request;
  request.query = std::move(query);
  request.mode = mode;
  request.model_context_window = window;
  return run(engine.assemble_context(std::move(request)));
}

// A graph with something for every section.
struct Everything {
  halyn_testing::ManualWallClock clock;
  std::unique_ptr<MemoryEngine> engine;

  Everything() {
    clock.set(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'100)));
    engine = std::make_unique<MemoryEngine>(halyn_memgine::example_config(), nullptr, clock);
    auto& g = engine->graph();
    g.insert(layer_node(MemKind::identity, 1, "me", "I am the agent.", 0));
    FactInput rule = fact("c1", "budget", "Spend at most 10", 1);
    rule.is_constraint = true;
    engine->ingest_fact(rule);
    halyn_memgine::SkillInput skill;
    skill.name = "deploy";
    skill.description = "ship it";
    skill.when_to_apply = "on release";
    engine->ingest_skill(skill);
    skill.name = "web-login";
    skill.description = "sign in";
    skill.when_to_apply = "";
    skill.scope.domain = "web";
    engine->ingest_skill(skill);
    engine->ingest_fact(fact("rate", "rate", "5%", 2));
    FactInput total = fact("total", "total", "105", 3);
    total.depends_on = {"rate"};
    g.node_mut(engine->ingest_fact(total))->kind = MemKind::derived;
    FactInput new_rate = fact("rate2", "rate", "6%", 4);
    new_rate.supersedes = "rate";
    new_rate.authority = "system";
    engine->ingest_fact(new_rate);
    engine->ingest_fact(fact("old", "note", "[INVALIDATED] stale", 5));
    g.insert(turn("user", "What is the deadline?", 6));
    g.insert(layer_node(MemKind::environment, 4, "cwd", "/repo", 7));
  }
};

TEST(AssembleContext, EverySectionInOrderByteForByte) {
  Everything e;
  const AssembledContext full = assemble(*e.engine, "rate");
  const std::string prefix =
      "## Identity\nI am the agent.\n\n"
      "## \u26a0\ufe0f Active Constraints (CHECK ALL)\n\u26a0\ufe0f [c1] budget: Spend at most 10";
  EXPECT_EQ(full.text,
            prefix +
                "\n\n## General Strategies\n- **deploy**: ship it | Apply: on release"
                "\n\n## Task Skills\n- **web-login**: sign in"
                "\n\n## Current Facts\n"
                "- [?] [org] skill_trigger:deploy:   \n"
                "- [?] [org] skill_trigger:web-login:   \n"
                "- [rate2] [org] rate: 6% (changed from: 5%)\n"
                "  \u26a0\ufe0f RECALCULATE [total]: 105 (depends on: rate2)\n"
                "    was based on old value \u2014 recalculate with current value above"
                "\n\n## \u26a0\ufe0f OUTDATED \u2014 Must Recalculate\n\u274c [old] [INVALIDATED] stale"
                "\n\n## Outdated\n\u26a0\ufe0f OUTDATED [rate]: 5% \u2014 may no longer be accurate"
                "\n\n## Recent Context\n### Recent\nWhat is the deadline?"
                "\n\n## Environment\n- cwd: /repo"
                "\n\n## Known Unknowns\n- What is the deadline?");
  EXPECT_EQ(full.stable_prefix_len, prefix.size());
}

TEST(AssembleContext, FastModeKeepsTheCheapSections) {
  Everything e;
  const std::string text = assemble(*e.engine, "rate", ContextMode::fast).text;
  for (const char* absent : {"## General Strategies", "## Outdated\n", "RECALCULATE", "## Known Unknowns"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  for (const char* present : {"## Identity", "## \u26a0\ufe0f OUTDATED \u2014 Must Recalculate", "## Recent Context",
                              "## Environment"}) {
    EXPECT_NE(text.find(present), std::string::npos) << present;
  }
}

TEST(AssembleContext, BudgetsFollowTheWindow) {
  struct Case {
    std::optional<std::uint64_t> window;
    std::uint64_t reserve;
    double fraction;
    std::uint64_t total;
  };
  const Case cases[] = {{10000, 2000, 0.1, 2000}, {1500, 2000, 0.1, 0}, {0, 2000, 0.1, 4000}, {std::nullopt, 0, 0.1, 4000}};
  for (const auto& c : cases) {
    MemgineConfig config = halyn_memgine::example_config();
    config.response_reserve_tokens = c.reserve;
    config.window_fraction = c.fraction;
    MemoryEngine engine(config, nullptr);
    halyn_core::log::ScopedCapture capture;
    assemble(engine, "q", ContextMode::full, c.window);
    const auto events = capture.sink().find("memgine.context", "query-adaptive layer budgets");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(*events[0].field("total_budget"), Json(c.total)) << c.window.value_or(0);
    EXPECT_EQ(events[0].fields.size(), 6u);
  }
}

// The fact ids listed under "## Current Facts", in order.
std::vector<std::string> listed(const std::string& text) {
  std::vector<std::string> ids;
  for (std::size_t at = text.find("- ["); at != std::string::npos; at = text.find("\n- [", at + 1)) {
    const std::size_t start = text.find('[', at) + 1;
    ids.push_back(text.substr(start, text.find(']', start) - start));
  }
  return ids;
}

TEST(AssembleContext, FactBudgetWalkFromTheBestEnd) {
  struct Case {
    std::string name;
    std::vector<std::size_t> tokens;  // facts in ascending order (oldest first in fast mode)
    double fact_share_of_4000;        // fact budget as tokens through fact_ratio
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"stop at the overflow", {5, 30, 10}, 20, {"f2"}},
      {"zero budget keeps the newest", {1, 1}, 0, {"f1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemgineConfig config = halyn_memgine::example_config();
    config.fact_ratio = c.fact_share_of_4000 / 4000.0;
    config.conversation_ratio = 0;
    MemoryEngine engine(config, nullptr);
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      engine.ingest_fact(fact("f" + std::to_string(i), "k" + std::to_string(i), std::string(c.tokens[i] * 4, 'a'),
                              static_cast<int>(i)));
    }
    EXPECT_EQ(listed(assemble(engine, "q", ContextMode::fast).text), c.expected);
  }
  // A structured estimate of 9 over the divisor 2.0 costs 4: two fit a
  // budget of 8, not one of 7.
  for (const auto& [budget, expected] : {std::pair<double, std::size_t>{8, 2}, {7, 1}}) {
    MemgineConfig config = halyn_memgine::example_config();
    config.fact_ratio = budget / 4000.0;
    MemoryEngine engine(config, nullptr);
    for (const char* id : {"s1", "s2"}) {
      const NodeIndex n = engine.ingest_fact(fact(id, id, "{\"a\": 1, \"bb\": 2, \"ccc\": 3, \"dddd\": 4}"));
      ASSERT_EQ(engine.graph().node(n)->content_type, halyn_memgine::graph::ContentType::structured);
      ASSERT_EQ(engine.graph().node(n)->token_estimate(), 9u);
    }
    EXPECT_EQ(listed(assemble(engine, "q", ContextMode::fast).text).size(), expected) << budget;
  }
}

TEST(AssembleContext, FiltersHideFacts) {
  struct Case {
    std::string name;
    std::string content;
    std::string scope;
    std::optional<std::string> tenant;
    std::optional<std::string> filter;
    bool constraint;
    std::string authority;
    std::string expected;  // the fact's line, "" when hidden
  };
  const Case cases[] = {
      {"restricted constraint", "[RESTRICTED: x] a", "global", {}, {}, true, "user", ""},
      {"restricted fact", "[RESTRICTED: x] a", "global", {}, {}, false, "user", ""},
      {"draft scope", "a", "DRAFT", {}, {}, false, "user", ""},
      {"tenant fact, no filter", "a", "global", "t", {}, false, "user", ""},
      {"tenant-less fact, filter", "a", "global", {}, "t", false, "user", ""},
      {"capital authority", "a", "global", {}, {}, false, "User", "- [f] [ext] k: a"},
      {"peer", "a", "global", "t", "t", false, "peer", "- [f] [usr] k: a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryEngine engine(halyn_memgine::example_config(), nullptr);
    FactInput f = fact("f", "k", c.content);
    f.scope = c.scope;
    f.is_constraint = c.constraint;
    f.authority = c.authority;
    engine.graph().node_mut(engine.ingest_fact(f))->tenant_id = c.tenant;
    ContextRequest request;
    request.query = "zz";
    request.tenant_filter = c.filter;
    const std::string text = run(engine.assemble_context(request)).text;
    EXPECT_EQ(text, c.expected.empty() ? "" : "## Current Facts\n" + c.expected);
  }
}

TEST(AssembleContext, SameContentSupersessionHasNoChangedFromNote) {
  MemoryEngine engine(halyn_memgine::example_config(), nullptr);
  engine.ingest_fact(fact("a", "k", "same"));
  FactInput again = fact("b", "j", "same", 1);
  again.supersedes = "a";
  engine.ingest_fact(again);
  EXPECT_EQ(assemble(engine, "zz").text,
            "## Current Facts\n- [b] [usr] j: same\n\n## Outdated\n\u26a0\ufe0f OUTDATED [a]: same \u2014 may no longer be "
            "accurate");
}

TEST(AssembleContext, OneRecalculateNoteUnderTheFirstOfTwoFacts) {
  MemoryEngine engine(halyn_memgine::example_config(), nullptr);
  engine.ingest_fact(fact("x", "x", "1"));
  engine.ingest_fact(fact("y", "y", "2"));
  FactInput sum = fact("sum", "sum", "3", 1);
  sum.depends_on = {"x", "y"};
  engine.graph().node_mut(engine.ingest_fact(sum))->kind = MemKind::derived;
  for (const char* old : {"x", "y"}) {
    FactInput f = fact(std::string(old) + "n", old, std::string(old) + " new", 2);
    f.supersedes = old;
    engine.ingest_fact(f);
  }
  const std::string text = assemble(engine, "zz", ContextMode::full).text;
  std::size_t notes = 0;
  for (std::size_t at = text.find("RECALCULATE [sum]"); at != std::string::npos; at = text.find("RECALCULATE [sum]", at + 1)) {
    ++notes;
  }
  EXPECT_EQ(notes, 1u);
  EXPECT_EQ(text.find("OUTDATED [sum]"), std::string::npos);
}

TEST(AssembleContext, EmptyEngineExpiredEnvironmentAndRepeatedCalls) {
  halyn_testing::ManualWallClock clock;
  clock.set(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'050)));
  MemoryEngine engine(halyn_memgine::example_config(), nullptr, clock);
  const AssembledContext empty = assemble(engine, "anything");
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.stable_prefix_len, 0u);

  MemNode expiring = layer_node(MemKind::environment, 4, "k", "v", 0);
  expiring.valid_until = at_second(50);
  engine.graph().insert(expiring);
  const NodeIndex a = engine.ingest_fact(fact("a", "k", "v"));
  EXPECT_EQ(run(engine.build_context("q")), "## Current Facts\n- [a] [usr] k: v");
  EXPECT_EQ(run(engine.build_context("q")), "## Current Facts\n- [a] [usr] k: v");
  EXPECT_TRUE(engine.was_surfaced(a));
  ContextRequest again;
  again.query = "q";
  again.exclude_surfaced = true;
  EXPECT_EQ(run(engine.assemble_context(again)).text, "");
}

TEST(AssembleContext, SpanRecordsTheFactsIncluded) {
  MemoryEngine engine(halyn_memgine::example_config(), nullptr);
  engine.ingest_fact(fact("a", "k", "v"));
  halyn_core::log::ScopedCapture capture;
  run(engine.build_context("q"));
  const auto spans = capture.sink().find_spans("halyn_memgine::engine", "memgine.build_context");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(*spans[0].field("facts_included"), Json(1));
  EXPECT_EQ(*spans[0].field("mode"), Json("Full"));
}

}  // namespace context_assembly_test
