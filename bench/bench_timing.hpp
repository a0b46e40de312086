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

// The least and the middle of a benchmark's repeated figures.
struct Spread {
  double min = 0;
  double median = 0;
};

inline Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2]};
}

}  // namespace halyn_bench
