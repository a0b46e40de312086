#include "halyn/external_agents/adapters.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agents_fixtures.hpp"
#include "halyn/external_agents/adapters/mini_swe_agent.hpp"

namespace adapters_test {

using namespace halyn_external_agents;

struct VersionCase {
  std::string text;
  std::optional<std::string> version;
};

TEST(VersionParsers, FirstVersionishToken) {
  const std::vector<VersionCase> cases = {
      {"2.0.14 (Claude Code)", "2.0.14"},
      {"codex-cli 0.46.0", "0.46.0"},
      {"gemini 0.9.0,", "0.9.0"},
      {"codex 1.2.3)", "1.2.3"},
      {"tool\u00a01.0-rc1!\n", "1.0-rc1"},
      {"beta-2.0", std::nullopt},
      {"no digits here", std::nullopt},
      {"", std::nullopt},
  };
  for (const VersionCase& c : cases) EXPECT_EQ(first_versionish_token(c.text), c.version) << c.text;
}

TEST(VersionParsers, MiniSweAgentTakesTheWordAfterVersion) {
  const std::vector<VersionCase> cases = {
      {"mini-swe-agent version 1.9.1", "1.9.1"},
      {"Version (2.0.0).", "2.0.0"},
      {"version beta", std::nullopt},
      {"VERSION 3", "3"},
      // The second word is taken as the value, and the scan goes on after it.
      {"version version 4", std::nullopt},
      {"version: 5", std::nullopt},
      {"usage\nversion", std::nullopt},
  };
  for (const VersionCase& c : cases) EXPECT_EQ(mini_swe_agent::parse_version(c.text), c.version) << c.text;
}

TEST(ProbeSetup, MiniSweAgentProbeShowsItsBannerAndUsesAConfigurationOfItsOwn) {
  halyn_testing::ScopedEnv silent("MSWEA_SILENT_STARTUP", "1");
  // A temporary directory of the test's own: the shared one may hold the
  // configuration of a probe that another run on this machine made.
  halyn_testing::ScratchDir temporary;
  halyn_testing::ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  halyn_core::ProcessSpec untouched;
  no_probe_setup(untouched);
  EXPECT_TRUE(halyn_core::child_environment(untouched.environment).contains("MSWEA_SILENT_STARTUP"));

  halyn_core::ProcessSpec command;
  mini_swe_agent::prepare_probe(command);
  auto child = halyn_core::child_environment(command.environment);
  EXPECT_FALSE(child.contains("MSWEA_SILENT_STARTUP"));
  const auto config = std::filesystem::temp_directory_path() / "halyn-mini-swe-agent-probe";
  EXPECT_EQ(child["MSWEA_GLOBAL_CONFIG_DIR"], config.string());
  EXPECT_FALSE(std::filesystem::exists(config));
}

TEST(AdapterTable, LookupByExactWireId) {
  ASSERT_NE(adapter_for("mini-swe-agent"), nullptr);
  EXPECT_EQ(adapter_for("mini-swe-agent")->binary, "mini-swe-agent");
  EXPECT_EQ(adapter_for("Codex"), nullptr);
  EXPECT_EQ(adapter_for("claude"), nullptr);
}

TEST(JsonTopLevelKeys, MemberNamesOfAnObjectOnly) {
  auto home = agents_fixtures::tree();
  struct Case {
    std::string content;  // "-": no file
    std::optional<std::vector<std::string>> keys;
  };
  const std::vector<Case> cases = {
      {"-", std::nullopt},
      {" {\"b\":1,\"a\":{\"z\":2},\"b\":3}\n", std::vector<std::string>{"a", "b"}},
      {"{}", std::vector<std::string>{}},
      {"[\"a\"]", std::nullopt},
      {"{\"a\":1} x", std::nullopt},
      {"", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const auto path = home.path() / ("f" + std::to_string(n++) + ".json");
    if (c.content != "-") agents_fixtures::write_file(path, c.content);
    EXPECT_EQ(json_top_level_keys(path), c.keys) << c.content;
  }
}

}  // namespace adapters_test
