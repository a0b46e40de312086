#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/core/process.hpp"
#include "halyn/registry/managed_agents/pid_files.hpp"
#include "halyn/registry/manifest_dir.hpp"
#include "supervision_fixtures.hpp"

namespace lifecycle_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace halyn_registry::managed_agents;
using halyn_core::block_on;
using halyn_testing::process_is_gone;
using halyn_testing::read_file;
using halyn_testing::write_file;
using supervision_fixtures::SupervisionTest;

bool is(const ManagedAgent& agent, AgentStatus status) { return agent.status == status; }

class Lifecycle : public SupervisionTest {
 protected:
  // A running agent of `mode` whose ready file holds its pid.
  pid_t run_agent(const std::string& id, const std::string& mode) {
    const fs::path ready = home.path() / (id + ".ready");
    upsert(spec(id, {mode, ready.string()}));
    start(id);
    return std::stoi(published(ready));
  }

  halyn_core::Result<ManagedAgent, SupervisorError> stop(const std::string& id, StopSignal signal) {
    return block_on(supervisor->stop(id, signal));
  }
};

TEST_F(Lifecycle, StartingARunningAgentChangesNothing) {
  open();
  const pid_t pid = run_agent("a", "sleep");
  ASSERT_TRUE(until("a", [](const ManagedAgent& a) { return is(a, AgentStatus::running); }))
      << write_managed_agent(*get("a"));
  const ManagedAgent again = start("a");
  EXPECT_EQ(again.status, AgentStatus::running);
  EXPECT_EQ(again.pid, static_cast<std::uint32_t>(pid));
  EXPECT_EQ(halyn_testing::processes_running_with(home.path().string() + "/a.ready").size(), 1U);
  ASSERT_TRUE(stop("a", StopSignal::kill));
}

TEST_F(Lifecycle, StartingAnAgentInBackOffRunsAFreshTask) {
  // A real clock: the agent sits in its 60-second pause.
  open({.monotonic = &halyn_core::steady_clock_source()});
  AgentSpec agent = spec("a", {"exit", "1"});
  agent.backoff_secs = 100;
  upsert(agent);
  start("a");
  ASSERT_TRUE(until("a", [](const ManagedAgent& a) { return is(a, AgentStatus::backoff) && a.restart_count == 1; }));
  const ManagedAgent restarted = start("a");
  EXPECT_EQ(restarted.restart_count, 0U);
  ASSERT_TRUE(until("a", [](const ManagedAgent& a) { return is(a, AgentStatus::backoff) && a.restart_count == 1; }));
  const auto stopped = stop("a", StopSignal::term);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->status, AgentStatus::stopped);
  EXPECT_EQ(stopped->restart_count, 1U);
  EXPECT_EQ(stopped->last_exit_code, 1);
}

TEST_F(Lifecycle, AStartWithARejectedWorkContextChangesNothing) {
  AgentSpec agent = spec("a", {"exit", "0"});
  agent.work_context = halyn_context::WorkContext{.api_base = "ftp://example.com", .account_id = "acct"};
  ASSERT_TRUE(write_json_atomic(home.path() / "agents.json", Manifest{{agent}}));
  open();
  const auto refused = block_on(supervisor->start("a"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SupervisorErrc::invalid);
  EXPECT_EQ(refused.error().message, "credential context requires a canonical authority and account");
  EXPECT_EQ(get("a")->status, AgentStatus::stopped);
}

TEST_F(Lifecycle, StopKillTakesTheWholeGroupAtOnce) {
  open();
  const pid_t grandchild = run_agent("a", "grandchild");
  const auto leader = get("a")->pid;
  ASSERT_TRUE(leader);
  const auto stopped = stop("a", StopSignal::kill);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, AgentStatus::stopped);
  EXPECT_EQ(stopped->pid, std::nullopt);
  EXPECT_TRUE(clock.pauses().empty());
  EXPECT_TRUE(halyn_testing::eventually([&] { return process_is_gone(grandchild); }));
  EXPECT_TRUE(halyn_testing::eventually([&] { return process_is_gone(static_cast<pid_t>(*leader)); }));
}

TEST_F(Lifecycle, StopTermEndsAnObeyingChildWithoutWaitingOutTheGrace) {
  open({.stop_grace = 60s});
  const pid_t grandchild = run_agent("a", "grandchild");
  const auto stopped = stop("a", StopSignal::term);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, AgentStatus::stopped);
  // Probes 200 ms apart, far fewer than the 300 of the grace.
  EXPECT_LT(clock.pauses().size(), 300U);
  for (const auto pause : clock.pauses()) EXPECT_EQ(pause, 200ms);
  EXPECT_TRUE(halyn_testing::eventually([&] { return process_is_gone(grandchild); }));
  EXPECT_FALSE(fs::exists(home.path() / "run" / "a.supervisor.pid"));
}

TEST_F(Lifecycle, StopTermKillsAChildThatIgnoresItOnceTheGraceIsSpent) {
  open({.stop_grace = 1s});
  const pid_t pid = run_agent("a", "ignore-term");
  const auto stopped = stop("a", StopSignal::term);
  ASSERT_TRUE(stopped);
  // A second's grace is five probes before the KILL.
  EXPECT_EQ(clock.pauses(), std::vector<std::chrono::nanoseconds>(5, 200ms));
  EXPECT_TRUE(halyn_testing::eventually([&] { return process_is_gone(pid); }));
}

TEST_F(Lifecycle, TheProductionGraceIsTenSecondsOfProbes) {
  open({.monotonic = &halyn_core::steady_clock_source()});
  const pid_t pid = run_agent("a", "ignore-term");
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop("a", StopSignal::term));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 10s);
  EXPECT_TRUE(halyn_testing::eventually([&] { return process_is_gone(pid); }));
}

TEST_F(Lifecycle, StoppingWithoutALiveChildSendsNothing) {
  open({.monotonic = &halyn_core::steady_clock_source()});
  AgentSpec crashing = spec("backoff", {"exit", "1"});
  crashing.backoff_secs = 100;
  upsert(crashing);
  AgentSpec done = spec("done", {"exit", "0"});
  done.restart = RestartPolicy::never;
  upsert(done);
  start("backoff");
  start("done");
  ASSERT_TRUE(until("backoff", [](const ManagedAgent& a) { return is(a, AgentStatus::backoff); }));
  ASSERT_TRUE(until("done", [](const ManagedAgent& a) { return is(a, AgentStatus::stopped); }));
  for (const char* id : {"backoff", "done"}) {
    const auto begun = std::chrono::steady_clock::now();
    const auto stopped = stop(id, StopSignal::term);
    ASSERT_TRUE(stopped) << id;
    EXPECT_EQ(stopped->status, AgentStatus::stopped) << id;
    // No probe: nothing was signalled, so nothing was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s) << id;
  }
  EXPECT_EQ(get("backoff")->restart_count, 1U);
}

// An instance as a supervisor that then died leaves it: in a session of its
// own, its pid in the supervisor's pid file, no handle on it kept here.
pid_t leave_running(const std::string& id) {
  auto started = halyn_core::ChildProcess::start(
      {.argv = {"sleep", "600"}, .new_session = true, .stop_on_release = false});
  if (!started) throw std::runtime_error(started.error().message);
  const pid_t pid = started->pid();
  write_supervisor_pid_file(id, static_cast<std::uint32_t>(pid));
  return pid;
}

TEST_F(Lifecycle, AStopEndsTheInstanceADeadSupervisorLeftAndAStartThenSpawns) {
  open();
  for (const StopSignal signal : {StopSignal::term, StopSignal::kill}) {
    const std::string id = signal == StopSignal::term ? "term" : "kill";
    SCOPED_TRACE(id);
    const pid_t left = leave_running(id);
    upsert(spec(id, {"sleep", (home.path() / (id + ".ready")).string()}));
    start(id);
    // No second copy while the first runs.
    ASSERT_TRUE(until(id, [&](const ManagedAgent& a) { return is(a, AgentStatus::backoff) && a.blocked_by_pid == left; }));
    const auto stopped = stop(id, signal);
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ(stopped->status, AgentStatus::stopped);
    EXPECT_TRUE(halyn_testing::eventually([&] { return process_is_gone(left); }));
    start(id);
    ASSERT_TRUE(until(id, [](const ManagedAgent& a) { return is(a, AgentStatus::running); }));
    ASSERT_TRUE(stop(id, StopSignal::kill));
  }
}

TEST_F(Lifecycle, AStopLeavesAloneAProcessThatGotThePidAfterThePidFileWasWritten) {
  open();
  const pid_t other = leave_running("a");
  // The file is older than the process it names: the pid was passed on.
  const fs::path pid_file = home.path() / "run" / "a.supervisor.pid";
  fs::last_write_time(pid_file, fs::last_write_time(pid_file) - std::chrono::hours(1));
  upsert(spec("a", {"exit", "0"}));
  const auto stopped = stop("a", StopSignal::kill);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->status, AgentStatus::stopped);
  EXPECT_FALSE(process_is_gone(other));
  ::kill(other, SIGKILL);
  EXPECT_TRUE(halyn_testing::eventually([&] { return process_is_gone(other); }));
}

TEST_F(Lifecycle, AStartRefusesALinkOrAFifoAtALogAtOnce) {
  open();
  const fs::path target = home.path() / "elsewhere";
  write_file(target, "untouched");
  fs::create_directories(logs);
  const struct {
    std::string id;
    std::string stream;
    bool fifo;
  } cases[] = {{"linked", "stdout", false}, {"piped", "stderr", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path log = logs / (c.id + "." + c.stream + ".log");
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    } else {
      fs::create_symlink(target, log);
    }
    upsert(spec(c.id, {"stdout"}));
    const auto refused = block_on(supervisor->start(c.id));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SupervisorErrc::log_file);
    EXPECT_NE(refused.error().message.find(log.string()), std::string::npos) << refused.error().message;
    EXPECT_EQ(get(c.id)->status, AgentStatus::stopped);
  }
  EXPECT_EQ(read_file(target), "untouched");
}

TEST_F(Lifecycle, RestartStartsAStoppedAgentAndUnknownIdsAreNotFound) {
  open();
  upsert(spec("a", {"sleep", (home.path() / "ready").string()}));
  const auto restarted = block_on(supervisor->restart("a"));
  ASSERT_TRUE(restarted) << restarted.error().message;
  EXPECT_NE(restarted->status, AgentStatus::stopped);
  ASSERT_TRUE(until("a", [](const ManagedAgent& a) { return is(a, AgentStatus::running); }));
  const auto unknown = block_on(supervisor->restart("x"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "agent x not found");
  ASSERT_TRUE(stop("a", StopSignal::kill));
  EXPECT_EQ(block_on(supervisor->start("a/b")).error().kind, SupervisorErrc::invalid_id);
  EXPECT_EQ(stop("x", StopSignal::kill).error().kind, SupervisorErrc::not_found);
}

TEST_F(Lifecycle, WaitingPollsAtLeastEveryTenMillisecondsUpToItsDeadline) {
  open();
  upsert(spec("a", {"exit", "0"}));
  auto wait = [&](std::vector<AgentStatus> targets, std::chrono::nanoseconds timeout, std::chrono::nanoseconds poll) {
    return block_on(supervisor->wait_for("a", std::move(targets), timeout, poll));
  };
  EXPECT_TRUE(wait({AgentStatus::stopped}, 0ns, 1ms));
  EXPECT_TRUE(wait({AgentStatus::stopped}, std::chrono::nanoseconds::max(), 1ms));
  const auto timed_out = wait({AgentStatus::running}, 0ns, 1ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message,
            "timed out after 0ns waiting for agent a to reach a target status (last status: Stopped)");
  EXPECT_TRUE(clock.pauses().empty());
  const auto later = wait({AgentStatus::running}, 50ms, 1ms);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, SupervisorErrc::timeout);
  ASSERT_FALSE(clock.pauses().empty());
  for (const auto pause : clock.pauses()) EXPECT_LE(pause, 10ms);
  EXPECT_EQ(clock.pauses().front(), 10ms);
  EXPECT_EQ(block_on(supervisor->wait_for("x", {}, 1s, 1ms)).error().kind, SupervisorErrc::not_found);
}

TEST_F(Lifecycle, RemovingAnAgentStopsItAndPrunesItsFiles) {
  open();
  const pid_t pid = run_agent("a", "sleep");
  upsert(spec("b", {"exit", "0"}));
  const std::string list_before = read_file(home.path() / "agents.json");
  const auto unknown = block_on(supervisor->remove("x"));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  EXPECT_EQ(read_file(home.path() / "agents.json"), list_before);

  const auto removed = block_on(supervisor->remove("a"));
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_TRUE(*removed);
  EXPECT_TRUE(halyn_testing::eventually([&] { return process_is_gone(pid); }));
  const auto stored = load_manifest(home.path() / "agents.json");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1U);
  EXPECT_EQ((*stored)[0].id, "b");
  EXPECT_FALSE(fs::exists(home.path() / "agents" / "a"));
  EXPECT_TRUE(fs::exists(home.path() / "agents" / "b" / "manifest.toml"));
  EXPECT_FALSE(get("a"));
}

TEST_F(Lifecycle, InstallingStoresPureDataAsItIsAndRunsWhatStartsAProcess) {
  open();
  const auto host = halyn_registry::install::HostCapabilities::daemon_default("1.0.0");
  const auto pure = halyn_bundle::AgentManifest::from_toml_str(
      "[agent]\nid = \"data\"\nname = \"Data\"\n[transport]\nkind = \"pure_data\"\n");
  ASSERT_TRUE(pure);
  const auto stored = block_on(supervisor->install_manifest(*pure, host));
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_FALSE(stored->second);
  EXPECT_EQ(*halyn_bundle::AgentManifest::from_toml_str(read_file(home.path() / "agents" / "data" / "manifest.toml")),
            *pure);
  EXPECT_FALSE(get("data"));

  AgentSpec existing = spec("p", {"exit", "0"});
  existing.token = "old";
  upsert(existing);
  const auto manifest = halyn_registry::manifest::from_legacy_spec([&] {
    AgentSpec fresh = spec("p", {"sleep", (home.path() / "ready").string()});
    fresh.auto_start = true;
    return fresh;
  }());
  const auto installed = block_on(supervisor->install_manifest(manifest, host));
  ASSERT_TRUE(installed) << installed.error().message;
  ASSERT_TRUE(installed->second);
  EXPECT_NE(installed->second->token, "old");
  EXPECT_EQ(installed->second->token.size(), 43U);
  EXPECT_NE(installed->second->status, AgentStatus::stopped);
  published(home.path() / "ready");
  ASSERT_TRUE(stop("p", StopSignal::kill));
}

TEST_F(Lifecycle, AnUpsertOfARunningAgentAnswersAClearedRecord) {
  open();
  run_agent("a", "sleep");
  ASSERT_TRUE(until("a", [](const ManagedAgent& a) { return is(a, AgentStatus::running); }));
  const ManagedAgent upserted = upsert(spec("a", {"exit", "0"}));
  EXPECT_EQ(upserted.status, AgentStatus::stopped);
  EXPECT_EQ(upserted.pid, std::nullopt);
  EXPECT_EQ(get("a")->status, AgentStatus::running);
  ASSERT_TRUE(stop("a", StopSignal::kill));
}

}  // namespace lifecycle_test
