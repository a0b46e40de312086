// Supervision under load, in one run:
// - 200 crash-looping agents (/bin/false, restart always, back-off base 1 s,
//   a budget they never spend) for two minutes: the host's CPU time, the
//   open descriptors sampled every second (goal: flat), zombies at the end
//   (goal: none) and the longest pause between two restarts of one agent
//   (goal: at most 60 s + 7.5 s of jitter); beside it the per-spawn floor,
//   a plain loop that starts and reaps /bin/false as many times through the
//   process layer;
// - 100 running agents (/bin/sleep) stopped concurrently with term (goal:
//   about one probe interval, 200 ms, after the slowest exit, never 100
//   waits one after another).
// Figures of the stops are min and median of several rounds.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "bench_timing.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "halyn/registry/managed_agents/supervisor.hpp"

namespace bench {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace halyn_registry::managed_agents;
using Clock = std::chrono::steady_clock;

constexpr int kCrashing = 200;
constexpr auto kCrashFor = std::chrono::minutes(2);
constexpr int kRunning = 100;
constexpr int kStopRounds = 3;

void fail_if(bool failed, const char* what) {
  if (!failed) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::size_t zombie_children() {
  std::size_t zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
    if (stat == nullptr) continue;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    char state = 0;
    long parent = 0;
    if (close != nullptr && std::sscanf(close + 2, "%c %ld", &state, &parent) == 2 && state == 'Z' &&
        parent == ::getpid()) {
      ++zombies;
    }
  }
  return zombies;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

AgentSpec agent(std::string id, std::string command, std::vector<std::string> args) {
  AgentSpec spec;
  spec.id = std::move(id);
  spec.name = spec.id;
  spec.command = std::move(command);
  spec.args = std::move(args);
  spec.restart = RestartPolicy::always;
  spec.backoff_secs = 0;
  spec.max_restarts = 1'000'000;
  return spec;
}

// Every agent's longest gap between two counted restarts, polled.
struct RestartWatch {
  std::map<std::string, std::pair<std::uint32_t, Clock::time_point>> last;
  std::chrono::duration<double> longest{0};
  std::uint64_t restarts = 0;

  void look(const std::vector<ManagedAgent>& agents) {
    const auto now = Clock::now();
    for (const auto& a : agents) {
      auto [it, fresh] = last.try_emplace(a.id, a.restart_count, now);
      if (fresh || it->second.first == a.restart_count) continue;
      restarts += a.restart_count - it->second.first;
      longest = std::max<std::chrono::duration<double>>(longest, now - it->second.second);
      it->second = {a.restart_count, now};
    }
  }
};

void crash_loop_section(Supervisor& supervisor) {
  for (int i = 0; i < kCrashing; ++i) {
    fail_if(!halyn_core::block_on(supervisor.upsert(agent("crash-" + std::to_string(i), "/bin/false", {}))),
            "upsert");
  }
  const double cpu_before = cpu_seconds();
  const auto begun = Clock::now();
  for (int i = 0; i < kCrashing; ++i) {
    fail_if(!halyn_core::block_on(supervisor.start("crash-" + std::to_string(i))), "start");
  }
  RestartWatch watch;
  std::vector<std::size_t> descriptors;
  auto next_sample = Clock::now();
  while (Clock::now() - begun < kCrashFor) {
    watch.look(halyn_core::block_on(supervisor.list()));
    if (Clock::now() >= next_sample) {
      descriptors.push_back(open_descriptors());
      next_sample += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double cpu = cpu_seconds() - cpu_before;
  for (int i = 0; i < kCrashing; ++i) {
    (void)halyn_core::block_on(supervisor.stop("crash-" + std::to_string(i), StopSignal::term));
  }
  const auto [fewest, most] = std::minmax_element(descriptors.begin(), descriptors.end());

  // The floor: as many spawns of /bin/false through the layer, one at a time.
  const auto floor_begun = Clock::now();
  for (std::uint64_t i = 0; i < watch.restarts; ++i) {
    auto child = halyn_core::ChildProcess::start(halyn_core::ChildSpec{.argv = {"/bin/false"}});
    fail_if(!child, "floor spawn");
    fail_if(!halyn_core::block_on(child->wait()), "floor wait");
  }
  const std::chrono::duration<double> floor = Clock::now() - floor_begun;

  std::printf("%d crash-looping agents for %lld s: %llu restarts, host CPU %.2f s (%.3f ms a restart)\n", kCrashing,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kCrashFor).count()),
              static_cast<unsigned long long>(watch.restarts), cpu, cpu * 1e3 / static_cast<double>(watch.restarts));
  std::printf("per-spawn floor: %llu spawns of /bin/false through the layer in %.2f s (%.3f ms each); "
              "supervision CPU / floor wall: %.2fx\n",
              static_cast<unsigned long long>(watch.restarts), floor.count(),
              floor.count() * 1e3 / static_cast<double>(watch.restarts), cpu / floor.count());
  std::printf("open descriptors sampled each second: min %zu, max %zu over %zu samples (goal: flat)\n", *fewest,
              *most, descriptors.size());
  std::printf("zombie children after the stops: %zu (goal: none)\n", zombie_children());
  std::printf("longest pause between two restarts of one agent: %.1f s (goal: <= 67.5 s)\n", watch.longest.count());
}

// Seconds to stop every running agent at once with term.
double stop_all(Supervisor& supervisor, const std::vector<std::string>& ids) {
  for (const auto& id : ids) fail_if(!halyn_core::block_on(supervisor.start(id)), "start");
  for (const auto& id : ids) {
    fail_if(!halyn_core::block_on(
                supervisor.wait_for(id, {AgentStatus::running}, std::chrono::seconds(60), std::chrono::milliseconds(10))),
            "running");
  }
  const auto begun = Clock::now();
  halyn_core::block_on([&]() -> asio::awaitable<void> {
    auto [done_sender, done] = halyn_core::make_channel<bool>();
    for (const auto& id : ids) {
      asio::co_spawn(
          halyn_core::runtime().executor(),
          [&supervisor, id, sender = done_sender]() -> asio::awaitable<void> {
            fail_if(!co_await supervisor.stop(id, StopSignal::term), "stop");
            sender.send(true);
          },
          asio::detached);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) (void)co_await done.receive();
  }());
  return std::chrono::duration<double>(Clock::now() - begun).count();
}

void stop_section(Supervisor& supervisor) {
  std::vector<std::string> ids;
  for (int i = 0; i < kRunning; ++i) {
    ids.push_back("sleep-" + std::to_string(i));
    fail_if(!halyn_core::block_on(supervisor.upsert(agent(ids.back(), "/bin/sleep", {"3600"}))), "upsert");
  }
  std::vector<double> rounds;
  for (int round = 0; round < kStopRounds; ++round) rounds.push_back(stop_all(supervisor, ids));
  const auto spread = halyn_bench::spread_of(rounds);
  std::printf("\n%d running agents stopped at once with term: min %.1f ms, median %.1f ms; median / probe "
              "interval (200 ms): %.2fx; a hundred sequential probes would be %d ms\n",
              kRunning, spread.min * 1e3, spread.median * 1e3, spread.median / 0.2, kRunning * 200);
}

}  // namespace bench

int main() {
  auto dir = halyn_core::ScratchDirectory::create("halyn-supervision-bench");
  bench::fail_if(!dir, "scratch directory");
  ::setenv("HALYN_HOME", dir->path().c_str(), 1);
  auto supervisor = halyn_registry::managed_agents::Supervisor::user_default();
  bench::fail_if(!supervisor, "opening the supervisor");
  bench::crash_loop_section(*supervisor);
  bench::stop_section(*supervisor);
  return 0;
}
