// Timing loop shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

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

inline Spread spread_of(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), seconds[seconds.size() / 2]};
}

// Runs `run` once to warm up, then `rounds` times, each timed on its own.
template <class F>
Spread time_spread(F&& run, int rounds) {
  using clock = std::chrono::steady_clock;
  run();
  std::vector<double> seconds;
  for (int i = 0; i < rounds; ++i) {
    const auto start = clock::now();
    run();
    seconds.push_back(std::chrono::duration<double>(clock::now() - start).count());
  }
  return spread_of(std::move(seconds));
}

}  // namespace halyn_bench
