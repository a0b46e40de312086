// The Chromium backend on a 2,000-node page of the scripted HTTP server:
// accessibility capture latency and its DevTools commands beside the floor
// of one bare Accessibility.getFullAXTree round trip over the same client;
// the CPU time of the browser and of this process during a 5 s wait that
// never holds; launch-to-first-page time; shutdown.
//
// `halyn_browser_bench --script-ops URL N` is the floor of
// bench/browser_run_bench.py instead: N navigate+observe scripts on URL
// through the session interpreter called directly, printing one JSON line
// with the seconds of each.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "halyn/browser/chromium.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/ffi_common/browser.hpp"
#include "halyn/testing/fake_http.hpp"

namespace {

using halyn_core::json::Json;
using Clock = std::chrono::steady_clock;

template <class T>
T run(boost::asio::awaitable<T> work) {
  return halyn_core::block_on(std::move(work));
}

std::shared_ptr<halyn_browser::ChromiumBackend> launch() {
  // Only a browser that never answers fails the run on a loaded machine.
  auto launched = run(halyn_browser::launch_with_tuning({}, {.endpoint_timeout = std::chrono::minutes(2)}));
  if (!launched) throw std::runtime_error(launched.error().message);
  return std::move(*launched);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU seconds (user and system) of the live processes of process group `group`.
double group_cpu_seconds(pid_t group) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // Fields from the state on: state ppid pgrp ... utime is the 12th, stime the 13th.
    if (fields.size() < 13 || std::stol(fields[2]) != group) continue;
    total += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
  }
  return total;
}

double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The floor of the Python method: the same scripts through BrowserSession.
int script_ops(const std::string& url, int rounds) {
  auto launched = run(halyn_browser::script::BrowserSession::launch_with_options(
      {}, halyn_ffi_common::session_secret_reader(), {.endpoint_timeout = std::chrono::minutes(2)}));
  if (!launched) {
    fmt::print("launch failed: {}\n", launched.error().message);
    return 1;
  }
  const std::string script =
      halyn_core::json::write(Json{{"operations", Json::array({Json{{"op", "navigate"}, {"url", url}},
                                                                Json{{"op", "observe"}}})}});
  (void)run((*launched)->run(script));
  Json seconds = Json::array();
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    auto result = run((*launched)->run(script));
    seconds.push_back(seconds_since(start));
    if (!result) {
      fmt::print("script failed: {}\n", result.error().message);
      return 1;
    }
  }
  fmt::print("{}\n", halyn_core::json::write(Json{{"seconds", seconds}}));
  (*launched)->mark_closed();
  run((*launched)->backend().shutdown());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--script-ops") return script_ops(argv[2], std::atoi(argv[3]));
  auto& server = halyn_testing::FakeHttp::fresh();
  std::string page = "<html><head><title>Big</title></head><body>";
  for (int i = 0; i < 1000; ++i) page += "<p>Item " + std::to_string(i) + "</p>";
  page += "</body></html>";
  server.script(Json{{"GET /big", Json{{"headers", Json{{"Content-Type", "text/html"}}}, {"body", page}}}});

  auto backend = launch();
  if (auto went = run(backend->navigate(server.http_url() + "/big")); !went) {
    fmt::print("navigate failed: {}\n", went.error().message);
    return 1;
  }
  const std::size_t before = backend->sent_count();
  auto nodes = run(backend->get_accessibility_tree());
  if (!nodes) {
    fmt::print("capture failed: {}\n", nodes.error().message);
    return 1;
  }
  const std::size_t commands = backend->sent_count() - before;
  auto client = backend->client();
  const std::string session = backend->active_session();
  std::vector<std::function<void()>> runs{
      [&] { (void)run(backend->get_accessibility_tree()); },
      [&] { (void)run(client->send("Accessibility.getFullAXTree", Json::object(), session)); },
  };
  auto spreads = halyn_bench::interleaved_spreads(runs, 7);
  fmt::print("page: {} nodes captured, {} DevTools commands per capture\n", nodes->size(), commands);
  fmt::print("{:<34} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms", "min", "median", "floor", "min",
             "median", "ratio", "");
  halyn_bench::print_peer_row("get_accessibility_tree", spreads[0], "bare getFullAXTree", spreads[1], 34);

  const pid_t group = *backend->child_pid();
  const double browser_before = group_cpu_seconds(group);
  const double own_before = own_cpu_seconds();
  const auto wait_start = Clock::now();
  auto held = run(backend->wait_until(halyn_browser::ElementWithName{"no such element", std::nullopt}, 5000));
  const double waited = seconds_since(wait_start);
  fmt::print("wait_until(ElementWithName) that never holds: {} after {:.2f} s; CPU browser {:.2f} s, ours {:.2f} s\n",
             held && *held ? "held" : "false", waited, group_cpu_seconds(group) - browser_before,
             own_cpu_seconds() - own_before);

  std::vector<double> launches;
  std::vector<double> shutdowns;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    auto fresh = launch();
    launches.push_back(seconds_since(start));
    (void)run(fresh->navigate(server.http_url() + "/big"));
    start = Clock::now();
    run(fresh->shutdown());
    shutdowns.push_back(seconds_since(start));
  }
  auto launch_spread = halyn_bench::spread_of(launches);
  auto shutdown_spread = halyn_bench::spread_of(shutdowns);
  fmt::print("launch to first page: min {:.1f} ms, median {:.1f} ms\n", launch_spread.min * 1e3,
             launch_spread.median * 1e3);
  fmt::print("shutdown (one tab): min {:.1f} ms, median {:.1f} ms\n", shutdown_spread.min * 1e3,
             shutdown_spread.median * 1e3);
  backend.reset();
  return 0;
}
