// Timing loop and resident-memory readings shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace halyn_bench {

struct Timing {
  int rounds = 0;
  double seconds = 0;
  double ms_each() const { return seconds * 1e3 / rounds; }
  double per_second() const { return rounds / seconds; }
};

// Runs `run` once to warm up, then repeatedly for about `seconds`.
template <class F>
Timing time_rounds(F&& run, double seconds = 1.0) {
  using clock = std::chrono::steady_clock;
  run();
  Timing timing;
  const auto start = clock::now();
  do {
    run();
    ++timing.rounds;
    timing.seconds = std::chrono::duration<double>(clock::now() - start).count();
  } while (timing.seconds < seconds);
  return timing;
}

// The fastest and the middle of several timed rounds, in seconds.
struct Spread {
  double min = 0;
  double median = 0;
};

// One row of ours beside a peer in milliseconds, min and median, with the
// peer's time over ours; `width` is the first column's.
inline void print_peer_row(const char* what, const Spread& ours, const char* peer_what,
                           const std::optional<Spread>& peer, int width) {
  if (peer) {
    fmt::print("{:<{}} {:>9.3f} {:>9.3f}   {:<26} {:>9.3f} {:>9.3f}   {:>6.2f}x {:>6.2f}x\n", what, width,
               ours.min * 1e3, ours.median * 1e3, peer_what, peer->min * 1e3, peer->median * 1e3,
               peer->min / ours.min, peer->median / ours.median);
  } else {
    fmt::print("{:<{}} {:>9.3f} {:>9.3f}   {:<26} (did not run)\n", what, width, ours.min * 1e3,
               ours.median * 1e3, peer_what);
  }
}

inline Spread spread_of(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), seconds[seconds.size() / 2]};
}

// One warm-up call of `run`, then `rounds` timed calls: their spread.
template <class F>
Spread timed_rounds(F&& run, int rounds) {
  run();
  std::vector<double> seconds;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return spread_of(std::move(seconds));
}

// The fastest, the middle and the 99th percentile of several timings, in
// the unit they are given in.
struct Percentiles {
  double min = 0;
  double median = 0;
  double p99 = 0;
};

inline Percentiles percentiles_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))]; };
  return {values.front(), at(0.5), at(0.99)};
}

// Times each of `runs` `rounds` times, taking turns (one round of each, in
// a rotating order, then the next), so that a machine whose load changes
// during the benchmark weighs on all of them alike. Each runs once first to
// warm up. Answers their spreads in the order given.
template <class F>
std::vector<Spread> interleaved_spreads(std::vector<F>& runs, int rounds) {
  using clock = std::chrono::steady_clock;
  for (auto& run : runs) run();
  std::vector<std::vector<double>> seconds(runs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < runs.size(); ++turn) {
      std::size_t which = (turn + static_cast<std::size_t>(round)) % runs.size();
      const auto start = clock::now();
      runs[which]();
      seconds[which].push_back(std::chrono::duration<double>(clock::now() - start).count());
    }
  }
  std::vector<Spread> spreads;
  for (auto& each : seconds) spreads.push_back(spread_of(std::move(each)));
  return spreads;
}

// A "/proc/self/status" field in kilobytes (VmRSS, VmHWM); 0 where /proc is
// not there.
inline long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) return std::atol(line.c_str() + prefix.size());
  }
  return 0;
}

// Starts the high-water mark (VmHWM) afresh at the current resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace halyn_bench
