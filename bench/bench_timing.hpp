// Timing loop shared by the benchmarks.
#pragma once

#include <chrono>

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

}  // namespace halyn_bench
