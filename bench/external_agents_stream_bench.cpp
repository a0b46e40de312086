// The stream-JSON reader of coding-agent invocations, and cancellation:
// - `process_stream` over a 100,000-line (about 10 MB) fixture fed by a
//   `cat` child, with and without an emitter, in lines/s, beside a Python
//   loop doing `json.loads` over the same lines (bench/
//   external_agents_stream_bench.py on the .venv interpreter). Goal: 3x.
// - Peak resident growth while reading 10,000 and 100,000 lines: apart from
//   the tool uses it keeps, it must not grow with the stream.
// - Cancellation latency, from the flag being set to the child reaped, over
//   100 runs of a sleeping child: p50 and p99, expected under 60 ms.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/external_agents/runner.hpp"

namespace bench {

using namespace halyn_external_agents;

constexpr int kRounds = 7;
constexpr int kCancelRuns = 100;

void fail_if(bool failed, const char* what) {
  if (!failed) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

// Mostly assistant text turns of about 100 bytes; one line in 1,000 carries
// a tool use, and the stream ends with its result.
std::filesystem::path write_fixture(const std::filesystem::path& dir, int lines) {
  const auto path = dir / ("stream-" + std::to_string(lines) + ".jsonl");
  std::ofstream out(path, std::ios::binary);
  out << R"({"type":"system","subtype":"init","session_id":"s-1","tools":["Read","Bash"],"model":"m"})" << '\n';
  for (int i = 1; i + 1 < lines; ++i) {
    if (i % 1000 == 0) {
      out << R"({"type":"assistant","session_id":"s-1","uuid":"u)" << i
          << R"(","message":{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"Read","input":{}}]}})"
          << '\n';
    } else {
      out << R"({"type":"assistant","session_id":"s-1","uuid":"u)" << i
          << R"(","message":{"role":"assistant","content":[{"type":"text","text":"step )" << i << R"("}]}})" << '\n';
    }
  }
  out << R"({"type":"result","subtype":"success","is_error":false,"session_id":"s-1","result":"done","num_turns":3})"
      << '\n';
  return path;
}

InvokeResult read_stream(const std::filesystem::path& fixture, const EventEmitter& emitter) {
  auto started = halyn_core::ChildProcess::start({.argv = {"cat", fixture.string()}});
  fail_if(!started, "starting cat");
  halyn_core::ChildProcess child = std::move(*started);
  auto reading = [&]() -> boost::asio::awaitable<InvokeOutcome> {
    auto result = co_await process_stream(child, emitter);
    (void)co_await child.wait();
    co_return result;
  };
  auto outcome = halyn_core::block_on(reading());
  fail_if(!outcome, "reading the stream");
  return std::move(*outcome);
}

double cancel_latency_ms() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::int64_t> set_at{0};
  auto run = []() -> boost::asio::awaitable<InvokeOutcome> {
    halyn_core::ProcessSpec spec{.argv = {"sleep", "600"}};
    spec.stop_grace = std::chrono::milliseconds(0);
    auto ran = co_await halyn_core::default_process_runner().run(std::move(spec));
    co_return InvokeResult{};
  };
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    set_at = std::chrono::steady_clock::now().time_since_epoch().count();
    flag->store(true, std::memory_order_release);
  });
  auto outcome = halyn_core::block_on(await_invocation(run(), std::nullopt, flag));
  const auto reaped = std::chrono::steady_clock::now().time_since_epoch().count();
  setter.join();
  fail_if(outcome.has_value(), "cancelling");
  return static_cast<double>(reaped - set_at.load()) / 1e6;
}

}  // namespace bench

int main() {
  using namespace bench;
  const std::filesystem::path dir = HALYN_BENCH_TREES;
  std::filesystem::create_directories(dir);
  const auto small = write_fixture(dir, 10'000);
  const auto large = write_fixture(dir, 100'000);
  const double lines = 100'000;

  auto count = std::make_shared<std::size_t>(0);
  EventEmitter emitter = std::make_shared<const std::function<void(StreamEvent)>>([count](StreamEvent) { ++*count; });
  std::vector<std::function<void()>> runs = {[&] { read_stream(large, nullptr); }, [&] { read_stream(large, emitter); }};
  const auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);

  const std::string root = halyn_bench::source_root();
  const auto peer = halyn_bench::run_peer(halyn_bench::python_interpreter(root) + " " + root +
                                          "/bench/external_agents_stream_bench.py " + large.string() + " " +
                                          std::to_string(kRounds));
  std::printf("process_stream, 100,000 lines (%.1f MB):\n", static_cast<double>(std::filesystem::file_size(large)) / 1e6);
  std::printf("  no emitter   min %.1f ms  median %.1f ms  (%.0f lines/s at the median)\n", spreads[0].min * 1e3,
              spreads[0].median * 1e3, lines / spreads[0].median);
  std::printf("  emitter      min %.1f ms  median %.1f ms  (%.0f lines/s at the median)\n", spreads[1].min * 1e3,
              spreads[1].median * 1e3, lines / spreads[1].median);
  if (peer) {
    const auto figures = nlohmann::json::parse(*peer);
    const double peer_min = figures["min"].get<double>();
    const double peer_median = figures["median"].get<double>();
    std::printf("  python json.loads loop  min %.1f ms  median %.1f ms  (%.0f lines/s at the median)\n",
                peer_min * 1e3, peer_median * 1e3, lines / peer_median);
    std::printf("  ratio (python / runner), median: no emitter %.2fx, emitter %.2fx (goal >= 3x)\n",
                peer_median / spreads[0].median, peer_median / spreads[1].median);
  }

  for (const auto& fixture : {small, large}) {
    const long before = halyn_bench::status_kb("VmRSS");
    halyn_bench::reset_peak();
    InvokeResult result = read_stream(fixture, nullptr);
    const long peak = halyn_bench::status_kb("VmHWM");
    std::printf("peak resident growth, %s: %ld kB (%zu tool uses kept)\n", fixture.filename().c_str(), peak - before,
                result.tool_uses.size());
  }

  std::vector<double> latencies;
  for (int i = 0; i < kCancelRuns; ++i) latencies.push_back(cancel_latency_ms());
  const auto spread = halyn_bench::percentiles_of(latencies);
  std::printf("cancellation, flag set -> child reaped, %d runs: min %.1f ms  p50 %.1f ms  p99 %.1f ms (expected < 60)\n",
              kCancelRuns, spread.min, spread.median, spread.p99);
  return 0;
}
