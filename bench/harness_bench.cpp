// Harness analyses over a journal tail: `compute_from_jsonl` and
// `diagnose_from_jsonl` over 1,000,000 generated events (about 300 MB of
// JSON Lines, mixed kinds, ten-key data maps), in lines/s, MB/s and the peak
// resident memory each adds, beside a Python loop that `json.loads` each line
// of the same file (HALYN_TEST_PYTHON, else the project's .venv), in one run.
// Target: both analyses faster than the Python loop.
//
// The file is written to the working directory (run it from the build tree)
// and removed at the end.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/eventlog/harness_adapt.hpp"
#include "halyn/eventlog/harness_metrics.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;
namespace json = halyn_core::json;

constexpr int kEvents = 1'000'000;
constexpr const char* kFile = "harness_bench_events.jsonl";

constexpr std::array<std::string_view, 12> kKinds = {
    "action_validated", "action_executing", "action_succeeded", "action_failed",   "action_retrying",
    "action_rejected",  "state_changed",    "permission_decision", "inference_metered", "replan_exhausted",
    "turn_completed",   "goal_evaluated",
};

std::string event_line(int n) {
  const auto kind = kKinds[static_cast<std::size_t>(n) % kKinds.size()];
  return fmt::format(
      R"({{"kind":"{}","run_id":"run-7f3a","client_id":"client-2","action_id":"a{}","proposal_id":"p{}",)"
      R"("data":{{"tokens_in":{},"tokens_out":{},"duration_ms":{}.5,"cost_usd":0.00{},"error":"request timed out )"
      R"(after 30s, attempt {}","gate_decision":"{}","tool":"search","met":true,"grounded":{},)"
      R"("decision":"stalled"}},"timestamp":"2025-03-01T09:30:05.{:03}Z"}})",
      kind, n % 97, n % 13, n % 2000, n % 500, n % 300, n % 9 + 1, n % 3, n % 2 ? "deny" : "allow",
      n % 5 ? "true" : "false", n % 1000);
}

// Linux resets a process's peak resident memory on writing "5" to
// clear_refs.
void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// A memory figure of /proc/self/status ("VmRSS", or "VmHWM" for the peak
// since the last reset) in MB.
double status_mb(std::string_view field) {
  double kb = 0;
  const std::string pattern = fmt::format("{}: %lf", field);
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, pattern.c_str(), &kb) == 1) break;
    }
    std::fclose(f);
  }
  return kb / 1024;
}

struct Result {
  double lines_per_s = 0;
  double mb_per_s = 0;
  double peak_added_mb = 0;
};

template <class F>
Result measure(const std::string& text, F&& run) {
  reset_peak();
  const double before = status_mb("VmRSS");
  const auto start = Clock::now();
  run();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {kEvents / seconds, static_cast<double>(text.size()) / 1e6 / seconds, status_mb("VmHWM") - before};
}

// The Python loop's one JSON line; none when it could not run.
std::optional<Result> run_python_peer() {
  const std::string root = halyn_bench::source_root();
  const std::optional<std::string> output = halyn_bench::run_peer(fmt::format(
      "'{}' '{}/bench/harness_bench.py' '{}'", halyn_bench::python_interpreter(root), root, kFile));
  if (!output) return std::nullopt;
  auto line = json::parse(*output);
  if (!line) return std::nullopt;
  return Result{(*line)["lines_per_s"].get<double>(), (*line)["mb_per_s"].get<double>(),
                (*line)["peak_mb"].get<double>()};
}

bool write_file(const std::string& text) {
  auto& fs = halyn_core::default_file_system();
  auto fd = fs.open(halyn_core::kWorkingDirectory, kFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return fd && fs.write(fd->get(), text);
}

void print(std::string_view name, const Result& r) {
  fmt::print("{:<34} {:>10.0f} lines/s {:>8.1f} MB/s   peak RSS added {:>7.1f} MB\n", name, r.lines_per_s,
             r.mb_per_s, r.peak_added_mb);
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

int run() {
  std::string text;
  text.reserve(static_cast<std::size_t>(kEvents) * 330);
  for (int n = 0; n < kEvents; ++n) (text += event_line(n)) += '\n';
  fmt::print("{} events, {:.1f} MB of JSON Lines\n", kEvents, static_cast<double>(text.size()) / 1e6);
  if (!write_file(text)) {
    std::fprintf(stderr, "cannot write %s\n", kFile);
    return 1;
  }

  std::uint64_t total_events = 0;
  const Result metrics = measure(text, [&] {
    total_events = halyn_eventlog::harness_metrics::compute_from_jsonl(text).replayability.total_events;
  });
  std::size_t interventions = 0;
  const Result diagnosis = measure(text, [&] {
    interventions = halyn_eventlog::harness_adapt::diagnose_from_jsonl(text, 2).interventions.size();
  });
  const std::optional<Result> python = run_python_peer();
  halyn_core::default_file_system().remove(halyn_core::kWorkingDirectory, kFile);

  print("compute_from_jsonl", metrics);
  print("diagnose_from_jsonl", diagnosis);
  fmt::print("(events counted {}, interventions {})\n", total_events, interventions);
  if (!python) return 0;
  fmt::print("{:<34} {:>10.0f} lines/s {:>8.1f} MB/s   peak RSS {:>13.1f} MB\n", "Python json.loads loop",
             python->lines_per_s, python->mb_per_s, python->peak_added_mb);
  fmt::print("against the Python loop: metrics {:.2f}x ({}), diagnosis {:.2f}x ({})\n",
             metrics.lines_per_s / python->lines_per_s, verdict(metrics.lines_per_s > python->lines_per_s),
             diagnosis.lines_per_s / python->lines_per_s, verdict(diagnosis.lines_per_s > python->lines_per_s));
  return 0;
}

}  // namespace bench

int main() { return bench::run(); }
