// The supervisor's table and log tails, in one run:
// - the last 100 lines of a 100 MiB log through the log tail, beside
//   `tail -n 100` on the same file run through the process layer and a plain
//   Python tail (seek to the last 64 KiB, read, split; bench/tail_peer.py,
//   timed inside its interpreter): time and the peak resident growth of one
//   tail (goals: no slower than `tail`, under 2 MB, exactly one ceiling
//   warning per tail). The Python tail counts no lines and so reads 64 KiB
//   where ours reads the 8 MiB its total counts;
// - a table of 500 agents: one persist without scope (the list and 500
//   manifest writes), and the p99 latency of `list()` on other tasks while
//   persists run back to back, beside the same with no persist running (goal:
//   unaffected by the file writes, which hold no table lock).
// Figures are min and median of several rounds, the tail and its peers
// taking turns; each round's ratio is printed too.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench_timing.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "halyn/registry/managed_agents/agents_file.hpp"
#include "halyn/registry/managed_agents/log_tail.hpp"
#include "halyn/registry/managed_agents/supervisor.hpp"

namespace bench {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using halyn_bench::Spread;
using namespace halyn_registry::managed_agents;

constexpr std::uint64_t kLogBytes = std::uint64_t{100} << 20;
constexpr int kTailRounds = 15;
constexpr int kPeerCalls = 5;
constexpr int kAgents = 500;
constexpr int kPersistRounds = 3;
// About as long as one persist of the table takes on a disk that syncs.
constexpr int kListSamples = 20000;

void fail_if(bool failed, const char* what) {
  if (!failed) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

void write_log(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (int i = 0; block.size() < (1 << 20); ++i) block += "line " + std::to_string(i) + " of a long agent log\n";
  for (std::uint64_t written = 0; written < kLogBytes; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), kLogBytes - written)));
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The latencies of `kListSamples` lists, one after another on a task of
// their own, in microseconds.
std::vector<double> list_latencies(const Supervisor& supervisor) {
  return halyn_core::block_on([&]() -> asio::awaitable<std::vector<double>> {
    std::vector<double> micros;
    for (int i = 0; i < kListSamples; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto agents = co_await supervisor.list();
      fail_if(agents.size() != kAgents, "list");
      micros.push_back(seconds_since(start) * 1e6);
    }
    co_return micros;
  }());
}

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return seconds_since(start);
}

void tail_section(const fs::path& dir) {
  const fs::path log = dir / "big.stdout.log";
  write_log(log);
  auto sink = std::make_shared<halyn_core::log::CapturingSink>();
  halyn_core::log::set_sink(sink);
  const std::string tail_program = halyn_core::find_program("tail").value_or("/usr/bin/tail");
  const auto python = halyn_core::find_program("python3");
  const auto ours = [&] {
    const auto window = read_stream_window_blocking(log, 100, 0);
    fail_if(!window || window->lines.size() != 100, "tail window");
  };
  const auto tail = [&] {
    const auto out = halyn_core::default_process_runner().run_blocking(
        halyn_core::ProcessSpec{.argv = {tail_program, "-n", "100", log.string()}});
    fail_if(!out || !out->status.success(), "tail -n 100");
  };
  // The median of a few calls inside one interpreter, its start not counted.
  const auto python_tail = [&]() -> double {
    const auto out = halyn_core::default_process_runner().run_blocking(halyn_core::ProcessSpec{
        .argv = {*python, HALYN_SOURCE_DIR "/bench/tail_peer.py", log.string(), "100", std::to_string(kPeerCalls)}});
    fail_if(!out || !out->status.success(), "the Python tail");
    return std::stod(out->standard_output.bytes);
  };
  // The first tail grows the heap from nothing; later ones reuse it.
  const long first_before = halyn_bench::status_kb("VmRSS");
  halyn_bench::reset_peak();
  ours();
  const long first_peak = halyn_bench::status_kb("VmHWM") - first_before;
  tail();
  std::vector<double> mine, tails, pythons;
  std::printf("per round, ms: ours, tail -n 100, Python tail; tail/ours\n");
  for (int round = 0; round < kTailRounds; ++round) {
    // A rotating order, so that a changing load weighs on each alike.
    if (round % 2 == 0) {
      mine.push_back(seconds_of(ours));
      tails.push_back(seconds_of(tail));
    } else {
      tails.push_back(seconds_of(tail));
      mine.push_back(seconds_of(ours));
    }
    if (python) pythons.push_back(python_tail());
    std::printf("  round %2d: %7.3f %7.3f %7.3f; %5.2fx\n", round, mine.back() * 1e3, tails.back() * 1e3,
                python ? pythons.back() * 1e3 : 0.0, tails.back() / mine.back());
  }
  // Growth over what the rounds before left resident, as a caller that tails
  // again and again sees it.
  const long before = halyn_bench::status_kb("VmRSS");
  halyn_bench::reset_peak();
  ours();
  const long peak = halyn_bench::status_kb("VmHWM") - before;
  const std::size_t warnings = sink->events().size();
  halyn_core::log::set_sink(nullptr);
  std::printf("%-44s %9s %9s   %-26s %9s %9s   %7s %7s\n", "ms", "min", "median", "peer", "min", "median",
              "peer/ours", "");
  const Spread own = halyn_bench::spread_of(mine);
  halyn_bench::print_peer_row("tail of a 100 MiB log, last 100 lines", own, "tail -n 100",
                              halyn_bench::spread_of(tails), 44);
  halyn_bench::print_peer_row("", own, "Python seek-and-split tail",
                              python ? std::optional(halyn_bench::spread_of(pythons)) : std::nullopt, 44);
  std::printf("peak resident growth: first tail %.2f MB, a later one %.2f MB (goal: <= 2 MB); ceiling warnings: "
              "%zu over %d tails (goal: exactly one each)\n",
              static_cast<double>(first_peak) / 1024.0, static_cast<double>(peak) / 1024.0, warnings,
              kTailRounds + 2);
  fs::remove(log);
}

void table_section(const fs::path& dir) {
  const fs::path command = dir / "agent";
  std::ofstream(command) << "#!/bin/sh\n";
  fs::permissions(command, fs::perms(0755));
  Manifest legacy;
  for (int i = 0; i < kAgents; ++i) {
    AgentSpec spec;
    spec.id = "agent-" + std::to_string(i);
    spec.name = spec.id;
    spec.command = command.string();
    spec.token = std::string(43, 't');
    legacy.agents.push_back(std::move(spec));
  }
  const fs::path manifest = dir / "state" / "agents.json";
  fail_if(!write_json_atomic(manifest, legacy), "agents.json");
  auto opened = Supervisor::with_paths(manifest, dir / "state" / "logs");
  fail_if(!opened, "opening the supervisor");
  Supervisor supervisor = std::move(*opened);

  std::vector<double> persists;
  for (int i = 0; i < kPersistRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fail_if(!halyn_core::block_on(supervisor.persist_with_manifest_scope(std::nullopt)), "persist");
    persists.push_back(seconds_since(start));
  }
  const Spread persist = halyn_bench::spread_of(persists);

  const auto quiet = halyn_bench::percentiles_of(list_latencies(supervisor));
  std::atomic<bool> stop{false};
  std::atomic<int> persisted{0};
  std::atomic<bool> ended{false};
  asio::co_spawn(
      halyn_core::runtime().executor(),
      [&]() -> asio::awaitable<void> {
        while (!stop) {
          fail_if(!co_await supervisor.persist_with_manifest_scope(std::nullopt), "persist");
          ++persisted;
        }
        ended = true;
      },
      asio::detached);
  const auto busy = halyn_bench::percentiles_of(list_latencies(supervisor));
  stop = true;
  while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::printf("\n%d agents: one persist without scope: min %.1f ms, median %.1f ms\n", kAgents, persist.min * 1e3,
              persist.median * 1e3);
  std::printf("%-44s %9s %9s %9s\n", "list() latency, us", "min", "median", "p99");
  std::printf("%-44s %9.1f %9.1f %9.1f\n", "no persist running", quiet.min, quiet.median, quiet.p99);
  std::printf("%-44s %9.1f %9.1f %9.1f\n", "persists back to back", busy.min, busy.median, busy.p99);
  std::printf("p99 busy / quiet: %.2fx, %d persists completed during the busy lists (goal: unaffected)\n",
              busy.p99 / quiet.p99, persisted.load());
}

}  // namespace bench

int main() {
  auto dir = halyn_core::ScratchDirectory::create("halyn-supervisor-bench");
  bench::fail_if(!dir, "scratch directory");
  bench::tail_section(dir->path());
  bench::table_section(dir->path());
  return 0;
}
