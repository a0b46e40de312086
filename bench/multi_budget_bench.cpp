// Agent admission under the coordination budget: 10,000 `begin_agent` calls
// spread over 8 threads against an agent cap of 1,000, beside the same
// 10,000 calls made one after another on one thread (the floor: the same
// counters without contention), taking turns in one run. Each call is timed
// on its own, so both sides carry the same clock reads. Prints calls per
// second (min and median over the rounds, from each round's span) and the
// p99 call latency of both, and their ratio; every round must admit exactly
// 1,000 agents.
#include "bench_timing.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

#include "halyn/multi/shared.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCalls = 10'000;
constexpr int kThreads = 8;
constexpr std::uint32_t kCap = 1'000;
constexpr int kRounds = 40;

struct Round {
  double seconds = 0;
  std::vector<double> latencies_ns;
  int admitted = 0;
};

halyn_multi::SharedInfra capped_run() {
  halyn_multi::BudgetLimits limits;
  limits.max_agents = kCap;
  return halyn_multi::SharedInfra::make().with_budget(limits);
}

// `calls` admissions on this thread, each timed; answers how many were
// admitted and the span they took.
int admit(const halyn_multi::SharedInfra& infra, int calls, double* latencies_ns, Clock::time_point& first,
          Clock::time_point& last) {
  int admitted = 0;
  first = Clock::now();
  Clock::time_point before = first;
  for (int i = 0; i < calls; ++i) {
    const bool ok = infra.begin_agent().has_value();
    const Clock::time_point after = Clock::now();
    latencies_ns[i] = std::chrono::duration<double, std::nano>(after - before).count();
    before = after;
    admitted += ok ? 1 : 0;
  }
  last = before;
  return admitted;
}

Round contended_round() {
  auto infra = capped_run();
  Round round;
  round.latencies_ns.resize(kCalls);
  std::vector<Clock::time_point> firsts(kThreads), lasts(kThreads);
  std::vector<int> admitted(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  constexpr int kEach = kCalls / kThreads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      admitted[t] = admit(infra, kEach, round.latencies_ns.data() + t * kEach, firsts[t], lasts[t]);
    });
  }
  for (auto& thread : threads) thread.join();
  round.seconds =
      std::chrono::duration<double>(*std::max_element(lasts.begin(), lasts.end()) -
                                    *std::min_element(firsts.begin(), firsts.end()))
          .count();
  for (int one : admitted) round.admitted += one;
  return round;
}

Round plain_round() {
  auto infra = capped_run();
  Round round;
  round.latencies_ns.resize(kCalls);
  Clock::time_point first, last;
  round.admitted = admit(infra, kCalls, round.latencies_ns.data(), first, last);
  round.seconds = std::chrono::duration<double>(last - first).count();
  return round;
}

struct Figures {
  halyn_bench::Spread seconds;
  double p99_ns = 0;
  bool exact = true;
};

void add(const Round& round, std::vector<double>& seconds, std::vector<double>& latencies, bool& exact) {
  seconds.push_back(round.seconds);
  latencies.insert(latencies.end(), round.latencies_ns.begin(), round.latencies_ns.end());
  exact = exact && round.admitted == static_cast<int>(kCap);
}

void report(const char* name, const Figures& f) {
  std::printf("%-34s min %12.0f calls/s  median %12.0f calls/s  p99 %8.0f ns  %s\n", name, kCalls / f.seconds.min,
              kCalls / f.seconds.median, f.p99_ns, f.exact ? "1000 admitted each round" : "WRONG ADMISSION COUNT");
}

}  // namespace

int main() {
  contended_round();
  plain_round();
  std::vector<double> contended_seconds, plain_seconds, contended_latencies, plain_latencies;
  bool contended_exact = true, plain_exact = true;
  // Taking turns, so that a change of load weighs on both alike.
  for (int r = 0; r < kRounds; ++r) {
    add(contended_round(), contended_seconds, contended_latencies, contended_exact);
    add(plain_round(), plain_seconds, plain_latencies, plain_exact);
  }
  Figures contended{halyn_bench::spread_of(contended_seconds), halyn_bench::percentiles_of(contended_latencies).p99,
                    contended_exact};
  Figures plain{halyn_bench::spread_of(plain_seconds), halyn_bench::percentiles_of(plain_latencies).p99, plain_exact};
  std::printf("%d begin_agent calls per round, cap %u, %d rounds\n", kCalls, kCap, kRounds);
  report("8 threads, one budget", contended);
  report("one thread, plain loop (floor)", plain);
  std::printf("ratios: floor/contended throughput min %.2f median %.2f; contended/floor p99 latency %.2f\n",
              contended.seconds.min / plain.seconds.min, contended.seconds.median / plain.seconds.median,
              contended.p99_ns / plain.p99_ns);
  return contended_exact && plain_exact ? 0 : 1;
}
