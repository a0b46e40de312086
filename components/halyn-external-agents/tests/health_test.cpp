#include "halyn/external_agents/health.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "agents_fixtures.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/external_agents/adapters/claude_code.hpp"
#include "halyn/external_agents/adapters/codex.hpp"
#include "halyn/external_agents/adapters/gemini.hpp"
#include "halyn/external_agents/adapters/mini_swe_agent.hpp"
#include "halyn/external_agents/detection.hpp"

namespace health_test {

using namespace halyn_external_agents;
using namespace std::chrono_literals;
using agents_fixtures::FakeServices;
using agents_fixtures::run;
using halyn_core::ScriptedRun;
using halyn_core::json::Json;

const std::filesystem::path kBinary = "/opt/tools/status-tool";

struct StatusCase {
  const char* name;
  ScriptedRun answer;
  HealthStatus status;
  Json details;
  std::optional<std::string> reason;
};

ScriptedRun prints(std::string out, int code = 0, std::string err = "") {
  return ScriptedRun{.status = {.code = code}, .standard_output = std::move(out), .standard_error = std::move(err)};
}

void check(const AgentAdapter& adapter, const std::vector<std::string>& argv, const std::vector<StatusCase>& cases) {
  for (const StatusCase& c : cases) {
    FakeServices services;
    services.runner.script(c.answer);
    ExternalAgentHealth health = run(adapter.health_check(kBinary, services.probes()));
    EXPECT_EQ(health.id, as_wire(adapter.id));
    EXPECT_EQ(health.status, c.status) << c.name;
    EXPECT_TRUE(halyn_core::json::exactly_equal(health.details, c.details)) << c.name << ": " << health.details.dump();
    EXPECT_EQ(health.reason, c.reason) << c.name;
    EXPECT_EQ(health.checked_at, services.now());
    auto seen = services.runner.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].argv, argv);
    EXPECT_EQ(seen[0].program, kBinary);
  }
}

ScriptedRun delayed(ScriptedRun answer, std::chrono::nanoseconds delay) {
  answer.delay = delay;
  return answer;
}

ScriptedRun failing(halyn_core::ProcessErrc kind, int code) {
  return ScriptedRun{.error = halyn_core::make_error(kind, "x", "y").keep_errno(code)};
}

TEST(HealthChecks, ClaudeCodeAsksItsStatusCommand) {
  const std::string parse_error = halyn_core::json::parse("").error().message;
  check(kAdapters[0], {kBinary.string(), "auth", "status"},
        {
            {"logged in", prints(R"({"loggedIn":true,"x":1})"), HealthStatus::ready, Json{{"loggedIn", true}, {"x", 1}}, {}},
            {"logged out", prints(R"({"loggedIn":false})"), HealthStatus::not_configured, Json{{"loggedIn", false}},
             std::string(claude_code::kNotLoggedInReason)},
            {"a text true", prints(R"({"loggedIn":"true"})"), HealthStatus::not_configured, Json{{"loggedIn", "true"}},
             std::string(claude_code::kNotLoggedInReason)},
            {"nothing printed", prints("", 0, " e\n"), HealthStatus::unknown, Json::object(),
             "could not parse `claude auth status` output (" + parse_error + "); stderr:  e\n"},
            {"exit 1", prints("{}", 1, " boom\n"), HealthStatus::unknown, Json::object(),
             "`claude auth status` exited 1; stderr: boom"},
            {"killed", ScriptedRun{.status = {.code = -1, .signal = SIGKILL}}, HealthStatus::unknown, Json::object(),
             "`claude auth status` exited -1; stderr: "},
            {"cannot start", failing(halyn_core::ProcessErrc::program_not_runnable, ENOENT), HealthStatus::network_error,
             Json::object(), "status probe failed: spawn failed: No such file or directory"},
            {"wait failed", failing(halyn_core::ProcessErrc::wait_failed, ECHILD), HealthStatus::network_error,
             Json::object(), "status probe failed: wait failed: No child processes"},
        });
}

TEST(HealthChecks, CodexReadsItsLoginStatusText) {
  check(kAdapters[1], {kBinary.string(), "login", "status"},
        {
            {"ChatGPT", prints("Logged in using ChatGPT\n"), HealthStatus::ready,
             Json{{"method", "ChatGPT"}, {"raw", "Logged in using ChatGPT"}}, {}},
            {"API key", prints("", 0, "Logged in using an API key - sk-...\n"), HealthStatus::ready,
             Json{{"method", "API key"}, {"raw", "Logged in using an API key - sk-..."}}, {}},
            {"other method", prints("logged in\n"), HealthStatus::ready, Json{{"method", "Unknown"}, {"raw", "logged in"}},
             {}},
            {"not logged in", prints("Not logged in\n", 1), HealthStatus::not_configured, Json{{"raw", "Not logged in"}},
             std::string(codex::kNotLoggedInReason)},
            {"logged out, exit 0", prints("You are logged out"), HealthStatus::not_configured,
             Json{{"raw", "You are logged out"}}, std::string(codex::kNotLoggedInReason)},
            {"logged in, exit 3", prints("Logged in\n", 3), HealthStatus::unknown, Json::object(),
             "`codex login status` exited 3: Logged in"},
            {"unrelated", prints(" huh \n", 2, "what\n"), HealthStatus::unknown, Json::object(),
             "`codex login status` exited 2: huh\nwhat"},
            {"a hang past 5 s", delayed(prints("Logged in using ChatGPT"), 5100ms), HealthStatus::network_error,
             Json::object(), "status probe failed: timed out"},
            {"slow within 5 s", delayed(prints("Logged in using ChatGPT"), 4900ms), HealthStatus::ready,
             Json{{"method", "ChatGPT"}, {"raw", "Logged in using ChatGPT"}}, {}},
        });
}

TEST(HealthChecks, GeminiAndMiniSweAgentAreJudgedFromFiles) {
  agents_fixtures::CleanEnvironment clean;
  FakeServices services;
  auto check_of = [&](const AgentAdapter& adapter) { return run(adapter.health_check(kBinary, services.probes())); };
  ExternalAgentHealth gemini = check_of(kAdapters[2]);
  EXPECT_EQ(gemini.status, HealthStatus::unknown);
  EXPECT_EQ(gemini.reason, std::string(gemini::kNoHomeReason));
  ExternalAgentHealth mini = check_of(kAdapters[3]);
  EXPECT_EQ(mini.status, HealthStatus::unknown);
  EXPECT_EQ(mini.reason, std::string(mini_swe_agent::kNoHomeReason));

  auto home = agents_fixtures::tree();
  halyn_testing::ScopedEnv home_env("HOME", home.path().string());
  mini = check_of(kAdapters[3]);
  EXPECT_EQ(mini.status, HealthStatus::not_configured);
  EXPECT_EQ(mini.reason, std::string(mini_swe_agent::kNoKeyReason));

  agents_fixtures::write_file(home.path() / ".gemini" / "settings.json", R"({"apiKey":"d"})");
  halyn_testing::ScopedEnv key("ANTHROPIC_API_KEY", "d");
  gemini = check_of(kAdapters[2]);
  EXPECT_EQ(gemini.status, HealthStatus::ready);
  EXPECT_EQ(gemini.reason, std::string(gemini::kFileShapeReason));
  EXPECT_EQ(gemini.details, Json::object());
  mini = check_of(kAdapters[3]);
  EXPECT_EQ(mini.status, HealthStatus::ready);
  EXPECT_EQ(mini.reason, std::string(mini_swe_agent::kKeyFoundReason));
  const std::string env_file = (home.path() / "Library/Application Support/mini-swe-agent/.env").string();
  EXPECT_EQ(halyn_core::json::write(mini.details),
            R"({"global_env_file":)" + halyn_core::json::write(Json(env_file)) +
                R"(,"keys_from_environment":["ANTHROPIC_API_KEY"],"keys_in_global_env_file":[],"probe":)"
                R"x("file+environment (no upstream auth-status command exists)"})x");
  EXPECT_TRUE(services.runner.seen().empty());
}

ExternalAgentSpec detected(std::string id) {
  ExternalAgentSpec spec;
  spec.id = std::move(id);
  spec.binary_path = kBinary;
  return spec;
}

TEST(HealthCache, RecordsAreReusedForThirtySecondsUnlessForced) {
  FakeServices services;
  const std::vector<ExternalAgentSpec> specs = {detected("claude-code")};
  auto check = [&](bool force) { return run(check_all(specs, force, services.health())).at(0); };

  services.runner.script(prints(R"({"loggedIn":true})"));
  ExternalAgentHealth first = check(false);
  services.wall.advance(29s);
  EXPECT_EQ(write_health(check(false)), write_health(first));
  EXPECT_EQ(services.runner.seen().size(), 1u);

  services.runner.script(prints(R"({"loggedIn":false})"));
  ExternalAgentHealth forced = check(true);
  EXPECT_EQ(forced.status, HealthStatus::not_configured);
  EXPECT_EQ(services.runner.seen().size(), 2u);
  EXPECT_EQ(write_health(check(false)), write_health(forced));

  // A record from the future counts as new.
  services.wall.advance(-60s);
  EXPECT_EQ(write_health(check(false)), write_health(forced));
  EXPECT_EQ(services.runner.seen().size(), 2u);
}

TEST(HealthCache, AFailedProbeIsCachedLikeAnyOther) {
  FakeServices services;
  const std::vector<ExternalAgentSpec> specs = {detected("codex")};
  auto check = [&] { return run(check_all(specs, false, services.health())).at(0); };
  services.runner.script(delayed(prints(""), 10s));
  ExternalAgentHealth failed = check();
  ASSERT_EQ(failed.status, HealthStatus::network_error);
  services.wall.advance(29s);
  EXPECT_EQ(write_health(check()), write_health(failed));
  EXPECT_EQ(services.runner.seen().size(), 1u);
  services.wall.advance(1s);
  services.runner.script(prints("Logged in using ChatGPT"));
  EXPECT_EQ(check().status, HealthStatus::ready);
  EXPECT_EQ(services.runner.seen().size(), 2u);
}

TEST(HealthCache, UnusableAndUnknownSpecsAreNotProbed) {
  FakeServices services;
  ExternalAgentSpec unusable = detected("claude-code");
  unusable.execution = Unusable{.reason = "r", .checked_at = 3};
  unusable.health = ExternalAgentHealth{.id = "claude-code", .status = HealthStatus::not_executable, .reason = "r",
                                        .checked_at = 3};
  ExternalAgentSpec marked = detected("gemini");
  marked.health = ExternalAgentHealth{.id = "gemini", .status = HealthStatus::not_executable, .checked_at = 4};
  auto healths = run(check_all({unusable, detected("aider"), marked}, true, services.health()));
  ASSERT_EQ(healths.size(), 2u);
  EXPECT_EQ(write_health(healths[0]), write_health(*unusable.health));
  EXPECT_EQ(write_health(healths[1]), write_health(*marked.health));
  EXPECT_TRUE(services.runner.seen().empty());
  EXPECT_TRUE(run([&]() -> boost::asio::awaitable<bool> { co_return (*co_await services.cache.lock()).empty(); }()));

  EXPECT_EQ(run(check_one({detected("codex")}, "claude-code", false, services.health())), std::nullopt);
  EXPECT_EQ(run(check_one({detected("aider")}, "aider", false, services.health())), std::nullopt);
  auto one = run(check_one({unusable, detected("claude-code")}, "claude-code", false, services.health()));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, HealthStatus::not_executable);
}

TEST(HealthChecks, DetectWithHealthLeavesUnusableSpecsTheirOwnRecord) {
  agents_fixtures::CleanEnvironment clean;
  auto root = agents_fixtures::tree();
  const auto codex = agents_fixtures::executable(root.path() / "bin" / "codex");
  halyn_testing::ScopedEnv path("PATH", (root.path() / "bin").string());
  halyn_testing::ScopedEnv home("HOME", root.path().string());
  halyn_testing::ScopedEnv pin("HALYN_CLAUDE_CODE_BIN", "/nonexistent");
  FakeServices services;
  services.runner.script(prints("codex-cli 0.46.0"));
  services.runner.script(prints("Logged in using ChatGPT"));
  auto specs = run(detect_with_health(true, services.health()));
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].id, "claude-code");
  ASSERT_TRUE(specs[0].health);
  EXPECT_EQ(specs[0].health->status, HealthStatus::not_executable);
  EXPECT_EQ(specs[1].id, "codex");
  ASSERT_TRUE(specs[1].health);
  EXPECT_EQ(specs[1].health->status, HealthStatus::ready);
  EXPECT_EQ(specs[1].health->details["method"], "ChatGPT");
  EXPECT_EQ(services.runner.seen().size(), 2u);
}

}  // namespace health_test
