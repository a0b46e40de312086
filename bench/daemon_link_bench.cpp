// Daemon link throughput: 8 threads x 5,000 "echo" calls through one
// DaemonClient against the test daemon, beside the same load driven by a plain
// Python websockets client (daemon_link_bench.py) on the same daemon.
//
// The test daemon is a single-threaded Python program, so both loads are
// bounded by it; what matters is that the client is not the bottleneck: the
// C++ client reaches at least the Python client's rate, and its own CPU time
// per call is small beside the daemon's.
//
//   halyn_daemon_link_bench [threads] [calls per thread]
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include "halyn/core/json.hpp"

#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Json = halyn_core::json::Json;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Result {
  double calls_per_s;
  double p50_us;
  double p99_us;
  double cpu_s;
  double daemon_busy = 0;  // share of one core the daemon used meanwhile
};

// CPU seconds used so far by this process's child of the given command name
// (the test daemon); 0 when it cannot be found.
double child_cpu_seconds(std::string_view name) {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find(name) == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid != ::getpid()) continue;
    std::string skip;
    for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(ticks);
  }
  return 0;
}

// Runs one load and notes how busy the daemon was meanwhile.
template <class Load>
Result measured(Load load) {
  const double daemon_before = child_cpu_seconds("python");
  const auto started = Clock::now();
  Result result = load();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  result.daemon_busy = (child_cpu_seconds("python") - daemon_before) / elapsed;
  return result;
}

Result summarise(const std::vector<std::vector<double>>& latencies, double elapsed, double cpu) {
  std::vector<double> all;
  for (const auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  return Result{static_cast<double>(all.size()) / elapsed, all[all.size() / 2],
                all[static_cast<std::size_t>(static_cast<double>(all.size()) * 0.99)], cpu};
}

// Threads that each block on the runtime for every call, as the Python
// binding does.
Result run_client(const std::string& url, int threads, int calls) {
  // The handshake is not part of the load.
  auto client = halyn_daemon_client::DaemonClient::build(url, std::nullopt, std::nullopt, false, {});
  if (!halyn_core::block_on(client->connect())) throw std::runtime_error("connect failed");

  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threads));
  const double cpu_before = cpu_seconds();
  const auto started = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto& mine = latencies[static_cast<std::size_t>(t)];
      mine.reserve(static_cast<std::size_t>(calls));
      for (int n = 0; n < calls; ++n) {
        const Json params{{"caller", t}, {"n", n}};
        const auto begin = Clock::now();
        auto reply = halyn_core::block_on(client->call("echo", params));
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        if (!reply || *reply != params) {
          std::fprintf(stderr, "echo failed: %s\n", reply ? reply->dump().c_str() : reply.error().c_str());
          std::exit(1);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return summarise(latencies, std::chrono::duration<double>(Clock::now() - started).count(),
                   cpu_seconds() - cpu_before);
}

// The same load as coroutines on the runtime: what the client costs without a
// thread handing each call over to the runtime and back.
boost::asio::awaitable<void> caller(halyn_daemon_client::DaemonClient& client, int index, int calls,
                                    std::vector<double>& latencies) {
  for (int n = 0; n < calls; ++n) {
    const Json params{{"caller", index}, {"n", n}};
    const auto begin = Clock::now();
    auto reply = co_await client.call("echo", params);
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    if (!reply || *reply != params) throw std::runtime_error("echo failed");
  }
}

boost::asio::awaitable<void> all_callers(halyn_daemon_client::DaemonClient& client, int threads, int calls,
                                         std::vector<std::vector<double>>& latencies) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<std::future<void>> done;
  for (int t = 0; t < threads; ++t) {
    done.push_back(boost::asio::co_spawn(executor, caller(client, t, calls, latencies[static_cast<std::size_t>(t)]),
                                         boost::asio::use_future));
  }
  for (auto& d : done) {
    // Waiting here would hold a runtime thread: poll with a timer instead.
    boost::asio::steady_timer tick(executor);
    while (d.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      tick.expires_after(std::chrono::milliseconds(1));
      co_await tick.async_wait(boost::asio::use_awaitable);
    }
    d.get();
  }
}

Result run_coroutines(const std::string& url, int threads, int calls) {
  auto client = halyn_daemon_client::DaemonClient::build(url, std::nullopt, std::nullopt, false, {});
  if (!halyn_core::block_on(client->connect())) throw std::runtime_error("connect failed");
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threads));
  const double cpu_before = cpu_seconds();
  const auto started = Clock::now();
  halyn_core::block_on(all_callers(*client, threads, calls, latencies));
  return summarise(latencies, std::chrono::duration<double>(Clock::now() - started).count(),
                   cpu_seconds() - cpu_before);
}

Result run_python(const std::string& url, int threads, int calls) {
  const char* source = std::getenv("HALYN_SOURCE_DIR");
  const std::string root = source ? source : HALYN_SOURCE_DIR;
  const std::string python = std::getenv("HALYN_TEST_PYTHON") ? std::getenv("HALYN_TEST_PYTHON")
                                                              : root + "/.venv/bin/python";
  const std::string command =
      fmt::format("'{}' '{}/bench/daemon_link_bench.py' '{}' {} {}", python, root, url, threads, calls);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start " + command);
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  if (::pclose(pipe) != 0) throw std::runtime_error("python load failed: " + output);
  const Json line = Json::parse(output);
  return Result{line["calls_per_s"], line["p50_us"], line["p99_us"], line["cpu_s"]};
}

void print(const char* name, const Result& r, int total) {
  fmt::print("{:<26} {:>8.0f} calls/s   p50 {:>7.0f} us   p99 {:>7.0f} us   client CPU {:>6.1f} us/call   "
             "daemon busy {:>4.0f}%\n",
             name, r.calls_per_s, r.p50_us, r.p99_us, r.cpu_s * 1e6 / total, r.daemon_busy * 100);
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 5000;
  halyn_testing::TestDaemon daemon;
  fmt::print("daemon link: {} callers x {} echo calls, one connection, test daemon at {}\n", threads, calls,
             daemon.url());
  const Result blocking = measured([&] { return run_client(daemon.url(), threads, calls); });
  const Result coroutines = measured([&] { return run_coroutines(daemon.url(), threads, calls); });
  const Result python = measured([&] { return run_python(daemon.url(), threads, calls); });
  print("DaemonClient, threads", blocking, threads * calls);
  print("DaemonClient, coroutines", coroutines, threads * calls);
  print("Python websockets client", python, threads * calls);
  fmt::print("calls/s against the Python client: threads {:.2f}, coroutines {:.2f}\n",
             blocking.calls_per_s / python.calls_per_s, coroutines.calls_per_s / python.calls_per_s);
  return 0;
}
