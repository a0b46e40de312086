// Git worktree workspaces: 16 agents provision workspaces on one repository
// at once through `provision_async` and then drop them through
// `release_async`, beside the floor of 16 sequential `git worktree add` and
// `git worktree remove` from a shell loop, taking turns in one run. Every
// worktree change of one repository is serialised by its lock, so the floor
// is what git itself costs for the same changes. Meanwhile a ticker on the
// runtime sleeps 10 ms at a time and keeps its largest gap between wake-ups:
// provisioning must not starve the runtime (the goal is a largest gap near
// 10 ms). Prints min and median wall time of both sides, their ratio, and
// the ticker's largest gap (min, median and max over the rounds).
#include "bench_timing.hpp"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "halyn/multi/workspace.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kAgents = 16;
constexpr int kRounds = 5;
constexpr auto kTick = std::chrono::milliseconds(10);

void run_or_throw(halyn_core::ProcessSpec spec) {
  auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  if (!ran) throw std::runtime_error(ran.error().message);
  if (!ran->status.success()) throw std::runtime_error(ran->standard_error.bytes);
}

void git(const fs::path& repo, std::vector<std::string> arguments) {
  halyn_core::ProcessSpec spec;
  spec.argv = {"git", "-C", repo.string()};
  spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
  run_or_throw(std::move(spec));
}

// Sleeps `kTick` at a time until `stop`, keeping the largest gap between
// two wake-ups in milliseconds.
boost::asio::awaitable<void> tick(std::atomic<bool>& stop, double& largest_gap_ms) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  auto last = Clock::now();
  while (!stop.load()) {
    timer.expires_after(kTick);
    co_await timer.async_wait(boost::asio::use_awaitable);
    const auto now = Clock::now();
    largest_gap_ms = std::max(largest_gap_ms, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
}

// Provisions and drops one agent's workspace.
boost::asio::awaitable<void> one_agent(halyn_multi::WorkspaceConfig config, std::string name) {
  auto made = co_await halyn_multi::provision_async(std::move(config), std::move(name));
  if (!made) throw std::runtime_error(made.error().message);
  co_await halyn_multi::release_async(std::move(*made));
}

}  // namespace

int main() {
  auto scratch = halyn_core::ScratchDirectory::create("halyn-workspace-bench");
  if (!scratch) {
    std::fprintf(stderr, "scratch directory: %s\n", scratch.error().message.c_str());
    return 1;
  }
  const fs::path base = fs::canonical(scratch->path());
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(name, "Bench", 1);
  for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(name, "bench@example.invalid", 1);
  const fs::path repo = base / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  for (int i = 0; i < 50; ++i) std::ofstream(repo / ("file" + std::to_string(i) + ".txt")) << "line " << i << "\n";
  git(repo, {"add", "."});
  git(repo, {"commit", "-q", "-m", "init"});

  const halyn_multi::WorkspaceConfig config{
      .root = base / "ws", .repo = repo, .mode = halyn_multi::WorkspaceMode::git_worktree};
  std::vector<double> gaps;
  std::vector<std::function<void()>> runs{
      [&] {
        std::atomic<bool> stop{false};
        double largest_gap_ms = 0;
        std::latch ticker_done(1);
        std::latch agents_done(kAgents);
        auto executor = halyn_core::runtime().executor();
        boost::asio::co_spawn(executor, tick(stop, largest_gap_ms), [&](std::exception_ptr) { ticker_done.count_down(); });
        for (int i = 0; i < kAgents; ++i) {
          boost::asio::co_spawn(executor, one_agent(config, "agent " + std::to_string(i)), [&](std::exception_ptr e) {
            if (e) std::fprintf(stderr, "agent failed\n");
            agents_done.count_down();
          });
        }
        agents_done.wait();
        stop.store(true);
        ticker_done.wait();
        gaps.push_back(largest_gap_ms);
      },
      [&] {
        run_or_throw(halyn_core::ProcessSpec::shell(
            "set -e; for i in $(seq 1 " + std::to_string(kAgents) + "); do git -C '" + repo.string() +
            "' worktree add -q --detach '" + (base / "peer").string() + "/p'$i HEAD; git -C '" + repo.string() +
            "' worktree remove --force '" + (base / "peer").string() + "/p'$i; done"));
      },
  };
  auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);
  std::printf("workspace_bench: %d agents provision and drop git worktree workspaces on one repository\n", kAgents);
  std::printf("  provision_async + release_async   min %8.1f ms  median %8.1f ms\n", spreads[0].min * 1e3,
              spreads[0].median * 1e3);
  std::printf("  shell loop of git (the floor)     min %8.1f ms  median %8.1f ms\n", spreads[1].min * 1e3,
              spreads[1].median * 1e3);
  std::printf("  ratio (ours / floor)              min %8.2f     median %8.2f\n", spreads[0].min / spreads[1].min,
              spreads[0].median / spreads[1].median);
  auto gap = halyn_bench::percentiles_of(gaps);
  std::sort(gaps.begin(), gaps.end());
  std::printf("  ticker's largest gap (10 ms tick) min %8.1f ms  median %8.1f ms  max %8.1f ms\n", gap.min, gap.median,
              gaps.back());
  return 0;
}
