#include <gtest/gtest.h>

#include "engine_fixtures.hpp"

namespace conversation_test {

using namespace engine_fixtures;

// An engine holding `turns` as user turns, one second apart, oldest first.
std::unique_ptr<MemoryEngine> with_turns(const std::vector<std::string>& turns, std::string role = "user") {
  auto engine = std::make_unique<MemoryEngine>(halyn_memgine::example_config(), nullptr);
  int second = 0;
  for (const auto& text : turns) engine->graph().insert(turn(role, text, ++second));
  return engine;
}

TEST(FilterConversation, InterruptionEndStaysScopeEndGoes) {
  struct Case {
    std::vector<std::string> turns;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {{"hold on", "x", "ok back to it", "y"}, {"ok back to it", "y"}},
      {{"[scope: what if]", "x", "that's enough", "y"}, {"y"}},
      {{"hold on, [scope: a]", "x", "resume", "y"}, {"resume", "y"}},
      {{"a", "[Scope: b", "x", "real commitments", "y"}, {"a", "y"}},
      {{"[\u017fcope: x", "z"}, {"z"}},
  };
  for (const auto& c : cases) {
    auto engine = with_turns(c.turns);
    std::vector<std::string> kept;
    for (const auto& ref : halyn_memgine::filter_conversation(engine->conversation_turns().turns)) {
      kept.push_back(ref.node->content);
    }
    EXPECT_EQ(kept, c.kept) << c.turns[0];
  }
}

TEST(RecentContext, BudgetsTurnsThenSummaries) {
  {
    auto engine = with_turns({"tiny", std::string(400, 'n')});
    EXPECT_FALSE(engine->recent_context_section(10));
  }
  {
    auto engine = with_turns({"abcd"});  // one token
    int second = 10;
    for (std::size_t tokens : {5u, 50u, 5u}) {
      engine->graph().insert(layer_node(MemKind::summary, 3, "summary", std::string(tokens * 4, 's'), second++));
    }
    EXPECT_EQ(engine->recent_context_section(21),
              "## Recent Context\n### Earlier (summarized)\n" + std::string(20, 's') + "\n\n### Recent\nabcd");
  }
}

TEST(KnownUnknowns, QuestionsWithQuestionWordsOrUncertainty) {
  auto engine = with_turns({"Should we use Postgres?", " Not sure about the deadline ", "Not sure about the deadline",
                            "Anyhow, fine?", "hold on, what is tbd?"});
  engine->graph().insert(turn("assistant", "I don't know", 99));
  EXPECT_EQ(engine->known_unknowns_section(),
            "## Known Unknowns\n- Not sure about the deadline\n- Anyhow, fine?\n- hold on, what is tbd?");
  EXPECT_FALSE(with_turns({})->known_unknowns_section());
}

}  // namespace conversation_test
