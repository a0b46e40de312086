// The generic remote request path under load beside two Python peers, all
// against one scripted server (tests/support/fake_http.py, plain HTTP on
// 127.0.0.1) answering a chat-completions reply:
//
//   1. 200 concurrent generate requests through RemoteBackend (preparation,
//      authority with a pooled key, the POST, the reply parsed, the key
//      reported), each round one burst of 200;
//   2. the same 200 requests from a Python thread pool with http.client;
//   3. the same 200 chat-completions requests with litellm.acompletion
//      (installed into the .venv by the peer on its first run; skipped when
//      that fails);
//   4. 200 requests one at a time through RemoteBackend, beside one
//      http.client connection POSTing them one at a time and reading each
//      reply with json.loads.
//
//   halyn_remote_requests_bench [rounds] [mine]
//
// "mine" runs load 1 alone (for a profiler or the sanitizers). Figures: the
// rounds' requests per second (of the fastest round, from its minimum time,
// and of the median round), the p50 and p99 latency of
// a request over all rounds, and CPU per request (this process's CPU time;
// the peers measure their own); one at a time also this process's context
// switches per request (the server is a child of its own). Goals: at least
// the http.client pool's throughput, and at least 5x litellm's requests per
// second at no more CPU per request; one at a time, at least http.client's
// requests per second at no more than 1.5 context switches a request.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "halyn/core/json.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/remote/backend.hpp"
#include "halyn/inference/remote/http_client.hpp"
#include "halyn/testing/fake_http.hpp"
#include "bench_peer.hpp"
#include "bench_timing.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using halyn_core::json::Json;
namespace remote = halyn_inference::remote;
namespace schema = halyn_inference::schema;

constexpr int kConcurrency = 200;
constexpr const char* kKeyVariable = "HALYN_BENCH_REMOTE_KEY";

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long process_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

Json chat_reply() {
  return Json{{"json",
               {{"choices", Json::array({{{"finish_reason", "stop"},
                                          {"message", {{"content", "hello from the bench"}, {"role", "assistant"}}}}})},
                {"id", "chatcmpl-bench"},
                {"model", "bench-model"},
                {"object", "chat.completion"},
                {"usage", {{"completion_tokens", 5}, {"prompt_tokens", 9}, {"total_tokens", 14}}}}}};
}

schema::ModelSchema bench_row(const std::string& base) {
  schema::ModelSchema row;
  row.id = "bench/model";
  row.name = "bench-model";
  row.provider = "bench";
  row.context_length = 32000;
  schema::ModelSource::RemoteApi source;
  source.endpoint = base;
  source.api_key_env = kKeyVariable;
  source.protocol = schema::ApiProtocol::open_ai_compat;
  row.source = source;
  return row;
}

struct Rounds {
  std::vector<double> seconds;
  std::vector<double> cpu;
  std::vector<double> latencies;  // of every request, seconds
  std::vector<double> switches;  // this process's context switches per request
  int failures = 0;
};

asio::awaitable<void> one_request(const remote::RemoteBackend& backend, const schema::ModelSchema& row,
                                  const halyn_inference::tasks::generate::GenerateRequest& request, double& latency,
                                  std::atomic<int>& failures, std::latch& done) {
  const auto start = Clock::now();
  auto reply = co_await backend.generate_with_tools_multi_observed(row, request, nullptr);
  latency = std::chrono::duration<double>(Clock::now() - start).count();
  if (!reply) {
    if (failures.fetch_add(1) == 0) std::fprintf(stderr, "request failed: %s\n", reply.error().message.c_str());
  }
  done.count_down();
}

Rounds run_mine(const remote::RemoteBackend& backend, const schema::ModelSchema& row, int rounds) {
  halyn_inference::tasks::generate::GenerateRequest request;
  request.prompt = "Say hello to the benchmark in one short sentence.";
  request.params.max_tokens = 64;
  Rounds out;
  std::atomic<int> failures{0};
  for (int round = -1; round < rounds; ++round) {  // round -1 warms the pool up
    std::vector<double> latencies(kConcurrency);
    std::latch done(kConcurrency);
    const double cpu_start = process_cpu_seconds();
    const auto start = Clock::now();
    for (int i = 0; i < kConcurrency; ++i) {
      asio::co_spawn(halyn_core::runtime().executor(), one_request(backend, row, request, latencies[i], failures, done),
                     asio::detached);
    }
    done.wait();
    if (round < 0) continue;
    out.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    out.cpu.push_back(process_cpu_seconds() - cpu_start);
    out.latencies.insert(out.latencies.end(), latencies.begin(), latencies.end());
  }
  out.failures = failures.load();
  return out;
}

// Load 4: the same requests, each awaited before the next starts.
Rounds run_mine_one_at_a_time(const remote::RemoteBackend& backend, const schema::ModelSchema& row, int rounds) {
  halyn_inference::tasks::generate::GenerateRequest request;
  request.prompt = "Say hello to the benchmark in one short sentence.";
  request.params.max_tokens = 64;
  Rounds out;
  std::atomic<int> failures{0};
  for (int round = -1; round < rounds; ++round) {
    std::vector<double> latencies(kConcurrency);
    const double cpu_start = process_cpu_seconds();
    const long switches_start = process_switches();
    const auto start = Clock::now();
    halyn_core::block_on([&]() -> asio::awaitable<void> {
      for (int i = 0; i < kConcurrency; ++i) {
        std::latch done(1);
        co_await one_request(backend, row, request, latencies[i], failures, done);
      }
    }());
    if (round < 0) continue;
    out.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    out.cpu.push_back(process_cpu_seconds() - cpu_start);
    out.switches.push_back(static_cast<double>(process_switches() - switches_start) / kConcurrency);
    out.latencies.insert(out.latencies.end(), latencies.begin(), latencies.end());
  }
  out.failures = failures.load();
  return out;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

std::vector<double> numbers(const Json& list) {
  std::vector<double> out;
  if (!list.is_array()) return out;
  for (const Json& value : list) out.push_back(value.get<double>());
  return out;
}

// One row: req/s min and median, p50 and p99 ms, CPU us/req (median).
struct Row {
  double rps_best = 0;  // of the fastest round
  double rps_median = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double cpu_us = 0;
};

Row row_of(const std::vector<double>& seconds, const std::vector<double>& cpu, const std::vector<double>& latencies) {
  Row row;
  if (seconds.empty()) return row;
  const halyn_bench::Spread spread = halyn_bench::spread_of(seconds);
  row.rps_best = kConcurrency / spread.min;
  row.rps_median = kConcurrency / spread.median;
  row.p50_ms = percentile(latencies, 0.50) * 1e3;
  row.p99_ms = percentile(latencies, 0.99) * 1e3;
  if (!cpu.empty()) row.cpu_us = halyn_bench::spread_of(cpu).median / kConcurrency * 1e6;
  return row;
}

void print_row(const char* name, const Row& row) {
  std::printf("%-26s %10.0f %10.0f %9.2f %9.2f %10.0f\n", name, row.rps_best, row.rps_median, row.p50_ms, row.p99_ms,
              row.cpu_us);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const bool mine_only = argc > 2 && std::string(argv[2]) == "mine";

  halyn_testing::FakeHttp server;
  server.script(Json{{"POST /v1/chat/completions", chat_reply()}});
  const std::string base = server.http_url();

  ::setenv(kKeyVariable, "sk-bench", 1);
  halyn_http::HttpClientOptions client_options;
  remote::remote_backend_settings(client_options);
  client_options.max_idle_connections = kConcurrency;
  remote::RemoteBackend::Options options;
  options.client = std::make_shared<halyn_http::HttpClient>(client_options);
  options.key_pool = std::make_shared<halyn_inference::key_pool::KeyPool>(halyn_inference::key_pool::environment_key_resolver());
  remote::RemoteBackend backend(std::move(options));
  const schema::ModelSchema row = bench_row(base);

  Rounds mine = run_mine(backend, row, rounds);
  const Row my_row = row_of(mine.seconds, mine.cpu, mine.latencies);
  if (mine.failures > 0) std::printf("failed requests: %d\n", mine.failures);
  Rounds lone = run_mine_one_at_a_time(backend, row, rounds);
  const Row lone_row = row_of(lone.seconds, lone.cpu, lone.latencies);
  if (lone.failures > 0) std::printf("failed requests one at a time: %d\n", lone.failures);

  std::printf("%-26s %10s %10s %9s %9s %10s\n", "200 concurrent requests", "req/s best", "median", "p50 ms",
              "p99 ms", "CPU us/req");
  print_row("RemoteBackend", my_row);
  print_row("RemoteBackend one by one", lone_row);
  if (!lone.switches.empty()) {
    const halyn_bench::Spread switches = halyn_bench::spread_of(lone.switches);
    std::printf("  one by one: %.2f context switches a request (min), median %.2f (goal <= 1.5: %s)\n", switches.min,
                switches.median, switches.median <= 1.5 ? "met" : "missed");
  }
  if (mine_only) return 0;

  const std::string root = halyn_bench::source_root();
  const auto output = halyn_bench::run_peer(fmt::format("{} {}/bench/remote_requests_bench.py {} {} {}",
                                                        halyn_bench::python_interpreter(root), root, base,
                                                        kConcurrency, rounds));
  // The last line: a library may print before it.
  std::string last_line;
  if (output) {
    std::string_view text = *output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    last_line = std::string(text.substr(text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1));
  }
  Json peer = output ? Json::parse(last_line, nullptr, false) : Json();
  if (peer.is_discarded()) peer = Json();
  if (peer.is_null()) return 0;

  auto peer_row = [&](const char* name) -> std::optional<Row> {
    if (!peer.contains(name) || !peer[name].is_object()) return std::nullopt;
    const Json& load = peer[name];
    return row_of(numbers(load["wall"]), numbers(load["cpu"]), numbers(load["latencies"]));
  };
  auto ratio = [&](const char* label, const Row& other) {
    std::printf("  ratio %-18s req/s best %.2fx, median %.2fx; CPU per request %.2fx of theirs\n", label,
                my_row.rps_best / other.rps_best, my_row.rps_median / other.rps_median,
                other.cpu_us > 0 ? my_row.cpu_us / other.cpu_us : 0.0);
  };
  if (auto pool = peer_row("http_client")) {
    print_row("http.client thread pool", *pool);
    ratio("to http.client:", *pool);
  }
  if (auto single = peer_row("http_client_one_at_a_time")) {
    print_row("http.client one by one", *single);
    std::printf("  ratio %-18s req/s best %.2fx, median %.2fx; CPU per request %.2fx of theirs (goal >= 1x: %s)\n",
                "one by one:", lone_row.rps_best / single->rps_best, lone_row.rps_median / single->rps_median,
                single->cpu_us > 0 ? lone_row.cpu_us / single->cpu_us : 0.0,
                lone_row.rps_best >= single->rps_best ? "met" : "missed");
  }
  if (auto lite = peer_row("litellm")) {
    print_row("litellm.acompletion", *lite);
    ratio("to litellm:", *lite);
    std::printf("peer: litellm %s\n", peer.value("litellm_version", "?").c_str());
  } else {
    std::printf("litellm: %s\n", peer.value("litellm_skipped", "not run").c_str());
  }
  std::printf("rounds: %d of %d requests each\n", rounds, kConcurrency);
  return 0;
}
