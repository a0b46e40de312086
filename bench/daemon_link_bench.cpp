// Daemon link throughput: 8 callers x 5,000 "echo" calls on one connection
// to a C++ echo daemon (one thread per connection, never the bottleneck),
// driven by DaemonClient from threads and from coroutines, by
// HalynRuntime.daemon_call from Python threads, by a plain Python websockets
// client (asyncio, one connection) and by a minimal one-thread Beast client
// that gives the floor. Client CPU excludes the daemon's own threads.
//
//   halyn_daemon_link_bench [threads|coroutines|module|rows] [callers] [calls per caller]
//
// Naming a part runs that load alone (for a profiler: `module` is the
// HalynRuntime.daemon_call load), with its CPU per call beside the Python
// client's in the same run. `rows` (also part of the full run) times a
// method table row, HalynRuntime.sync_status("{}"), against
// daemon_call("sync.status", "{}") and the Python client, 10,000 calls from 1
// and from 16 threads, then one 10 MB request echoed back through the row
// against Python's own json.loads and sorted json.dumps of the same text.
//
// The Python loads need HALYN_TEST_PYTHON (with websockets) and, for the
// module, PYTHONPATH naming the built extension; a load that cannot start is
// reported and skipped.
#include <utility>

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include "halyn/core/json.hpp"

#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/ffi_common/runtime_calls.hpp"
#include "bench_peer.hpp"
#include "echo_daemon.hpp"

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

// Runs one load and notes how busy the daemon was meanwhile; an in-process
// load's CPU time leaves out the daemon's.
template <class Load>
Result measured(const EchoDaemon& daemon, bool in_process, Load load) {
  const double daemon_before = daemon.cpu_seconds();
  const auto started = Clock::now();
  Result result = load();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  const double daemon_cpu = daemon.cpu_seconds() - daemon_before;
  result.daemon_busy = daemon_cpu / elapsed;
  if (in_process) result.cpu_s -= daemon_cpu;
  return result;
}

Result summarise(const std::vector<std::vector<double>>& latencies, double elapsed, double cpu) {
  std::vector<double> all;
  for (const auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  return Result{static_cast<double>(all.size()) / elapsed, all[all.size() / 2],
                all[static_cast<std::size_t>(static_cast<double>(all.size()) * 0.99)], cpu};
}

// Threads that each block on the runtime for every call and run it
// themselves, as the Python binding does.
std::string describe(const halyn_daemon_client::DaemonCallError& error) { return error.display(); }
std::string describe(const halyn_ffi_common::BridgeError& error) { return error.message; }

// `call` performs one echo of `params` on `client` and waits for its answer.
template <class Call>
Result run_threads(const std::string& url, int threads, int calls, Call call) {
  // The handshake is not part of the load.
  auto client = halyn_daemon_client::DaemonClient::build(halyn_daemon_client::ClientOptions{.url = url});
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
        auto reply = call(client, params);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        if (!reply || *reply != params) {
          std::fprintf(stderr, "echo failed: %s\n", reply ? reply->dump().c_str() : describe(reply.error()).c_str());
          std::exit(1);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return summarise(latencies, std::chrono::duration<double>(Clock::now() - started).count(),
                   cpu_seconds() - cpu_before);
}

Result run_client(const std::string& url, int threads, int calls) {
  return run_threads(url, threads, calls, [](const auto& client, const Json& params) {
    return halyn_core::block_on(halyn_core::on_calling_thread(client->call("echo", params)));
  });
}

// The body `HalynRuntime.daemon_call` runs, without Python around it.
Result run_bridge(const std::string& url, int threads, int calls) {
  return run_threads(url, threads, calls, [](const auto& client, const Json& params) {
    return halyn_core::block_on(halyn_ffi_common::daemon_call(client, "echo", halyn_ffi_common::JsonArgument(params)));
  });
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
  auto client = halyn_daemon_client::DaemonClient::build(halyn_daemon_client::ClientOptions{.url = url});
  if (!halyn_core::block_on(client->connect())) throw std::runtime_error("connect failed");
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threads));
  const double cpu_before = cpu_seconds();
  const auto started = Clock::now();
  halyn_core::block_on(all_callers(*client, threads, calls, latencies));
  return summarise(latencies, std::chrono::duration<double>(Clock::now() - started).count(),
                   cpu_seconds() - cpu_before);
}

using halyn_bench::python_interpreter;
using halyn_bench::source_root;

// Runs a Python load script and reads its one JSON line; none when it fails.
std::optional<Result> run_script(const std::string& command) {
  const std::optional<std::string> output = halyn_bench::run_peer(command);
  if (!output) return std::nullopt;
  const Json line = Json::parse(*output);
  return Result{line["calls_per_s"], line["p50_us"], line["p99_us"], line["cpu_s"]};
}

std::optional<Result> run_python_peer(const std::string& url, int threads, int calls) {
  const std::string root = source_root();
  return run_script(fmt::format("'{}' '{}/bench/daemon_link_bench.py' '{}' {} {}", python_interpreter(root), root, url,
                                threads, calls));
}

std::string module_command(const std::string& url, int threads, int calls, std::string_view method) {
  const std::string root = source_root();
  return fmt::format("HALYN_DAEMON_URL='{}' HALYN_NO_VERSION_WARNING=1 '{}' '{}/bench/daemon_link_runtime_bench.py' {} {} {}",
                     url, python_interpreter(root), root, threads, calls, method);
}

std::optional<Result> run_module(const std::string& url, int threads, int calls) {
  return run_script(module_command(url, threads, calls, "echo"));
}

// One thread, one connection, one call at a time, with Beast alone: the
// floor of a round trip.
Result run_raw(const std::string& url, int calls) {
  namespace websocket = boost::beast::websocket;
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  socket.set_option(boost::asio::ip::tcp::no_delay(true));
  websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  std::vector<std::vector<double>> latencies(1);
  boost::beast::flat_buffer buffer;
  const double cpu_before = cpu_seconds();
  const auto started = Clock::now();
  for (int n = 0; n < calls; ++n) {
    const std::string request = Json{{"id", n + 3}, {"jsonrpc", "2.0"}, {"method", "echo"}, {"params", {{"n", n}}}}.dump();
    const auto begin = Clock::now();
    ws.write(boost::asio::buffer(request));
    ws.read(buffer);
    latencies[0].push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    buffer.clear();
  }
  return summarise(latencies, std::chrono::duration<double>(Clock::now() - started).count(),
                   cpu_seconds() - cpu_before);
}

void print(const char* name, const Result& r, int total) {
  fmt::print("{:<26} {:>8.0f} calls/s   p50 {:>7.0f} us   p99 {:>7.0f} us   client CPU {:>6.1f} us/call   "
             "daemon busy {:>4.0f}%\n",
             name, r.calls_per_s, r.p50_us, r.p99_us, r.cpu_s * 1e6 / total, r.daemon_busy * 100);
}



void print_optional(const char* name, const std::optional<Result>& r, int total) {
  if (r) {
    print(name, *r, total);
  } else {
    fmt::print("{:<26} skipped\n", name);
  }
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// min and median of `seconds`, in milliseconds.
std::pair<double, double> min_median_ms(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front() * 1e3, seconds[seconds.size() / 2] * 1e3};
}

// A method table row against the generic call of the same request and the
// Python client, then a 10 MB request through the row against Python's JSON.
void run_rows(const EchoDaemon& daemon) {
  constexpr int kTotal = 10'000;
  fmt::print("method table row: {} calls, HalynRuntime.sync_status(\"{{}}\") against "
             "daemon_call(\"sync.status\", \"{{}}\")\n", kTotal);
  for (const int threads : {1, 16}) {
    const int calls = kTotal / threads;
    auto load = [&](std::string_view method) {
      std::optional<Result> outcome;
      Result r = measured(daemon, false, [&] {
        outcome = run_script(module_command(daemon.url(), threads, calls, method));
        return outcome.value_or(Result{});
      });
      if (outcome) outcome = r;
      return outcome;
    };
    const std::optional<Result> generic = load("daemon_call");
    const std::optional<Result> row = load("sync_status");
    std::optional<Result> python;
    const Result peer = measured(daemon, false, [&] {
      python = run_python_peer(daemon.url(), threads, calls);
      return python.value_or(Result{});
    });
    if (python) python = peer;
    fmt::print("{} thread{}:\n", threads, threads == 1 ? "" : "s");
    print_optional("  daemon_call", generic, kTotal);
    print_optional("  sync_status row", row, kTotal);
    print_optional("  Python websockets client", python, kTotal);
    if (generic && row) {
      const double added = generic->calls_per_s / row->calls_per_s - 1;
      fmt::print("  row time per call against daemon_call: {:+.1f}% (target < +10%: {}), p50 {:+.1f}%\n",
                 added * 100, verdict(added < 0.10), (row->p50_us / generic->p50_us - 1) * 100);
    }
  }
  constexpr int kRepeats = 5;
  const double daemon_before = daemon.cpu_seconds();
  const std::optional<std::string> output =
      halyn_bench::run_peer(module_command(daemon.url(), 1, kRepeats, "large"));
  // What the echo daemon spent reading and writing the requests, which the
  // Python peer, with no daemon, does not pay.
  const double daemon_ms = (daemon.cpu_seconds() - daemon_before) * 1e3 / kRepeats;
  if (!output) {
    fmt::print("10 MB request through sync_status: skipped\n");
    return;
  }
  const Json line = Json::parse(*output);
  const auto [row_min, row_median] = min_median_ms(line["row_s"].get<std::vector<double>>());
  const auto [py_min, py_median] = min_median_ms(line["python_s"].get<std::vector<double>>());
  fmt::print("{} bytes echoed through sync_status: min {:.1f} ms median {:.1f} ms; Python json.loads + sorted "
             "json.dumps: min {:.1f} ms median {:.1f} ms; ratio (median) {:.2f} (target <= 1: {}); echo daemon "
             "CPU {:.1f} ms per request\n",
             line["bytes"].get<std::uint64_t>(), row_min, row_median, py_min, py_median, row_median / py_median,
             verdict(row_median <= py_median), daemon_ms);
}

// One load alone, then the Python client for the ratio.
int run_part(const EchoDaemon& daemon, std::string_view part, int threads, int calls) {
  const int total = threads * calls;
  std::optional<Result> mine;
  const Result measured_mine = measured(daemon, part != "module", [&] {
    if (part == "module") {
      mine = run_module(daemon.url(), threads, calls);
      return mine.value_or(Result{});
    }
    mine = part == "threads" ? run_client(daemon.url(), threads, calls) : run_coroutines(daemon.url(), threads, calls);
    return *mine;
  });
  if (mine) mine = measured_mine;
  std::optional<Result> python;
  const Result peer = measured(daemon, false, [&] {
    python = run_python_peer(daemon.url(), threads, calls);
    return python.value_or(Result{});
  });
  if (python) python = peer;
  const char* name = part == "threads"      ? "DaemonClient, threads"
                     : part == "coroutines" ? "DaemonClient, coroutines"
                                            : "HalynRuntime.daemon_call";
  print_optional(name, mine, total);
  print_optional("Python websockets client", python, total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view part;
  if (argc > 1 && (std::string_view(argv[1]) == "threads" || std::string_view(argv[1]) == "coroutines" ||
                   std::string_view(argv[1]) == "module" || std::string_view(argv[1]) == "rows")) {
    part = argv[1];
    --argc;
    ++argv;
  }
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 5000;
  EchoDaemon daemon;
  if (part == "rows") {
    run_rows(daemon);
    return 0;
  }
  if (!part.empty()) return run_part(daemon, part, threads, calls);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  fmt::print("daemon link: {} callers x {} echo calls, one connection, C++ echo daemon at {}, load {:.1f}\n", threads,
             calls, daemon.url(), load[0]);
  const int total = threads * calls;
  const Result raw = measured(daemon, true, [&] { return run_raw(daemon.url(), calls); });
  const Result one = measured(daemon, true, [&] { return run_client(daemon.url(), 1, calls); });
  const Result blocking = measured(daemon, true, [&] { return run_client(daemon.url(), threads, calls); });
  const Result coroutines = measured(daemon, true, [&] { return run_coroutines(daemon.url(), threads, calls); });
  const Result bridge = measured(daemon, true, [&] { return run_bridge(daemon.url(), threads, calls); });
  std::optional<Result> module;
  std::optional<Result> python;
  // A load that could not start is measured as nothing and reported skipped.
  auto external = [&](auto run) {
    std::optional<Result> outcome;
    Result r = measured(daemon, false, [&] {
      outcome = run(daemon.url(), threads, calls);
      return outcome.value_or(Result{});
    });
    if (outcome) outcome = r;
    return outcome;
  };
  module = external(run_module);
  python = external(run_python_peer);
  print("raw Beast, 1 thread", raw, calls);
  print("DaemonClient, 1 caller", one, calls);
  print("DaemonClient, threads", blocking, total);
  print("DaemonClient, coroutines", coroutines, total);
  print("bridge daemon_call, threads", bridge, total);
  print_optional("HalynRuntime.daemon_call", module, total);
  print_optional("Python websockets client", python, total);
  const double cpu_per_call = blocking.cpu_s * 1e6 / total;
  fmt::print("p50 of one caller / raw round trip: {:.2f} (target <= 2: {})\n", one.p50_us / raw.p50_us,
             verdict(one.p50_us <= 2 * raw.p50_us));
  fmt::print("client CPU per call: {:.1f} us (target <= 40: {})\n", cpu_per_call, verdict(cpu_per_call <= 40));
  if (python) {
    fmt::print("calls/s against the Python client: threads {:.2f} (target >= 2: {}), coroutines {:.2f}\n",
               blocking.calls_per_s / python->calls_per_s, verdict(blocking.calls_per_s >= 2 * python->calls_per_s),
               coroutines.calls_per_s / python->calls_per_s);
    if (module) {
      const double module_cpu = module->cpu_s * 1e6 / total;
      fmt::print("through Python: {:.2f} x the Python client (target >= 1.5: {}), CPU {:.1f} us/call (target <= 60: {})\n",
                 module->calls_per_s / python->calls_per_s, verdict(module->calls_per_s >= 1.5 * python->calls_per_s),
                 module_cpu, verdict(module_cpu <= 60));
    }
  }
  run_rows(daemon);
  return 0;
}
