// Rendering a LaunchAgent plist with ten calendar entries 10,000 times,
// beside Python's plistlib.dumps of the same dictionary; and reconciling
// 1,000 installed plists of which 10 are orphaned, with the fake launchctl
// (a checking build only), beside a Python loop that reads the same files
// and finds their HALYN_HOME entries (the floor).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/scheduler/os_schedule.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace {

constexpr int kRounds = 5;
constexpr int kRenders = 10'000;
constexpr int kPlists = 1'000;
constexpr int kOrphans = 10;

std::optional<halyn_bench::Spread> peer(const std::string& arguments) {
  const std::string root = halyn_bench::source_root();
  auto output = halyn_bench::run_peer(fmt::format("{} {}/bench/os_schedule_bench.py {}",
                                                  halyn_bench::python_interpreter(root), root, arguments));
  if (!output) return std::nullopt;
  return halyn_bench::spread_of(halyn_core::json::Json::parse(*output)["seconds"].get<std::vector<double>>());
}

}  // namespace

int main() {
  halyn_scheduler::OsScheduleSpec spec{.label = "com.ostrel.halyn.task.bench",
                                       .program = "/usr/bin/env",
                                       .args = {"halyn", "run-task", "bench"},
                                       .schedule = halyn_scheduler::CronSchedule{"0 9,17 * * 1-5"},
                                       .owner_home = "/home/u/.halyn"};
  const auto rendering = halyn_bench::timed_rounds(
      [&] {
        for (int i = 0; i < kRenders; ++i) {
          if (!spec.render_launchd_plist()) std::abort();
        }
      },
      kRounds);
  fmt::print("{:<40} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms", "min", "median", "peer", "min",
             "median", "min", "median");
  halyn_bench::print_peer_row("render_launchd_plist x 10,000", rendering, "python plistlib.dumps",
                              peer(fmt::format("plist {}", kRounds)), 40);

#if defined(HALYN_CHECKING_BUILD)
  halyn_testing::ScratchDir scratch;
  const auto state = scratch / "state";
  const auto agents = scratch / "LaunchAgents";
  std::filesystem::create_directories(agents);
  const auto wrapper = scratch / "launchctl";
  std::ofstream(wrapper) << "#!/bin/sh\nexec '" << halyn_bench::python_interpreter(halyn_bench::source_root())
                         << "' '" << halyn_bench::source_root() << "/tests/support/fake_launchctl.py' \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  ::setenv("HALYN_HOME", state.c_str(), 1);
  ::unsetenv("FAKE_LAUNCHCTL_LOG");
  ::unsetenv("FAKE_LAUNCHCTL_SCRIPT");
  std::vector<halyn_scheduler::Task> tasks;
  auto write_plist = [&](int i) {
    halyn_scheduler::OsScheduleSpec one = spec;
    one.label = halyn_scheduler::task_label(fmt::format("t{:04}", i));
    one.owner_home = state.string();
    std::ofstream(agents / (one.label + ".plist")) << *one.render_launchd_plist();
  };
  for (int i = 0; i < kPlists; ++i) {
    write_plist(i);
    if (i >= kOrphans) {
      halyn_scheduler::Task task = halyn_scheduler::Task::make("t", "").with_trigger(
          halyn_scheduler::TaskTrigger::cron, "0 9,17 * * 1-5");
      task.id = fmt::format("t{:04}", i);
      tasks.push_back(std::move(task));
    }
  }
  const halyn_scheduler::LaunchAgentsOptions options{.directory = agents, .backend = wrapper};
  // Each round first puts the orphans back, untimed.
  std::vector<double> seconds;
  for (int round = 0; round <= kRounds; ++round) {
    for (int i = 0; i < kOrphans; ++i) write_plist(i);
    const auto start = std::chrono::steady_clock::now();
    auto report = halyn_scheduler::reconcile_with_tasks(tasks, options);
    if (!report || report->removed.size() != static_cast<std::size_t>(kOrphans)) std::abort();
    if (round > 0) seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const auto reconciling = halyn_bench::spread_of(std::move(seconds));
  halyn_bench::print_peer_row("reconcile, 1,000 plists, 10 orphans", reconciling, "python read + find (floor)",
                              peer(fmt::format("reconcile {} {}", kRounds, agents.string())), 40);
  // What the 10 removals cost in backend runs alone: the rest of the goal's floor.
  const auto fake_runs = halyn_bench::timed_rounds(
      [&] {
        for (int i = 0; i < kOrphans; ++i) {
          halyn_core::ProcessSpec run{.argv = {"launchctl", "unload", "x"}, .program = wrapper};
          if (!halyn_core::default_process_runner().run_blocking(std::move(run))) std::abort();
        }
      },
      kRounds);
  halyn_bench::print_peer_row("", reconciling, "10 fake launchctl runs", fake_runs, 40);
#else
  fmt::print("reconcile: skipped (needs a tree configured with -DHALYN_CHECKING_BUILD=ON for the fake launchctl)\n");
#endif
  return 0;
}
