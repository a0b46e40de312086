// The invocation chain: how it is read from the environment, handed to a
// child, and when a spawn is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "halyn/external_agents/recursion.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace recursion_test {

using namespace halyn_external_agents;
using halyn_testing::ScopedEnv;

TEST(Ancestry, IsTrimmedLowerCasedAndKeepsOrder) {
  EXPECT_EQ(parse_ancestry(" Claude-Code , ,CODEX,"), (std::vector<std::string>{"claude-code", "codex"}));
  EXPECT_EQ(parse_ancestry("a,,a"), (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(parse_ancestry("").empty());

  ScopedEnv unset("HALYN_INVOKED_BY", nullptr);
  EXPECT_TRUE(ancestry().empty());
  EXPECT_EQ(child_ancestry("codex"), "codex");
  {
    ScopedEnv chain("HALYN_INVOKED_BY", " Claude-Code , ,CODEX,");
    EXPECT_EQ(child_ancestry(" Gemini "), "claude-code,codex,gemini");
    EXPECT_EQ(child_ancestry(" "), "claude-code,codex,");
  }
  ScopedEnv not_text("HALYN_INVOKED_BY", "codex,\xff");
  EXPECT_TRUE(ancestry().empty());
}

TEST(StampChild, SetsOnlyTheChain) {
  ScopedEnv chain("HALYN_INVOKED_BY", "codex");
  halyn_core::ProcessSpec command;
  command.environment.set["KEEP"] = "1";
  command.environment.remove = {"HALYN_INVOKED_BY", "DROP"};
  stamp_child(command, "gemini");
  EXPECT_EQ(command.environment.set.at("HALYN_INVOKED_BY"), "codex,gemini");
  EXPECT_EQ(command.environment.set.at("KEEP"), "1");
  EXPECT_EQ(command.environment.remove, std::vector<std::string>{"DROP"});
  EXPECT_EQ(halyn_core::child_environment(command.environment).at("HALYN_INVOKED_BY"), "codex,gemini");
}

TEST(MaxChain, ReadsAPlainUnsignedDecimalElseThree) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t limit;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 3}, {"", 3},    {"abc", 3},    {"-1", 3},       {"+", 3}, {"1.5", 3},
      {"1234567890123456789012345", 3}, {" +5 ", 5}, {"0", 0}, {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 3},
  };
  for (const Case& c : cases) {
    ScopedEnv limit("HALYN_AGENT_MAX_CHAIN", c.value);
    EXPECT_EQ(max_chain(), c.limit) << c.value.value_or("<unset>");
  }
}

TEST(SpawnBlockReason, RefusesLoopsBeforeDepth) {
  struct Case {
    const char* chain;
    const char* limit;
    const char* agent;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, "codex", std::nullopt},
      {" Claude-Code , ,CODEX,", nullptr, "Codex ",
       "refusing to spawn `Codex `: it is already in this invocation chain (claude-code \u2192 codex). Spawning it "
       "again would loop HALYN and the agent into each other. If this chain is intentional, clear or edit "
       "$HALYN_INVOKED_BY."},
      {"codex", nullptr, "CODEX",
       "refusing to spawn `CODEX`: it is already in this invocation chain (codex). Spawning it again would loop "
       "HALYN and the agent into each other. If this chain is intentional, clear or edit $HALYN_INVOKED_BY."},
      {"claude-code,codex,gemini", nullptr, "mini-swe-agent",
       "refusing to spawn `mini-swe-agent`: invocation chain is already 3 deep (claude-code \u2192 codex \u2192 "
       "gemini), at the limit of 3. Raise $HALYN_AGENT_MAX_CHAIN if this depth is intended."},
      {"claude-code,codex,gemini", "4", "mini-swe-agent", std::nullopt},
      {"claude-code,codex,gemini", "4", "codex",
       "refusing to spawn `codex`: it is already in this invocation chain (claude-code \u2192 codex \u2192 gemini). "
       "Spawning it again would loop HALYN and the agent into each other. If this chain is intentional, clear or "
       "edit $HALYN_INVOKED_BY."},
      {nullptr, "0", "gemini",
       "refusing to spawn `gemini`: invocation chain is already 0 deep (), at the limit of 0. Raise "
       "$HALYN_AGENT_MAX_CHAIN if this depth is intended."},
  };
  for (const Case& c : cases) {
    ScopedEnv chain("HALYN_INVOKED_BY", c.chain);
    ScopedEnv limit("HALYN_AGENT_MAX_CHAIN", c.limit);
    EXPECT_EQ(spawn_block_reason(c.agent), c.reason) << c.agent;
  }
}

}  // namespace recursion_test
