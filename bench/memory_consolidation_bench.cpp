// What a consolidation pass costs the executor's "infer" path. Eight tasks
// call `build_context` in a loop on one engine (2,000 facts, 64
// conversation turns), copying it out of its slot as the executor does:
// first alone for three seconds (the peer), then for as long as one
// `consolidate` pass runs against a fake model that takes 500 ms per
// generate call (its compaction summarises four clusters). The engine lets
// go of its state across the pass's model calls, so the calls beside the
// pass should see about the latency of the calls alone: the goal is a p99
// beside the pass within 2x the p99 alone. Each round builds a fresh
// engine and runs both phases; the rounds' ratios are reported one by one
// and as min / median.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench_timing.hpp"
#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/memgine/engine/memory_engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using halyn_memgine::Embedding;
using halyn_memgine::MemoryEngine;
using LockedEngine = halyn_core::AsyncLocked<std::shared_ptr<MemoryEngine>>;

constexpr int kTasks = 8;
constexpr int kFacts = 2'000;
constexpr int kTurns = 64;
constexpr auto kPhase = std::chrono::seconds(3);
constexpr auto kModelLatency = std::chrono::milliseconds(500);

const char* const kWords[] = {"deploy", "service", "rollback", "cache", "latency", "owner", "review", "storage"};

class SlowModel final : public halyn_memgine::InferenceHandle {
 public:
  boost::asio::awaitable<halyn_core::Result<std::string, halyn_inference::InferenceError>> generate(
      halyn_inference::tasks::generate::GenerateRequest) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kModelLatency);
    co_await timer.async_wait(boost::asio::use_awaitable);
    ++calls;
    co_return std::string(R"({"summary":"they chatted about the weather","key_facts":[]})");
  }
  boost::asio::awaitable<halyn_core::Result<std::vector<Embedding>, halyn_inference::InferenceError>> embed(
      halyn_inference::tasks::embed::EmbedRequest request) override {
    // Turns lie along one axis and facts along another, so no fact covers a
    // turn and the turns cluster together.
    std::vector<Embedding> out;
    for (const auto& text : request.texts) {
      const bool turn = text.starts_with("user:") || text.starts_with("assistant:");
      out.push_back(turn ? Embedding{1.0f, 0.0f} : Embedding{0.0f, 1.0f});
    }
    co_return out;
  }
  std::atomic<int> calls{0};
};

std::shared_ptr<MemoryEngine> filled_engine(std::shared_ptr<SlowModel> model) {
  auto config = halyn_memgine::example_config();
  config.max_cluster_size = 16;
  auto engine = std::make_shared<MemoryEngine>(config, model);
  for (int i = 0; i < kFacts; ++i) {
    halyn_memgine::FactInput f;
    f.fact_id = fmt::format("f{}", i);
    f.key = fmt::format("{}-{}", kWords[i % 8], i % 50);
    f.content = fmt::format("the {} of {} is owned by team {}", kWords[i % 8], kWords[(i + 3) % 8], i % 97);
    f.authority = "user";
    f.scope = "global";
    f.ts = halyn_core::DateTime(halyn_core::DateTime::TimePoint(std::chrono::seconds(1'700'000'000 + i)));
    engine->ingest_fact(std::move(f));
  }
  for (int i = 0; i < kTurns; ++i) {
    halyn_memgine::MemNode turn;
    turn.kind = halyn_memgine::graph::MemKind::turn;
    turn.layer = 3;
    turn.key = i % 2 ? "assistant" : "user";
    turn.content = "we talked about the weather and the lunch menu at some length today again";
    turn.ts = halyn_core::DateTime(halyn_core::DateTime::TimePoint(std::chrono::seconds(1'800'000'000 + i)));
    engine->graph().insert(std::move(turn));
  }
  halyn_core::block_on(engine->embed_pending());
  return engine;
}

struct Phase {
  std::vector<double> latencies_ms;
  double seconds = 0;
};

// The executor's way to the engine: the slot is held for the copy alone.
std::shared_ptr<MemoryEngine> attached(LockedEngine& slot) {
  return halyn_core::block_on([&]() -> boost::asio::awaitable<std::shared_ptr<MemoryEngine>> {
    auto guard = co_await slot.lock();
    co_return *guard;
  }());
}

// Eight callers until `keep_going` says no; `during` runs on a thread of
// its own meanwhile, started before them.
template <class Go, class F>
Phase run_phase(LockedEngine& slot, Go keep_going, F during) {
  std::mutex mutex;
  Phase phase;
  const auto start = Clock::now();
  std::thread side(during);
  std::vector<std::thread> callers;
  for (int t = 0; t < kTasks; ++t) {
    callers.emplace_back([&, t] {
      std::vector<double> mine;
      while (keep_going(start)) {
        const auto begin = Clock::now();
        const auto engine = attached(slot);
        (void)halyn_core::block_on(engine->build_context(fmt::format("who owns the {} cache", kWords[t % 8])));
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      }
      std::lock_guard lock(mutex);
      phase.latencies_ms.insert(phase.latencies_ms.end(), mine.begin(), mine.end());
    });
  }
  for (auto& caller : callers) caller.join();
  side.join();
  phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return phase;
}

struct Round {
  Phase alone;
  Phase beside;
  double pass_seconds = 0;
  int model_calls = 0;
  halyn_engine::executor::ConsolidationReport report;
};

Round run_round() {
  auto model = std::make_shared<SlowModel>();
  LockedEngine slot(filled_engine(model));
  Round round;
  round.alone = run_phase(
      slot, [](Clock::time_point start) { return Clock::now() - start < kPhase; }, [] {});
  std::atomic<bool> passing{true};
  round.beside = run_phase(
      slot, [&](Clock::time_point) { return passing.load(); },
      [&] {
        const auto begin = Clock::now();
        round.report = halyn_core::block_on(attached(slot)->consolidate());
        round.pass_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        passing = false;
      });
  round.model_calls = model->calls.load();
  return round;
}

void row(const char* what, const Phase& phase) {
  const auto p = halyn_bench::percentiles_of(phase.latencies_ms);
  fmt::print("    {:<28} {:>9.0f} {:>9.2f} {:>9.2f} {:>9.1f}\n", what,
             static_cast<double>(phase.latencies_ms.size()) / phase.seconds, p.min, p.median, p.p99);
}

}  // namespace

int main() {
  constexpr int kRounds = 3;
  fmt::print("build_context from {} tasks, alone for {} s, then beside one consolidate pass ({} facts, {} turns)\n",
             kTasks, kPhase.count(), kFacts, kTurns);
  std::vector<double> ratios;
  for (int r = 1; r <= kRounds; ++r) {
    const Round round = run_round();
    const double ratio = halyn_bench::percentiles_of(round.beside.latencies_ms).p99 /
                         halyn_bench::percentiles_of(round.alone.latencies_ms).p99;
    ratios.push_back(ratio);
    fmt::print("  round {}\n", r);
    fmt::print("    {:<28} {:>9} {:>9} {:>9} {:>9}\n", "", "calls/s", "min ms", "median ms", "p99 ms");
    row("alone (peer)", round.alone);
    row("beside the pass", round.beside);
    fmt::print("    p99 beside / alone: {:.2f}x; the pass: {:.2f} s, {} model calls of {} ms, {} turns compacted, "
               "{} summaries\n",
               ratio, round.pass_seconds, round.model_calls, kModelLatency.count(), round.report.turns_compacted,
               round.report.summaries_created);
  }
  const auto spread = halyn_bench::spread_of(ratios);
  fmt::print("p99 beside / alone over {} rounds: min {:.2f}x, median {:.2f}x (goal: at most 2x)\n", kRounds, spread.min,
             spread.median);
  return 0;
}
