#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "halyn/core/log.hpp"
#include "halyn/core/process.hpp"
#include "halyn/registry/managed_agents/pid_files.hpp"
#include "halyn/registry/managed_agents/supervision_loop.hpp"
#include "supervision_fixtures.hpp"

namespace supervision_loop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace halyn_registry::managed_agents;
using halyn_core::log::ScopedCapture;
using halyn_testing::read_file;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;
using supervision_fixtures::SupervisionTest;

constexpr std::string_view kTarget = "halyn_registry::supervisor";

TEST(RestartBackoff, DoublesFromItsBaseUpToTheCapWithAJitterBelowAnEighth) {
  const halyn_testing::ManualWallClock on_the_second;
  const struct {
    std::uint64_t base;
    std::uint32_t n;
    std::chrono::seconds delay;
  } cases[] = {
      {5, 1, 5s},   {5, 2, 10s},  {5, 3, 20s},  {5, 4, 40s},         {5, 5, 60s},
      {5, 6, 60s},  {0, 1, 1s},   {0, 0, 1s},   {1, 7, 60s},         {100, 1, 60s},
      {100, 9, 60s}, {0, 4294967295U, 60s}, {UINT64_MAX, 17, 60s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restart_backoff(c.base, c.n, on_the_second), c.delay) << c.base << " " << c.n;
  }
  // 999,999,999 ns past the second: the jitter is that modulo delay x 125 ms.
  halyn_testing::ManualWallClock late(halyn_testing::ManualWallClock::time_point(1'767'225'600s + 999'999'999ns));
  EXPECT_EQ(restart_backoff(0, 1, late), 1s + std::chrono::milliseconds(999'999'999 % 125));
  EXPECT_EQ(restart_backoff(100, 3, late), 60s + std::chrono::milliseconds(999'999'999 % 7'500));
  halyn_testing::ManualWallClock before_epoch(halyn_testing::ManualWallClock::time_point(-5s));
  EXPECT_EQ(restart_backoff(5, 1, before_epoch), 5s);
}

class PidFiles : public ::testing::Test {
 protected:
  fs::path run() const { return home.path() / "run"; }
  void put(const std::string& name, const std::string& content) {
    fs::create_directories(run());
    write_file(run() / name, content);
  }
  // A pid no process has: a child that was reaped.
  static std::int32_t dead_pid() {
    halyn_core::ChildProcess child = halyn_core::ChildProcess::start(halyn_core::ChildSpec{.argv = {"true"}}).value();
    (void)halyn_core::block_on(child.wait());
    return child.pid();
  }

  ScratchDir home;
  halyn_testing::ScopedEnv halyn_home{"HALYN_HOME", home.path().string().c_str()};
  ScopedCapture capture;
};

TEST_F(PidFiles, TheSupervisorsLiveFileIsFoundBeforeTheAgentsOwn) {
  const std::string own = std::to_string(::getpid());
  put("a.supervisor.pid", " " + own + "\n");
  put("a.pid", "garbage");
  const auto found = external_agent_pid("a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, run() / "a.supervisor.pid");
  EXPECT_EQ(found->second, ::getpid());
  EXPECT_TRUE(capture.sink().events().empty());
  EXPECT_FALSE(external_agent_pid("absent"));
  EXPECT_TRUE(capture.sink().events().empty());
}

TEST_F(PidFiles, StaleAndUnparseableSupervisorFilesAreReapedAndTheAgentsOwnKept) {
  put("a.supervisor.pid", "abc");
  put("a.pid", std::to_string(dead_pid()));
  EXPECT_FALSE(external_agent_pid("a"));
  const auto unparseable = capture.sink().find(kTarget, "agent pid file content unparseable");
  ASSERT_EQ(unparseable.size(), 1U);
  EXPECT_EQ(*unparseable[0].field("reaped"), true);
  EXPECT_EQ(*unparseable[0].field("content"), "abc");
  EXPECT_FALSE(fs::exists(run() / "a.supervisor.pid"));
  const auto stale = capture.sink().find(kTarget, "stale agent pid file (process gone)");
  ASSERT_EQ(stale.size(), 1U);
  EXPECT_EQ(*stale[0].field("reaped"), false);
  EXPECT_EQ(stale[0].level, halyn_core::log::Level::info);
  EXPECT_TRUE(fs::exists(run() / "a.pid"));
}

// What a pid file's content reads as: our own (live) pid, a pid that is
// stale, or unparseable. 0 and negatives would make signal 0 probe a whole
// group or every process, so they count as unparseable.
TEST_F(PidFiles, ContentParsesAsAPositiveSigned32BitPid) {
  const std::string own = std::to_string(::getpid());
  enum class Read { live, stale, unparseable };
  const struct {
    std::string content;
    Read read;
  } cases[] = {
      {"+" + own, Read::live},  {"\t" + own + " \n", Read::live}, {"2147483647", Read::stale},
      {"", Read::unparseable},  {"  \n", Read::unparseable},      {"+", Read::unparseable},
      {"2147483648", Read::unparseable}, {"0", Read::unparseable}, {"-1", Read::unparseable},
      {"-" + own, Read::unparseable},    {own + "x", Read::unparseable}, {"1 2", Read::unparseable},
  };
  for (const auto& c : cases) {
    capture.sink().clear();
    put("x.pid", c.content);
    const auto pid = read_live_pid("x", run() / "x.pid", false);
    EXPECT_EQ(pid.has_value(), c.read == Read::live) << c.content;
    EXPECT_EQ(capture.sink().find(kTarget, "agent pid file content unparseable").size(),
              c.read == Read::unparseable ? 1U : 0U)
        << c.content;
    EXPECT_EQ(capture.sink().find(kTarget, "stale agent pid file (process gone)").size(), c.read == Read::stale ? 1U : 0U)
        << c.content;
    EXPECT_TRUE(fs::exists(run() / "x.pid"));
  }
}

TEST_F(PidFiles, WritingAndClearingTouchOnlyTheFileOfThisChild) {
  write_supervisor_pid_file("a", 10);
  EXPECT_EQ(read_file(run() / "a.supervisor.pid"), "10");
  clear_supervisor_pid_file("a", 11);
  EXPECT_TRUE(fs::exists(run() / "a.supervisor.pid"));
  put("a.supervisor.pid", "10\n");
  clear_supervisor_pid_file("a", 10);
  EXPECT_FALSE(fs::exists(run() / "a.supervisor.pid"));
  put("a.supervisor.pid", "11");
  clear_supervisor_pid_file("a", 10);
  EXPECT_EQ(read_file(run() / "a.supervisor.pid"), "11");
  EXPECT_TRUE(capture.sink().events().empty());
}

TEST_F(PidFiles, APlainFileNamedRunDegradesTheGuardWithWarnings) {
  write_file(run(), "");
  write_supervisor_pid_file("a", 10);
  const auto degraded =
      capture.sink().find(kTarget, "could not create pid-file directory; double-spawn guard degraded for this agent");
  ASSERT_EQ(degraded.size(), 1U);
  EXPECT_EQ(*degraded[0].field("path"), run().string());
  EXPECT_FALSE(external_agent_pid("a"));
  EXPECT_EQ(capture.sink().find(kTarget, "reading agent pid file failed; assuming no external instance").size(), 2U);
}

TEST_F(SupervisionTest, TheChildsEnvironmentCarriesOnlyItsOwnCredentials) {
  halyn_testing::ScopedEnv host_token("HALYN_AGENT_TOKEN", "host agent token");
  halyn_testing::ScopedEnv host_auth("HALYN_AUTH_TOKEN", "host credential");
  halyn_testing::ScopedEnv host_context("HALYN_WORK_CONTEXT", "host context");
  const halyn_context::WorkContext context{.api_base = "https://api.example.com", .account_id = "acct"};
  using Env = std::map<std::string, std::string>;
  const struct {
    const char* what;
    std::string token;
    Env env;
    std::optional<halyn_context::WorkContext> work_context;
    // Variable -> value, none for absent.
    std::map<std::string, std::optional<std::string>> expected;
  } cases[] = {
      {"no token", "", {}, {},
       {{"HALYN_AGENT_TOKEN", std::nullopt}, {"HALYN_AUTH_TOKEN", std::nullopt}, {"HALYN_AGENT_ID", "agent"},
        {"HALYN_WORK_CONTEXT", std::nullopt}}},
      {"its token", "t", {}, {}, {{"HALYN_AGENT_TOKEN", "t"}, {"HALYN_AUTH_TOKEN", std::nullopt}}},
      {"an id set by the agent's env", "t", {{"HALYN_AGENT_ID", "x"}}, {}, {{"HALYN_AGENT_ID", "x"}}},
      {"a context set by the agent's env", "t", {{"HALYN_WORK_CONTEXT", "forged"}}, {}, {{"HALYN_WORK_CONTEXT", std::nullopt}}},
      {"a context", "t", {}, context,
       {{"HALYN_WORK_CONTEXT", R"({"api_base":"https://api.example.com","account_id":"acct"})"}}},
      {"a credential on purpose", "", {{"HALYN_AUTH_TOKEN", "s"}}, {},
       {{"HALYN_AUTH_TOKEN", "s"}, {"HALYN_AGENT_TOKEN", std::nullopt}}},
  };
  // The legacy list is the one way to a stored spec without a token.
  Manifest legacy;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    AgentSpec agent = spec("agent" + std::to_string(i), {"env", (home.path() / ("env" + std::to_string(i))).string()});
    agent.token = cases[i].token;
    agent.env = cases[i].env;
    agent.work_context = cases[i].work_context;
    agent.restart = RestartPolicy::never;
    legacy.agents.push_back(agent);
  }
  ASSERT_TRUE(write_json_atomic(home.path() / "agents.json", legacy));
  open();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string id = "agent" + std::to_string(i);
    start(id);
    const auto env = nlohmann::json::parse(published(home.path() / ("env" + std::to_string(i))));
    for (const auto& [name, value] : c.expected) {
      const std::string want = name == "HALYN_AGENT_ID" && value == "agent" ? id : value.value_or("");
      EXPECT_EQ(env.contains(name), value.has_value()) << c.what << ": " << name;
      if (value && env.contains(name)) EXPECT_EQ(env[name], want) << c.what << ": " << name;
    }
    EXPECT_TRUE(until(id, [](const ManagedAgent& a) { return a.status == AgentStatus::stopped; })) << c.what;
  }
}

TEST_F(SupervisionTest, ExitsAreRestartedByPolicyUntilTheBudgetIsSpent) {
  open();
  const struct {
    const char* what;
    std::vector<std::string> args;
    RestartPolicy restart;
    std::uint32_t max_restarts;
    AgentStatus status;
    std::int32_t exit_code;
    std::uint32_t restart_count;
  } cases[] = {
      {"always, no budget", {"exit", "0"}, RestartPolicy::always, 0, AgentStatus::errored, 0, 1},
      {"on_failure, success", {"exit", "0"}, RestartPolicy::on_failure, 5, AgentStatus::stopped, 0, 0},
      {"on_failure, killed", {"killed"}, RestartPolicy::on_failure, 1, AgentStatus::errored, -1, 2},
      {"never, failure", {"exit", "3"}, RestartPolicy::never, 5, AgentStatus::stopped, 3, 0},
  };
  int index = 0;
  for (const auto& c : cases) {
    ScopedCapture capture;
    const std::string id = "agent" + std::to_string(index++);
    AgentSpec agent = spec(id, c.args);
    agent.restart = c.restart;
    agent.max_restarts = c.max_restarts;
    upsert(agent);
    start(id);
    ASSERT_TRUE(until(id, [&](const ManagedAgent& a) { return a.status == c.status && a.last_exit_code; })) << c.what;
    const auto agent_now = get(id);
    EXPECT_EQ(agent_now->last_exit_code, c.exit_code) << c.what;
    EXPECT_EQ(agent_now->restart_count, c.restart_count) << c.what;
    EXPECT_EQ(agent_now->pid, std::nullopt) << c.what;
    const auto exceeded = capture.sink().find(kTarget, "agent exceeded max_restarts; marking errored");
    EXPECT_EQ(exceeded.size(), c.status == AgentStatus::errored ? 1U : 0U) << c.what;
    if (!exceeded.empty()) {
      EXPECT_EQ(*exceeded[0].field("count"), c.restart_count);
      EXPECT_EQ(*exceeded[0].field("max"), c.max_restarts);
    }
  }
}

TEST_F(SupervisionTest, ARunPastTheResetThresholdStartsTheBackOffAfresh) {
  open();
  AgentSpec agent = spec("a", {"on-go", (home.path() / "go").string(), (home.path() / "ready").string()});
  agent.restart = RestartPolicy::always;
  upsert(agent);
  start("a");
  // Three runs: short, past the threshold, short.
  for (const bool long_run : {false, true, false}) {
    ASSERT_TRUE(halyn_testing::eventually([&] { return fs::exists(home.path() / "ready"); }));
    ASSERT_TRUE(until("a", [](const ManagedAgent& a) { return a.status == AgentStatus::running; }));
    fs::remove(home.path() / "ready");
    if (long_run) clock.advance(61s);
    write_file(home.path() / "go", "");
    ASSERT_TRUE(halyn_testing::eventually([&] { return !fs::exists(home.path() / "go"); }));
    ASSERT_TRUE(until("a", [](const ManagedAgent& a) { return a.status != AgentStatus::running; }));
  }
  ASSERT_TRUE(halyn_testing::eventually([&] { return clock.pauses().size() >= 3; }));
  auto pauses = clock.pauses();
  pauses.resize(3);
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{1s, 1s, 2s}));
  ASSERT_TRUE(halyn_core::block_on(supervisor->stop("a", StopSignal::kill)));
}

TEST_F(SupervisionTest, SpawnFailuresBackOffAndEndErroredWithoutFurtherEvents) {
  open();
  AgentSpec agent = spec("a", {"exit", "0"});
  agent.restart = RestartPolicy::always;
  agent.max_restarts = 2;
  const fs::path copy = bin.path() / "doomed.py";
  fs::copy_file(script, copy);
  agent.command = copy.string();
  upsert(agent);
  fs::remove(copy);
  ScopedCapture capture;
  start("a");
  ASSERT_TRUE(until("a", [](const ManagedAgent& a) { return a.status == AgentStatus::errored; }));
  const auto failed = capture.sink().find(kTarget, "spawn failed");
  ASSERT_EQ(failed.size(), 3U);
  EXPECT_EQ(*failed[0].field("command"), copy.string());
  EXPECT_EQ(failed[0].level, halyn_core::log::Level::error);
  EXPECT_TRUE(capture.sink().find(kTarget, "agent exceeded max_restarts; marking errored").empty());
  EXPECT_EQ(get("a")->last_exit_code, -1);
  EXPECT_EQ(get("a")->restart_count, 3U);
  EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::nanoseconds>{1s, 2s}));
}

TEST_F(SupervisionTest, ALogsDirectoryReplacedByAFileFailsTheSpawnBeforeAnyChild) {
  open();
  AgentSpec agent = spec("a", {"marker", (home.path() / "ran").string()});
  agent.max_restarts = 0;
  upsert(agent);
  fs::remove_all(logs);
  write_file(logs, "");
  ScopedCapture capture;
  start("a");
  ASSERT_TRUE(until("a", [](const ManagedAgent& a) { return a.status == AgentStatus::errored; }));
  EXPECT_EQ(capture.sink().find(kTarget, "spawn failed").size(), 1U);
  EXPECT_FALSE(fs::exists(home.path() / "ran"));
}

TEST_F(SupervisionTest, EmptyLogsAreDeletedAndRunsAppendToTheSameFiles) {
  open();
  const struct {
    const char* mode;
    bool stdout_kept;
    bool stderr_kept;
  } cases[] = {{"silent", false, false}, {"stderr", false, true}, {"stdout", true, false}};
  for (const auto& c : cases) {
    AgentSpec agent = spec(c.mode, {c.mode});
    agent.restart = RestartPolicy::never;
    upsert(agent);
    start(c.mode);
    ASSERT_TRUE(until(c.mode, [](const ManagedAgent& a) { return a.status == AgentStatus::stopped && a.last_exit_code; }));
    EXPECT_EQ(fs::exists(logs / (std::string(c.mode) + ".stdout.log")), c.stdout_kept) << c.mode;
    EXPECT_EQ(fs::exists(logs / (std::string(c.mode) + ".stderr.log")), c.stderr_kept) << c.mode;
  }
  start("stdout");
  ASSERT_TRUE(until("stdout", [](const ManagedAgent& a) { return a.status == AgentStatus::stopped; }));
  ASSERT_TRUE(halyn_testing::eventually([&] { return read_file(logs / "stdout.stdout.log") == "a line\na line\n"; }));
}

TEST_F(SupervisionTest, ALiveInstanceInThePidFileBlocksTheSpawnUntilItGoes) {
  open();
  std::optional<halyn_core::ChildProcess> other(
      halyn_core::ChildProcess::start(halyn_core::ChildSpec{.argv = {"sleep", "3600"}}).value());
  fs::create_directories(home.path() / "run");
  write_file(home.path() / "run" / "a.pid", std::to_string(other->pid()) + "\n");
  AgentSpec agent = spec("a", {"sleep", (home.path() / "ready").string()});
  agent.backoff_secs = 2;
  upsert(agent);
  ScopedCapture capture;
  start("a");
  const auto blocked_by = other->pid();
  ASSERT_TRUE(until("a", [&](const ManagedAgent& a) {
    return a.status == AgentStatus::backoff && a.blocked_by_pid == blocked_by;
  }));
  ASSERT_TRUE(halyn_testing::eventually([&] { return clock.pauses().size() >= 2; }));
  std::vector<halyn_core::log::Event> refusals;
  for (const auto& event : capture.sink().events()) {
    if (event.message.starts_with("external agent instance still alive")) refusals.push_back(event);
  }
  ASSERT_GE(refusals.size(), 2U);
  EXPECT_EQ(refusals[0].level, halyn_core::log::Level::warn);
  EXPECT_TRUE(refusals[0].message.starts_with(
      "external agent instance still alive (pid file). Supervisor refusing to double-spawn; sleeping 5s then "
      "re-checking."));
  EXPECT_NE(refusals[0].message.find("check that pid " + std::to_string(blocked_by) + " really is this agent"),
            std::string::npos);
  EXPECT_TRUE(refusals[0].message.ends_with("then `halyn restart a`."));
  EXPECT_EQ(*refusals[0].field("pid_file"), (home.path() / "run" / "a.pid").string());
  EXPECT_EQ(clock.pauses()[0], 5s);
  EXPECT_FALSE(fs::exists(home.path() / "ready"));

  other.reset();
  ASSERT_TRUE(until("a", [](const ManagedAgent& a) { return a.status == AgentStatus::running; }));
  EXPECT_EQ(get("a")->blocked_by_pid, std::nullopt);
  published(home.path() / "ready");
  const auto supervisor_file = home.path() / "run" / "a.supervisor.pid";
  EXPECT_EQ(read_file(supervisor_file), std::to_string(*get("a")->pid));
  ASSERT_TRUE(halyn_core::block_on(supervisor->stop("a", StopSignal::kill)));
}

}  // namespace supervision_loop_test
