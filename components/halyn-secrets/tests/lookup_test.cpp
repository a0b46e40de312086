// The lookup order of named credentials: environment, env file, store; the
// supervised agent's broker; the names the daemon keeps to itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/secrets/lookup.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace lookup_test {

using halyn_core::json::Json;
using halyn_testing::ScopedEnv;

constexpr std::string_view kTarget = "halyn_secrets::lookup";

// A private state root, no agent identity, and the fake keychain tool as the
// process-wide store (a checking build honours it).
struct Fixture {
  halyn_testing::ScratchDir home;
  ScopedEnv halyn_home{"HALYN_HOME", home.path().string()};
  ScopedEnv agent_id{"HALYN_AGENT_ID", nullptr};
  ScopedEnv agent_token{"HALYN_AGENT_TOKEN", nullptr};
  ScopedEnv auth_token{"HALYN_AUTH_TOKEN", nullptr};
  ScopedEnv no_warning{"HALYN_NO_VERSION_WARNING", "1"};
  halyn_testing::FakeSecurityTool tool;
  ScopedEnv tool_path{"HALYN_TEST_SECURITY_TOOL", tool.wrapper().string()};
  ScopedEnv keychain_status{"HALYN_TEST_KEYCHAIN_STATUS", nullptr};

  void env_file(const std::string& text) const { std::ofstream(home.path() / "env") << text; }
  void store(const Json& items) const { tool.store(items.dump()); }
};

std::optional<std::string> lookup(std::string_view name) {
  auto value = halyn_secrets::resolve_env_or_keychain(name);
  if (!value) return std::nullopt;
  return value->reveal();
}

#define REQUIRE_CHECKING_BUILD()                                                   \
  do {                                                                             \
    if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain"; \
  } while (false)

#if defined(HALYN_CHECKING_BUILD)
constexpr bool kCheckingBuild = true;
#else
constexpr bool kCheckingBuild = false;
#endif

TEST(LookupOrder, EnvironmentThenEnvFileThenStore) {
  REQUIRE_CHECKING_BUILD();
  struct Case {
    std::string name;
    std::optional<std::string> environment;
    std::optional<std::string> env_file;
    std::optional<std::string> agent_id;
    std::optional<std::string> agent_token;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"environment wins", "from-env", "K=from-file", {}, {}, "from-env"},
      {"environment is not trimmed", " e ", "K=from-file", {}, {}, " e "},
      {"an empty variable falls through", "", "K=from-file", {}, {}, "from-file"},
      {"an empty file value falls through", {}, "K=", {}, {}, "from-store"},
      {"no file entry falls through", {}, "OTHER=x", {}, {}, "from-store"},
      {"a broken line falls through", {}, "BROKEN\nK=from-file", {}, {}, "from-store"},
      {"no file", {}, {}, {}, {}, "from-store"},
      {"an agent id with a blank token is no agent", {}, "K=from-file", "agent-1", " \t", "from-file"},
      {"an agent token without an id is no agent", {}, {}, "", "token", "from-store"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.store(Json{{"halyn\nK", "from-store"}});
    if (c.env_file) f.env_file(*c.env_file);
    ScopedEnv variable("K", c.environment);
    ScopedEnv id("HALYN_AGENT_ID", c.agent_id);
    ScopedEnv token("HALYN_AGENT_TOKEN", c.agent_token);
    EXPECT_EQ(lookup("K"), c.expected) << c.name;
  }
}

TEST(LookupOrder, NothingConfiguredIsAbsentAndAFailingStoreIsLogged) {
  REQUIRE_CHECKING_BUILD();
  Fixture f;
  halyn_core::log::ScopedCapture capture;
  EXPECT_EQ(lookup("K"), std::nullopt);
  EXPECT_TRUE(capture.sink().events().empty());

  f.tool.script(R"([{"exit": 1, "stderr": "boom"}])");
  EXPECT_EQ(lookup("K"), std::nullopt);
  auto warnings = capture.sink().find(kTarget, "keychain lookup failed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("env_var"), "K");
  EXPECT_EQ(*warnings[0].field("error"),
            "secret store error: /usr/bin/security find-generic-password failed: code=1 boom");
}

TEST(LookupOrder, DaemonPrivateNames) {
  struct Case {
    std::string service;
    std::string key;
    bool private_name;
  };
  const Case cases[] = {
      {"halyn", "OSTREL_TOKENS_abc", true},
      {"halyn", "OSTREL_TOKENS_", true},
      {"halyn", "OSTREL_ACCESS_TOKEN#chunk0", true},
      {"halyn", "OSTREL_AUTH_STATE_V2#chunk", true},
      {"halyn", "OPENROUTER_OAUTH_API_KEY", true},
      {"halyn", "OSTREL_API_BASE", true},
      {"halyn", "OSTREL_ACCESS_TOKEN_EXPIRES_AT", true},
      {"halyn", "OSTREL_ACCESS_TOKENS", false},
      {"halyn", "OSTREL_ACCESS_TOKEN#chun", false},
      {"halyn", "ostrel_access_token", false},
      {"halyn", "OPENAI_API_KEY", false},
      {"other", "OSTREL_ACCESS_TOKEN", false},
      {"Halyn", "OSTREL_ACCESS_TOKEN", false},
      {"", "OSTREL_TOKENS_abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(halyn_secrets::is_daemon_private_secret(c.service, c.key), c.private_name) << c.service << "/" << c.key;
  }
}

TEST(LookupOrder, DaemonOwnedCredentialsAreNeverLookedUpByName) {
  REQUIRE_CHECKING_BUILD();
  Fixture f;
  f.store(Json{{"halyn\nOSTREL_AUTH_STATE_V2", "{\"refresh_token\":\"r\"}"}, {"halyn\nHALYN_OPENAI_CODEX_OAUTH", "c"}});
  halyn_core::log::ScopedCapture capture;
  for (std::string_view name : {"OSTREL_AUTH_STATE_V2", "HALYN_OPENAI_CODEX_OAUTH"}) {
    EXPECT_EQ(lookup(name), std::nullopt) << name;
  }
  EXPECT_TRUE(f.tool.log().empty());
  auto refusals = capture.sink().find(kTarget, "refusing by-name lookup of a daemon-owned credential");
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(*refusals[0].field("env_var"), "OSTREL_AUTH_STATE_V2");
  EXPECT_EQ(*refusals[1].field("env_var"), "HALYN_OPENAI_CODEX_OAUTH");
}

// The supervised agent's broker lives for the rest of its process: each of
// these tests runs again in a fresh process of this binary, and only there.
bool in_own_process() {
  if (std::getenv("LOOKUP_TEST_OWN_PROCESS")) return true;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("LOOKUP_TEST_OWN_PROCESS", "1", 1);
    ::execl("/proc/self/exe", "lookup_test", filter.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed in its own process: " << status;
  return false;
}

TEST(SupervisedAgent, WithoutADaemonGetsNothingAndNeverTheKeychain) {
  REQUIRE_CHECKING_BUILD();
  if (!in_own_process()) return;
  Fixture f;
  f.store(Json{{"halyn\nK", "from-store"}});
  f.env_file("K=from-file");
  ScopedEnv id("HALYN_AGENT_ID", "agent-1");
  ScopedEnv token("HALYN_AGENT_TOKEN", "agent-token");
  ScopedEnv url("HALYN_DAEMON_URL", "ws://127.0.0.1:" + std::to_string(halyn_testing::closed_port()));
  EXPECT_TRUE(halyn_secrets::supervised_agent_credentials_present());
  halyn_core::log::ScopedCapture capture;
  EXPECT_EQ(lookup("K"), std::nullopt);
  EXPECT_TRUE(f.tool.log().empty());
  auto warnings = capture.sink().find(kTarget, "daemon secret broker unavailable; refusing child-local credential read");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("env_var"), "K");
  {
    ScopedEnv variable("K", "from-env");
    EXPECT_EQ(lookup("K"), "from-env");
  }
}

TEST(SupervisedAgent, AsksTheDaemonBrokerForEveryLookup) {
  REQUIRE_CHECKING_BUILD();
  if (!in_own_process()) return;
  Fixture f;
  f.store(Json{{"halyn\nK", "from-store"}});
  halyn_testing::TestDaemon daemon(halyn_testing::DaemonOptions{
      .config = {{"secrets", {{"halyn", {{"PRESENT", "from-daemon"}}}}}},
      .script = {{"secret.get", Json::array({Json::object(), Json::object(),
                                             {{"error", {{"code", -32000}, {"message", "not for you"}}}}})}}});
  ScopedEnv id("HALYN_AGENT_ID", "agent-1");
  ScopedEnv token("HALYN_AGENT_TOKEN", "agent-token");
  ScopedEnv url("HALYN_DAEMON_URL", daemon.url());
  halyn_core::log::ScopedCapture capture;

  EXPECT_EQ(lookup("PRESENT"), "from-daemon");
  EXPECT_EQ(lookup("MISSING"), std::nullopt);
  EXPECT_EQ(lookup("REFUSED"), std::nullopt);
  EXPECT_EQ(lookup("OSTREL_AUTH_STATE_V2"), std::nullopt);  // never asked
  EXPECT_TRUE(f.tool.log().empty());

  std::vector<Json> asked;
  for (const auto& text : daemon.received_texts(std::nullopt, 5)) {
    Json frame = Json::parse(text);
    if (frame.value("method", "") == "session.auth") {
      EXPECT_EQ(frame["params"].value("agent_id", ""), "agent-1");
    }
    if (frame.value("method", "") == "secret.get") asked.push_back(frame["params"]);
  }
  const std::vector<Json> expected = {
      Json{{"key", "PRESENT"}, {"operator_broker", false}},
      Json{{"key", "MISSING"}, {"operator_broker", false}},
      Json{{"key", "REFUSED"}, {"operator_broker", false}},
  };
  EXPECT_EQ(asked, expected);
  EXPECT_TRUE(capture.sink().find(kTarget, "daemon secret broker unavailable; refusing child-local credential read").empty());
  auto refused = capture.sink().find(kTarget, "daemon secret broker refused credential read");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(*refused[0].field("env_var"), "REFUSED");
  EXPECT_EQ(*refused[0].field("error"), "not for you");
}

}  // namespace lookup_test
