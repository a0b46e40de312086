// What a consolidation pass costs the executor's "infer" path. Eight tasks
// call `build_context` in a loop on one locked engine (2,000 facts, 64
// conversation turns) for three seconds, first alone, then while one
// `consolidate` pass runs against a fake model that takes 500 ms per
// generate call (its compaction summarises four clusters). The pass holds
// the engine lock across its model calls by design, so the second phase
// shows the stall: throughput and min / median / p99 latency of the calls,
// the first phase being the peer.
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
#include "halyn/memgine/engine/memgine_engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using halyn_memgine::Embedding;
using halyn_memgine::MemgineEngine;
using LockedEngine = halyn_core::AsyncLocked<std::shared_ptr<MemgineEngine>>;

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

std::shared_ptr<MemgineEngine> filled_engine(std::shared_ptr<SlowModel> model) {
  auto config = halyn_memgine::example_config();
  config.max_cluster_size = 16;
  auto engine = std::make_shared<MemgineEngine>(config, model);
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

// Eight callers for `kPhase`; `during` runs on a thread of its own meanwhile.
template <class F>
Phase run_phase(LockedEngine& locked, F during) {
  std::mutex mutex;
  Phase phase;
  const auto start = Clock::now();
  std::vector<std::thread> callers;
  for (int t = 0; t < kTasks; ++t) {
    callers.emplace_back([&, t] {
      std::vector<double> mine;
      while (Clock::now() - start < kPhase) {
        const auto begin = Clock::now();
        halyn_core::block_on([&]() -> boost::asio::awaitable<void> {
          auto guard = co_await locked.lock();
          (void)co_await (*guard)->build_context(fmt::format("who owns the {} cache", kWords[t % 8]));
        }());
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      }
      std::lock_guard lock(mutex);
      phase.latencies_ms.insert(phase.latencies_ms.end(), mine.begin(), mine.end());
    });
  }
  std::thread side(during);
  for (auto& caller : callers) caller.join();
  side.join();
  phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return phase;
}

void row(const char* what, const Phase& phase) {
  const auto p = halyn_bench::percentiles_of(phase.latencies_ms);
  fmt::print("  {:<34} {:>10.0f} {:>9.2f} {:>9.2f} {:>9.1f}\n", what,
             static_cast<double>(phase.latencies_ms.size()) / phase.seconds, p.min, p.median, p.p99);
}

}  // namespace

int main() {
  auto model = std::make_shared<SlowModel>();
  LockedEngine locked(filled_engine(model));
  const Phase alone = run_phase(locked, [] {});
  halyn_engine::executor::ConsolidationReport report;
  double pass_seconds = 0;
  const Phase contended = run_phase(locked, [&] {
    const auto begin = Clock::now();
    report = halyn_core::block_on([&]() -> boost::asio::awaitable<halyn_engine::executor::ConsolidationReport> {
      auto guard = co_await locked.lock();
      co_return co_await (*guard)->consolidate();
    }());
    pass_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  });
  fmt::print("build_context from {} tasks for {} s each ({} facts, {} turns)\n", kTasks, kPhase.count(), kFacts,
             kTurns);
  fmt::print("  {:<34} {:>10} {:>9} {:>9} {:>9}\n", "", "calls/s", "min ms", "median ms", "p99 ms");
  row("alone (peer)", alone);
  row("beside one consolidate pass", contended);
  fmt::print("consolidate: {:.2f} s, {} model calls of {} ms, {} turns compacted, {} summaries\n", pass_seconds,
             model->calls.load(), kModelLatency.count(), report.turns_compacted, report.summaries_created);
  return 0;
}
