// Fixtures of the supervision tests: a state root with a supervisor on it,
// one agent script that behaves as its first argument says, a clock that
// records the pauses asked of it, and the check that no zombie child of the
// test process is left.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/registry/managed_agents/agents_file.hpp"
#include "halyn/registry/managed_agents/supervisor.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/process_watch.hpp"
#include "halyn/testing/python_scripts.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/stand_in_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace supervision_fixtures {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halyn_registry::managed_agents::AgentSpec;
using halyn_registry::managed_agents::ManagedAgent;
using halyn_registry::managed_agents::Supervisor;

// The agent every test runs; its first argument says what it does, the
// files it is given are written whole (a rename), so that a test never
// reads half of one.
inline constexpr std::string_view kAgentScript = R"(
import json, os, signal, subprocess, sys, time

def publish(path, text):
    with open(path + ".part", "w") as out:
        out.write(text)
    os.rename(path + ".part", path)

mode = sys.argv[1]
if mode == "exit":                # exit <code>
    sys.exit(int(sys.argv[2]))
elif mode == "sleep":             # sleep <ready file>
    publish(sys.argv[2], str(os.getpid()))
    time.sleep(3600)
elif mode == "ignore-term":       # ignore-term <ready file>
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    publish(sys.argv[2], str(os.getpid()))
    time.sleep(3600)
elif mode == "grandchild":        # grandchild <pid file>
    child = subprocess.Popen(["sleep", "3600"])
    publish(sys.argv[2], str(child.pid))
    time.sleep(3600)
elif mode == "env":               # env <dump file>
    publish(sys.argv[2], json.dumps(dict(os.environ)))
elif mode == "stderr":
    sys.stderr.write("only on stderr\n")
elif mode == "stdout":
    print("a line", flush=True)
elif mode == "silent":
    pass
elif mode == "killed":
    os.kill(os.getpid(), signal.SIGKILL)
elif mode == "on-go":             # on-go <go file> <ready file>: exit 1 once go appears
    publish(sys.argv[3], str(os.getpid()))
    while not os.path.exists(sys.argv[2]):
        time.sleep(0.02)
    os.remove(sys.argv[2])
    sys.exit(1)
elif mode == "marker":            # marker <file>
    publish(sys.argv[2], "ran")
)";

// A monotonic clock that records every pause asked of it, waits at most
// 20 ms of it for real and counts the rest as passed; `advance` moves it
// by hand as well.
class RecordingClock final : public halyn_core::MonotonicClock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() + offset_;
  }
  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) override {
    const auto real = std::min<std::chrono::nanoseconds>(duration, 20ms);
    {
      std::lock_guard lock(mutex_);
      pauses_.push_back(duration);
      offset_ += duration - real;
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, real);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    offset_ += by;
  }
  std::vector<std::chrono::nanoseconds> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::nanoseconds offset_{0};
  std::vector<std::chrono::nanoseconds> pauses_;
};

// The children of this process that are zombies.
inline std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = halyn_testing::read_proc_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &parent) != 2) continue;
    if (state == 'Z' && parent == ::getpid()) zombies.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return zombies;
}

// A state root (HALYN_HOME) with a supervisor on it and the agent script in
// the build tree, where the command check accepts it. Leaves no zombie.
class SupervisionTest : public ::testing::Test {
 protected:
  // Every agent is stopped: a running task holds the supervisor, the clock
  // and the state root, which go with the test.
  void TearDown() override {
    if (supervisor) {
      for (const auto& agent : halyn_core::block_on(supervisor->list())) {
        (void)halyn_core::block_on(supervisor->stop(agent.id, halyn_registry::managed_agents::StopSignal::kill));
      }
    }
    supervisor.reset();
    EXPECT_TRUE(halyn_testing::eventually([] { return zombie_children().empty(); }));
  }

  // Opens the supervisor with `options` (the recording clock and a fixed
  // wall clock unless they say otherwise).
  void open(halyn_registry::managed_agents::SupervisorOptions options = {}) {
    if (options.monotonic == nullptr) options.monotonic = &clock;
    if (options.wall == nullptr) options.wall = &wall;
    auto opened = Supervisor::with_paths(home.path() / "agents.json", home.path() / "logs", options);
    ASSERT_TRUE(opened) << opened.error().message;
    supervisor.emplace(std::move(*opened));
  }

  AgentSpec spec(std::string id, std::vector<std::string> args) const {
    AgentSpec out;
    out.id = std::move(id);
    out.name = "Agent";
    out.command = script.string();
    out.args = std::move(args);
    out.backoff_secs = 0;
    return out;
  }

  ManagedAgent upsert(AgentSpec agent) {
    auto stored = halyn_core::block_on(supervisor->upsert(std::move(agent)));
    if (!stored) throw std::runtime_error(stored.error().message);
    return *stored;
  }

  ManagedAgent start(const std::string& id) {
    auto started = halyn_core::block_on(supervisor->start(id));
    if (!started) throw std::runtime_error(started.error().message);
    return *started;
  }

  std::optional<ManagedAgent> get(const std::string& id) { return halyn_core::block_on(supervisor->get(id)); }

  // Waits (generously) until the agent's record satisfies `done`.
  bool until(const std::string& id, const std::function<bool(const ManagedAgent&)>& done) {
    return halyn_testing::eventually([&] {
      const auto agent = get(id);
      return agent && done(*agent);
    });
  }

  // The text of a file the agent publishes, once it is there.
  std::string published(const fs::path& path) {
    EXPECT_TRUE(halyn_testing::eventually([&] { return fs::exists(path); })) << path;
    return halyn_testing::read_file(path);
  }

  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv halyn_home{"HALYN_HOME", home.path().string().c_str()};
  halyn_testing::ScratchDir bin{halyn_testing::stand_in_root()};
  fs::path script = [this] {
    const fs::path path = bin.path() / "agent.py";
    halyn_testing::write_file(path, halyn_testing::python_script_header() + std::string(kAgentScript));
    fs::permissions(path, fs::perms(0755));
    return path;
  }();
  fs::path logs = home.path() / "logs";
  RecordingClock clock;
  halyn_testing::ManualWallClock wall;
  std::optional<Supervisor> supervisor;
};

}  // namespace supervision_fixtures
