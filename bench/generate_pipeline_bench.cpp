// The generate pipeline's own cost: a tracked generation of a 200-message
// conversation, served by an instant host runner, over registries of 70 and
// 1,000 rows. Beside it, in the same run and in turns with it, the floor: the
// same runner driven through the 64-event channel and the stream accumulator
// alone (its task spawned and joined the same way, on a copy of the same
// request). Printed: min, median and p99 of both, the overhead (pipeline
// median minus floor median) and the ratio; then 64 concurrent calls over
// the 70-row registry, their throughput and p99. Goal: at 70 rows, median
// overhead under 2 ms.
//
//   halyn_generate_pipeline_bench [rounds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include "bench_timing.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/abort_on_drop_task.hpp"
#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/host_runner/runner.hpp"
#include "halyn/inference/stream/accumulator.hpp"
#include "routing_rows.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using halyn_inference::InferenceEngine;
using halyn_inference::host_runner::RunnerError;
using halyn_inference::host_runner::RunnerResult;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_inference::stream::StreamEvent;
using halyn_inference::tasks::generate::GenerateRequest;
using RunnerOutput = halyn_core::Result<RunnerResult, RunnerError>;

constexpr int kMessages = 200;
constexpr int kConcurrent = 64;
constexpr const char* kHost = "host-runner";

// Streams one text piece and answers at once.
class InstantRunner final : public halyn_inference::host_runner::InferenceRunner {
 public:
  boost::asio::awaitable<RunnerOutput> generate(GenerateRequest, halyn_inference::host_runner::EventEmitter events) override {
    StreamEvent piece = StreamEvent::TextDelta{"the answer"};
    co_await events.emit(std::move(piece));
    co_return RunnerResult{};
  }
};

// Signed in, no hint: nothing read from the machine's state.
class FixedCredentials final : public halyn_inference::CredentialViews {
 public:
  halyn_auth::authority_hint::CredentialAuthorityHint credential_authority_hint() const override {
    return halyn_auth::authority_hint::CredentialAuthorityHint::unknown();
  }
  boost::asio::awaitable<halyn_core::Result<std::optional<halyn_auth::credential_read::ResolvedOstrelCredential>,
                                            halyn_auth::credential_read::CredentialReadError>>
  resolve_credential() const override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<halyn_auth::context::ContextCredentialResult> resolve_context_credential(
      const halyn_context::WorkContext&) const override {
    co_return halyn_core::fail(halyn_auth::context::ContextCredentialErrc::signed_out);
  }
};

GenerateRequest conversation() {
  GenerateRequest request;
  request.prompt = "Summarise the conversation so far.";
  request.model = kHost;
  std::vector<halyn_inference_types::Message> messages;
  for (int i = 0; i < kMessages; ++i) {
    std::string text = fmt::format("Turn {}: {}", i, std::string(180, static_cast<char>('a' + i % 26)));
    if (i % 2 == 0) {
      messages.push_back(halyn_inference_types::Message::User{std::move(text)});
    } else {
      halyn_inference_types::Message::Assistant reply;
      reply.content = std::move(text);
      messages.push_back(std::move(reply));
    }
  }
  request.messages = std::move(messages);
  return request;
}

std::vector<ModelSchema> rows_of(int count) {
  std::vector<ModelSchema> rows;
  rows.push_back(routing_rows::Row(kHost).source(ModelSource::Delegated{}));
  for (int i = 1; i < count; ++i) {
    rows.push_back(routing_rows::Row(fmt::format("provider{}/model-{}", i % 7, i)).provider(fmt::format("p{}", i % 7)));
  }
  return rows;
}

std::shared_ptr<InferenceEngine> engine_over(int rows, const std::filesystem::path& state) {
  halyn_inference::InferenceConfig config;
  config.models_dir = state / "models";
  config.state_dir = state / "state";
  return halyn_inference::InferenceEngineBuilder(config)
      .registry(std::make_shared<const halyn_inference::registry::UnifiedRegistry>(config.models_dir,
                                                                                   config.state_dir, rows_of(rows)))
      .credentials(std::make_shared<FixedCredentials>())
      .build();
}

boost::asio::awaitable<bool> tracked_call(InferenceEngine& engine, const GenerateRequest& request) {
  // Named first: g++ 12 destroys an aggregate temporary of a statement that
  // co_awaits twice.
  GenerateRequest copy = request.clone();
  auto outcome = co_await engine.generate_tracked(std::move(copy));
  co_return outcome.has_value() && outcome->text == "the answer";
}

// The runner through the channel and the accumulator, nothing else.
boost::asio::awaitable<bool> floor_call(const GenerateRequest& request) {
  auto runner = halyn_inference::host_runner::current_inference_runner();
  auto channel = halyn_inference::host_runner::make_event_channel();
  auto executor = co_await boost::asio::this_coro::executor;
  GenerateRequest copy = request.clone();
  auto task = halyn_core::AbortOnDropTask<RunnerOutput>::spawn(
      executor, runner->generate(std::move(copy), std::move(channel.emitter)));
  halyn_inference::stream::StreamAccumulator accumulator;
  while (auto event = co_await channel.events.receive()) accumulator.push(std::move(*event));
  auto reply = std::move(accumulator).finish_with_usage();
  auto joined = co_await task.join();
  co_return joined.has_value() && reply.text == "the answer";
}

double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using Figures = halyn_bench::Percentiles;

template <class Work>
double time_one(Work work) {
  const auto start = Clock::now();
  if (!halyn_core::block_on(work())) {
    std::fprintf(stderr, "a call failed\n");
    std::exit(1);
  }
  return seconds_of(Clock::now() - start);
}

void print_row(const char* label, const Figures& f) {
  fmt::print("  {:<34} min {:>8.3f} ms  median {:>8.3f} ms  p99 {:>8.3f} ms\n", label, f.min * 1e3, f.median * 1e3,
             f.p99 * 1e3);
}

// Tracked calls beside the floor, in turns; answers the pipeline's median
// overhead in seconds.
double sequential(int rows, int rounds, const GenerateRequest& request, const std::filesystem::path& state) {
  auto engine = engine_over(rows, state);
  std::vector<double> pipeline;
  std::vector<double> floor;
  for (int i = 0; i < 10; ++i) {
    time_one([&] { return tracked_call(*engine, request); });
    time_one([&] { return floor_call(request); });
  }
  for (int i = 0; i < rounds; ++i) {
    pipeline.push_back(time_one([&] { return tracked_call(*engine, request); }));
    floor.push_back(time_one([&] { return floor_call(request); }));
  }
  const Figures p = halyn_bench::percentiles_of(pipeline);
  const Figures f = halyn_bench::percentiles_of(floor);
  fmt::print("{} rows, {} messages, {} rounds\n", rows, kMessages, rounds);
  print_row("generate_tracked", p);
  print_row("floor (runner, channel, accumulator)", f);
  const double overhead = p.median - f.median;
  fmt::print("  overhead (median - floor median) {:.3f} ms; ratio median {:.2f}, min {:.2f}\n", overhead * 1e3,
             p.median / f.median, p.min / f.min);
  return overhead;
}

void concurrent(int rows, const GenerateRequest& request, const std::filesystem::path& state) {
  auto engine = engine_over(rows, state);
  std::vector<double> latencies(kConcurrent);
  std::atomic<int> served{0};
  std::latch done(kConcurrent);
  const auto start = Clock::now();
  for (int i = 0; i < kConcurrent; ++i) {
    boost::asio::co_spawn(
        halyn_core::runtime().executor(),
        [&, i]() -> boost::asio::awaitable<void> {
          const auto began = Clock::now();
          if (co_await tracked_call(*engine, request)) served.fetch_add(1);
          latencies[static_cast<std::size_t>(i)] = seconds_of(Clock::now() - began);
        },
        [&](std::exception_ptr) { done.count_down(); });
  }
  done.wait();
  const double wall = seconds_of(Clock::now() - start);
  const Figures f = halyn_bench::percentiles_of(latencies);
  fmt::print("{} concurrent calls over {} rows: {} served, {:.0f} calls/s, p99 {:.3f} ms, median {:.3f} ms\n",
             kConcurrent, rows, served.load(), kConcurrent / wall, f.p99 * 1e3, f.median * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const auto state = std::filesystem::temp_directory_path() / fmt::format("halyn_generate_pipeline_bench_{}", ::getpid());
  halyn_inference::host_runner::register_inference_runner(std::make_shared<InstantRunner>());
  const GenerateRequest request = conversation();

  const double overhead = sequential(70, rounds, request, state);
  fmt::print("  goal: median overhead under 2 ms at 70 rows: {}\n", overhead < 2e-3 ? "met" : "NOT met");
  sequential(1000, std::max(20, rounds / 4), request, state);
  concurrent(70, request, state);

  halyn_inference::host_runner::clear_inference_runner();
  std::error_code ignored;
  std::filesystem::remove_all(state, ignored);
  return 0;
}
