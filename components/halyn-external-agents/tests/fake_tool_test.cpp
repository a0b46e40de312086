// Detection and health against real children: the coding-agent stand-in of
// tests/support/fake_coding_agent.py, launched from a directory of the build
// tree. Two rows wait out the real limits (2 s for a version probe, 5 s for a
// status command) on a tool that hangs; every other limit is tested on the
// manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agents_fixtures.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/external_agents/detection.hpp"
#include "halyn/external_agents/health.hpp"
#include "halyn/testing/fake_coding_agent.hpp"

namespace fake_tool_test {

using namespace halyn_external_agents;
using agents_fixtures::run;
using halyn_core::json::Json;

// A tree with the four launchers in bin/, the fake's script and its record.
class FakeTools {
 public:
  FakeTools()
      : root_(agents_fixtures::tree()),
        path_("PATH", (root_.path() / "bin").string()),
        home_("HOME", root_.path().string()),
        script_("FAKE_AGENT_SCRIPT", (root_.path() / "script.json").string()) {
    for (const char* tool : {"claude", "codex", "gemini", "mini-swe-agent"}) {
      halyn_testing::write_fake_coding_agent(root_.path() / "bin", tool);
    }
  }

  void script(const Json& script) const { std::ofstream(root_.path() / "script.json") << script.dump(); }
  std::filesystem::path bin(const char* tool) const { return root_.path() / "bin" / tool; }
  std::string counted(const char* name) const {
    std::ifstream in(root_.path() / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string counter(const char* name) const { return (root_.path() / name).string(); }

 private:
  agents_fixtures::CleanEnvironment clean_;
  halyn_testing::ScratchDir root_;
  halyn_testing::ScopedEnv path_;
  halyn_testing::ScopedEnv home_;
  halyn_testing::ScopedEnv script_;
};

// Rows whose children must answer lift the limits far past any start on a
// loaded machine; the rows of a hang keep the tools' own limits and look
// only at the hanging tool.
ProbeServices patient() {
  return ProbeServices{.version_probe_limit = std::chrono::minutes(2), .status_probe_limit = std::chrono::minutes(2)};
}

TEST(FakeTools, FourToolsAreDetectedWithTheirVersionsAndAKilledOneIsUnusable) {
  FakeTools tools;
  tools.script(Json{{"claude", {{"version", "2.0.14 (Claude Code)"}}},
                    {"codex", {{"version", "codex-cli 0.46.0"}}},
                    {"gemini", {{"commands", {{"--version", {{"stdout", "0.9.0\n"}, {"kill9", true}}}}}}},
                    {"mini-swe-agent", {{"version", "mini-swe-agent version 1.9.1"}}}});
  auto specs = run(detect(patient()));
  ASSERT_EQ(specs.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"claude-code", "2.0.14"}, {"codex", "0.46.0"}, {"mini-swe-agent", "1.9.1"}};
  for (const auto& [id, version] : expected) {
    auto spec = std::ranges::find(specs, id, &ExternalAgentSpec::id);
    ASSERT_NE(spec, specs.end()) << id;
    EXPECT_EQ(spec->version, version) << id;
    EXPECT_TRUE(std::holds_alternative<Runnable>(spec->execution)) << id;
  }
  EXPECT_EQ(specs[2].id, "gemini");
  ASSERT_TRUE(std::holds_alternative<Unusable>(specs[2].execution));
  EXPECT_TRUE(std::get<Unusable>(specs[2].execution).reason.starts_with("killed by signal 9 \u2014"));
  EXPECT_TRUE(std::get<Unusable>(specs[2].execution).reason.ends_with(" at " + tools.bin("gemini").string()));
}

TEST(FakeTools, AHangingVersionProbeIsStoppedAtTwoSeconds) {
  FakeTools tools;
  tools.script(Json{{"codex", {{"commands", {{"--version", {{"stdout", "codex 1.0\n"}, {"sleep", 600}}}}}}}});
  auto specs = run(detect());
  ASSERT_EQ(specs.size(), 4u);
  EXPECT_EQ(specs[1].id, "codex");
  EXPECT_TRUE(std::holds_alternative<Runnable>(specs[1].execution));
  EXPECT_EQ(specs[1].version, std::nullopt);
}

TEST(FakeTools, StatusCommandsAnswerAndAreCached) {
  FakeTools tools;
  tools.script(Json{
      {"claude", {{"commands", {{"auth status", {{"stdout", R"({"loggedIn":true})"}}}}}, {"counter", tools.counter("claude.count")}}}});
  std::vector<ExternalAgentSpec> specs(1);
  specs[0].id = "claude-code";
  specs[0].binary_path = tools.bin("claude");
  HealthCache cache;
  HealthServices services{.probes = patient(), .cache = &cache};
  auto healths = run(check_all(specs, false, services));
  ASSERT_EQ(healths.size(), 1u);
  EXPECT_EQ(healths[0].status, HealthStatus::ready);
  auto again = run(check_one(specs, "claude-code", false, services));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, HealthStatus::ready);
  EXPECT_EQ(tools.counted("claude.count"), "1");
}

TEST(FakeTools, AHangingStatusCommandIsStoppedAtFiveSeconds) {
  FakeTools tools;
  tools.script(Json{{"codex", {{"commands", {{"login status", {{"stdout", "Logged in"}, {"sleep", 600}}}}}}}});
  std::vector<ExternalAgentSpec> specs(1);
  specs[0].id = "codex";
  specs[0].binary_path = tools.bin("codex");
  HealthCache cache;
  auto healths = run(check_all(specs, false, HealthServices{.cache = &cache}));
  ASSERT_EQ(healths.size(), 1u);
  EXPECT_EQ(healths[0].status, HealthStatus::network_error);
  EXPECT_EQ(healths[0].reason, "status probe failed: timed out");
}

}  // namespace fake_tool_test
