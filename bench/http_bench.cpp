// halyn-http throughput beside httpx, on one small Beast server of this
// benchmark on 127.0.0.1 (four threads, so that it is not the limit; its busy
// share is printed):
//
//   1. 10,000 GETs of a 1 KB body, one after another (httpx.Client);
//   2. 10,000 GETs of a 1 KB body, 200 at a time (httpx.AsyncClient, 200 tasks);
//   3. one 200 MB body, streamed to a sink that counts it;
//   3b. one 100 MB body held in memory (`send`), beside http.client's read();
//   4. eight 100 MB bodies streamed at once over one client, one sink of them
//      slow (100 ms a chunk), from this server (HTTP/1.1) and from
//      tests/support/h2_server.py (TLS, offering HTTP/2): the time and the
//      peak growth of resident memory of each. A streamed transfer pauses
//      while its sink is busy, so the slow one holds back only its own
//      buffer, whatever the server speaks.
//
//   halyn_http_bench [sequential|concurrent|stream|parallel] [runs]
//
// Naming a load runs that load alone, without the peer (for a profiler).
// Every figure is the min and the median of the runs. CPU per request is the
// client's: this process's CPU time less the server threads', and the httpx
// process's own; so are the context switches per request (this process's
// less the server threads'). Goals: at least 3x httpx's requests per second
// in loads 1 and 2, load 1 at 1.5x plain http.client or more with at most
// 1.5 context switches a request, load 3 at 1 GB/s or more, and load 3b
// within 1.2x http.client's time.
//
// The peer runs with HALYN_TEST_PYTHON, else the .venv interpreter
// (bench/http_bench_peer.py installs httpx there on its first run); when it
// cannot start it is reported and skipped.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "halyn/core/json.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/http/client.hpp"
#include "bench_peer.hpp"
#include "bench_timing.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Json = halyn_core::json::Json;

constexpr int kRequests = 10000;
constexpr int kConcurrency = 200;
constexpr std::uint64_t kStreamBytes = 200ull << 20;
constexpr int kParallelStreams = 8;
constexpr std::uint64_t kParallelBytes = 100ull << 20;
constexpr auto kSlowSinkPause = std::chrono::milliseconds(100);
constexpr int kServerThreads = 4;
constexpr std::uint64_t kMemoryBytes = 100ull << 20;

// A thread's voluntary and involuntary context switches so far.
long thread_switches(pid_t tid) {
  std::ifstream status(fmt::format("/proc/self/task/{}/status", tid));
  long total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.find("ctxt_switches:") != std::string::npos) total += std::atol(line.c_str() + line.find(':') + 1);
  }
  return total;
}

long process_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock{};
  timespec now{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A keep-alive HTTP/1.1 server: "/1k" answers 1 KB, "/stream" kStreamBytes,
// "/generate?size=N" N bytes.
class BenchServer {
 public:
  BenchServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), small_(1024, 'k'), block_(1 << 20, 's') {
    acceptor_.listen(1024);
    asio::co_spawn(io_, accept(), asio::detached);
    for (int i = 0; i < kServerThreads; ++i) {
      threads_.emplace_back([this] {
        {
          std::lock_guard lock(tids_mutex_);
          tids_.push_back(static_cast<pid_t>(::syscall(SYS_gettid)));
        }
        io_.run();
      });
    }
  }
  ~BenchServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  double cpu_seconds() {
    double total = 0;
    for (auto& t : threads_) total += thread_cpu_seconds(t.native_handle());
    return total;
  }
  long switches() {
    std::lock_guard lock(tids_mutex_);
    long total = 0;
    for (pid_t tid : tids_) total += thread_switches(tid);
    return total;
  }

 private:
  asio::awaitable<void> accept() {
    while (true) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    try {
      while (true) {
        http::request<http::empty_body> request;
        co_await http::async_read(socket, buffer, request, asio::use_awaitable);
        const std::string_view target = request.target();
        if (target == "/stream" || target.starts_with("/generate?size=")) {
          const std::uint64_t size =
              target == "/stream" ? kStreamBytes : std::stoull(std::string(target.substr(target.find('=') + 1)));
          const std::string head = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", size);
          co_await asio::async_write(socket, asio::buffer(head), asio::use_awaitable);
          for (std::uint64_t sent = 0; sent < size; sent += block_.size()) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), size - sent));
            co_await asio::async_write(socket, asio::buffer(block_.data(), piece), asio::use_awaitable);
          }
        } else {
          http::response<http::string_body> response{http::status::ok, request.version()};
          response.body() = small_;
          response.keep_alive(request.keep_alive());
          response.prepare_payload();
          co_await http::async_write(socket, response, asio::use_awaitable);
        }
        if (!request.keep_alive()) break;
      }
    } catch (const std::exception&) {
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::string small_;
  std::string block_;
  std::vector<std::thread> threads_;
  std::mutex tids_mutex_;
  std::vector<pid_t> tids_;
};

struct Runs {
  std::vector<double> wall;
  std::vector<double> cpu;  // the client's
  std::vector<double> switches;  // the client's context switches
  double server_cpu = 0;
  double server_wall = 0;
};

double min_of(const std::vector<double>& v) { return halyn_bench::spread_of(v).min; }
double median_of(const std::vector<double>& v) { return halyn_bench::spread_of(v).median; }

template <class F>
Runs measure(BenchServer& server, int runs, F&& load) {
  Runs out;
  load();  // warm: connections open, code paged in
  for (int i = 0; i < runs; ++i) {
    const double server_before = server.cpu_seconds();
    const double cpu_before = process_cpu_seconds();
    const long switches_before = process_switches() - server.switches();
    const auto start = Clock::now();
    load();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double server_cpu = server.cpu_seconds() - server_before;
    out.wall.push_back(wall);
    out.cpu.push_back(process_cpu_seconds() - cpu_before - server_cpu);
    out.switches.push_back(static_cast<double>(process_switches() - server.switches() - switches_before));
    out.server_cpu += server_cpu;
    out.server_wall += wall;
  }
  return out;
}

halyn_http::HttpRequest small_request(const std::string& base) {
  halyn_http::HttpRequest request;
  request.url = base + "/1k";
  return request;
}

void sequential(halyn_http::HttpClient& client, const std::string& base) {
  halyn_core::block_on([&]() -> asio::awaitable<void> {
    const auto request = small_request(base);
    for (int i = 0; i < kRequests; ++i) {
      auto answer = co_await client.send(request);
      if (!answer || answer->body.size() != 1024) throw std::runtime_error("bad answer");
    }
  }());
}

void concurrent(halyn_http::HttpClient& client, const std::string& base) {
  std::vector<std::future<void>> workers;
  for (int w = 0; w < kConcurrency; ++w) {
    const int count = kRequests / kConcurrency + (w < kRequests % kConcurrency ? 1 : 0);
    workers.push_back(asio::co_spawn(
        halyn_core::runtime().executor(),
        [&client, &base, count]() -> asio::awaitable<void> {
          const auto request = small_request(base);
          for (int i = 0; i < count; ++i) {
            auto answer = co_await client.send(request);
            if (!answer || answer->body.size() != 1024) throw std::runtime_error("bad answer");
          }
        },
        asio::use_future));
  }
  for (auto& w : workers) w.get();
}

class CountingSink : public halyn_http::HttpBodySink {
 public:
  asio::awaitable<void> head(const halyn_http::HttpResponse&) override { co_return; }
  asio::awaitable<void> chunk(std::string_view bytes) override {
    received += bytes.size();
    co_return;
  }
  std::uint64_t received = 0;
};

void in_memory(halyn_http::HttpClient& client, const std::string& base) {
  halyn_http::HttpRequest request;
  request.url = fmt::format("{}/generate?size={}", base, kMemoryBytes);
  auto answer = halyn_core::block_on(client.send(request));
  if (!answer || answer->body.size() != kMemoryBytes) throw std::runtime_error("bad body");
}

void streamed(halyn_http::HttpClient& client, const std::string& base) {
  CountingSink sink;
  halyn_http::HttpRequest request;
  request.url = base + "/stream";
  auto answer = halyn_core::block_on(client.stream(request, sink));
  if (!answer || sink.received != kStreamBytes) throw std::runtime_error("bad stream");
}

// The highest resident size the sinks of a run saw, in kB.
std::atomic<long> peak_resident_kb{0};

// Counts a body, sampling resident memory every 16 chunks; a slow one waits
// after each chunk.
class PacedSink : public halyn_http::HttpBodySink {
 public:
  explicit PacedSink(bool slow) : slow_(slow) {}
  asio::awaitable<void> head(const halyn_http::HttpResponse&) override { co_return; }
  asio::awaitable<void> chunk(std::string_view bytes) override {
    received += bytes.size();
    if (++chunks_ % 16 == 0) {
      const long now = halyn_bench::status_kb("VmRSS");
      long seen = peak_resident_kb.load();
      while (now > seen && !peak_resident_kb.compare_exchange_weak(seen, now)) {
      }
    }
    if (slow_) {
      asio::steady_timer timer(co_await asio::this_coro::executor, kSlowSinkPause);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  std::uint64_t received = 0;

 private:
  bool slow_;
  std::uint64_t chunks_ = 0;
};

// Seconds and the peak growth of resident memory in MB of each run.
struct ParallelRuns {
  std::vector<double> wall;
  std::vector<double> peak_mb;
};

ParallelRuns parallel_streams(halyn_http::HttpClient& client, const std::string& url, int runs) {
  ParallelRuns out;
  for (int run = 0; run < runs; ++run) {
    const long before_kb = halyn_bench::status_kb("VmRSS");
    peak_resident_kb.store(before_kb);
    const auto start = Clock::now();
    std::vector<std::unique_ptr<PacedSink>> sinks;
    std::vector<std::future<halyn_core::Result<halyn_http::HttpResponse, halyn_http::HttpError>>> answers;
    for (int i = 0; i < kParallelStreams; ++i) {
      sinks.push_back(std::make_unique<PacedSink>(i == 0));
      halyn_http::HttpRequest request;
      request.url = url;
      answers.push_back(asio::co_spawn(halyn_core::runtime().executor(), client.stream(request, *sinks.back()),
                                       asio::use_future));
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
      auto answer = answers[i].get();
      if (!answer) throw std::runtime_error("parallel stream failed: " + answer.error().message);
      if (sinks[i]->received != kParallelBytes) throw std::runtime_error("parallel stream cut short");
    }
    out.wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    out.peak_mb.push_back(static_cast<double>(peak_resident_kb.load() - before_kb) / 1024);
  }
  return out;
}

// tests/support/h2_server.py as a child, until this is destroyed.
class Http2Server {
 public:
  explicit Http2Server(const std::string& root) {
    pipe_ = ::popen(fmt::format("{} {}/tests/support/h2_server.py --ignore-stdin",
                                halyn_bench::python_interpreter(root), root)
                        .c_str(),
                    "r");
    if (pipe_ == nullptr) return;
    char line[4096] = {};
    if (std::fgets(line, sizeof line, pipe_) == nullptr) return;
    ready_ = Json::parse(line, nullptr, false);
    if (ready_.is_discarded() || !ready_.contains("pid")) ready_ = Json();
  }
  ~Http2Server() {
    if (!ready_.is_null()) ::kill(ready_.at("pid").get<int>(), SIGTERM);
    if (pipe_ != nullptr) ::pclose(pipe_);
  }
  Http2Server(const Http2Server&) = delete;
  Http2Server& operator=(const Http2Server&) = delete;
  bool running() const { return !ready_.is_null(); }
  std::string url() const { return ready_.at("https").get<std::string>(); }
  std::string ca() const { return ready_.at("ca").get<std::string>(); }

 private:
  FILE* pipe_ = nullptr;
  Json ready_;
};

void print_parallel(const char* name, const ParallelRuns& runs) {
  auto rate = [](double seconds) { return kParallelStreams * static_cast<double>(kParallelBytes) / seconds / 1e9; };
  std::printf("%-28s %10.2f %10.2f GB/s  peak RSS +%.0f MB (median +%.0f MB)\n", name, rate(min_of(runs.wall)),
              rate(median_of(runs.wall)), halyn_bench::spread_of(runs.peak_mb).min,
              halyn_bench::spread_of(runs.peak_mb).median);
}

void parallel_rows(const std::string& base, int runs) {
  halyn_http::HttpClient plain;
  const std::string path = fmt::format("/generate?size={}", kParallelBytes);
  print_parallel("8x100 MB, HTTP/1.1 server", parallel_streams(plain, base + path, runs));
  Http2Server h2(halyn_bench::source_root());
  if (!h2.running()) {
    std::printf("8x100 MB, HTTP/2 server: h2_server.py did not start (hypercorn missing?)\n");
    return;
  }
  halyn_http::HttpClient trusting(halyn_http::HttpClientOptions{.ca_bundle = h2.ca()});
  print_parallel("8x100 MB, HTTP/2 server", parallel_streams(trusting, h2.url() + path, runs));
}

std::optional<Runs> peer_runs(const Json& peer, const char* load) {
  if (peer.is_null() || !peer.contains(load)) return std::nullopt;
  Runs out;
  for (const auto& w : peer.at(load).at("wall")) out.wall.push_back(w.get<double>());
  for (const auto& c : peer.at(load).at("cpu")) out.cpu.push_back(c.get<double>());
  return out;
}

void print_requests(const char* name, const Runs& mine, const std::optional<Runs>& peer) {
  auto rate = [](double seconds) { return kRequests / seconds; };
  std::printf("%-28s %10.0f %10.0f  %8.1f %8.1f\n", fmt::format("{} halyn-http", name).c_str(),
              rate(min_of(mine.wall)), rate(median_of(mine.wall)), min_of(mine.cpu) / kRequests * 1e6,
              median_of(mine.cpu) / kRequests * 1e6);
  if (peer) {
    std::printf("%-28s %10.0f %10.0f  %8.1f %8.1f\n", fmt::format("{} httpx", name).c_str(),
                rate(min_of(peer->wall)), rate(median_of(peer->wall)), min_of(peer->cpu) / kRequests * 1e6,
                median_of(peer->cpu) / kRequests * 1e6);
    const double ratio = min_of(peer->wall) / min_of(mine.wall);
    std::printf("%-28s %.1fx (median %.1fx; goal >= 3x: %s)\n", fmt::format("{} ratio", name).c_str(), ratio,
                median_of(peer->wall) / median_of(mine.wall), ratio >= 3 ? "met" : "missed");
  }
  std::printf("%-28s %.2f %.2f a request (min, median)\n", fmt::format("{} switches", name).c_str(),
              min_of(mine.switches) / kRequests, median_of(mine.switches) / kRequests);
  std::printf("%-28s %.0f%% of its %d threads\n", fmt::format("{} server busy", name).c_str(),
              100 * mine.server_cpu / (mine.server_wall * kServerThreads), kServerThreads);
}

// Load 1 beside plain http.client, one keep-alive connection.
void print_stdlib(const Runs& mine, const std::optional<Runs>& stdlib) {
  if (!stdlib) return;
  auto rate = [](double seconds) { return kRequests / seconds; };
  std::printf("%-28s %10.0f %10.0f  %8.1f %8.1f\n", "sequential http.client", rate(min_of(stdlib->wall)),
              rate(median_of(stdlib->wall)), min_of(stdlib->cpu) / kRequests * 1e6,
              median_of(stdlib->cpu) / kRequests * 1e6);
  const double ratio = min_of(stdlib->wall) / min_of(mine.wall);
  std::printf("%-28s %.2fx (median %.2fx; goal >= 1.5x: %s)\n", "sequential vs http.client", ratio,
              median_of(stdlib->wall) / median_of(mine.wall), ratio >= 1.5 ? "met" : "missed");
}

void print_memory(const Runs& mine, const std::optional<Runs>& stdlib) {
  std::printf("%-28s %10.1f %10.1f ms\n", "100 MB in memory halyn-http", min_of(mine.wall) * 1e3,
              median_of(mine.wall) * 1e3);
  if (!stdlib) return;
  std::printf("%-28s %10.1f %10.1f ms\n", "100 MB http.client read()", min_of(stdlib->wall) * 1e3,
              median_of(stdlib->wall) * 1e3);
  const double ratio = min_of(mine.wall) / min_of(stdlib->wall);
  std::printf("%-28s %.2fx its time (median %.2fx; goal <= 1.2x: %s)\n", "100 MB vs http.client", ratio,
              median_of(mine.wall) / median_of(stdlib->wall), ratio <= 1.2 ? "met" : "missed");
}

void print_stream(const Runs& mine, const std::optional<Runs>& peer) {
  auto rate = [](double seconds) { return static_cast<double>(kStreamBytes) / seconds / 1e9; };
  std::printf("%-28s %10.2f %10.2f GB/s (goal >= 1 GB/s: %s)\n", "stream 200 MB halyn-http", rate(min_of(mine.wall)),
              rate(median_of(mine.wall)), rate(min_of(mine.wall)) >= 1 ? "met" : "missed");
  if (peer) {
    std::printf("%-28s %10.2f %10.2f GB/s\n", "stream 200 MB httpx", rate(min_of(peer->wall)),
                rate(median_of(peer->wall)));
  }
  std::printf("%-28s %.0f%% of its %d threads\n", "stream server busy",
              100 * mine.server_cpu / (mine.server_wall * kServerThreads), kServerThreads);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  BenchServer server;
  const std::string base = server.url();
  halyn_http::HttpClient client;

  if (part == "parallel") {
    parallel_rows(base, runs);
    return 0;
  }
  if (!part.empty()) {
    Runs mine = part == "stream"       ? measure(server, runs, [&] { streamed(client, base); })
                : part == "memory"     ? measure(server, runs, [&] { in_memory(client, base); })
                : part == "concurrent" ? measure(server, runs, [&] { concurrent(client, base); })
                                       : measure(server, runs, [&] { sequential(client, base); });
    if (part == "stream") {
      print_stream(mine, std::nullopt);
    } else if (part == "memory") {
      print_memory(mine, std::nullopt);
    } else {
      print_requests(part.c_str(), mine, std::nullopt);
    }
    return 0;
  }

  Runs seq = measure(server, runs, [&] { sequential(client, base); });
  Runs conc = measure(server, runs, [&] { concurrent(client, base); });
  Runs str = measure(server, runs, [&] { streamed(client, base); });
  Runs mem = measure(server, runs, [&] { in_memory(client, base); });

  const std::string root = halyn_bench::source_root();
  const auto output = halyn_bench::run_peer(fmt::format("{} {}/bench/http_bench_peer.py {} {} {} {} 3 {}",
                                                        halyn_bench::python_interpreter(root), root, base, kRequests,
                                                        kConcurrency, kStreamBytes, kMemoryBytes));
  Json peer = output ? Json::parse(*output, nullptr, false) : Json();
  if (peer.is_discarded()) peer = Json();

  std::printf("%-28s %10s %10s  %8s %8s\n", "load", "req/s min", "median", "CPU us/req", "median");
  print_requests("sequential", seq, peer_runs(peer, "sequential"));
  print_stdlib(seq, peer_runs(peer, "sequential_stdlib"));
  print_requests("200 concurrent", conc, peer_runs(peer, "concurrent"));
  print_stream(str, peer_runs(peer, "stream"));
  print_memory(mem, peer_runs(peer, "memory_stdlib"));
  parallel_rows(base, 3);
  if (!peer.is_null()) std::printf("peer: httpx %s, runs: %d (httpx 3)\n", peer.value("httpx", "?").c_str(), runs);
  return 0;
}
