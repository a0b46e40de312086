// Model choice when the caller names no model, one run:
//
// 1. routing over the 70 rows of the built-in catalog and over 1,000 rows
//    (half of them with outcome profiles), with tools and vision off and
//    on, beside listing and copying the rows once (what every eligibility
//    pass does at least);
// 2. `TaskComplexity::assess` of a 1 MB plain prompt beside one
//    `to_lowercase` of it, and of a 200 KB prompt with 50 fenced prose
//    blocks (the parser's calls counted: at most five per block) beside
//    the same;
// 3. Thompson selection over 1,000 scored candidates beside a plain loop
//    that picks the best score of the same list.
//
// Each row prints min / median / p99 in ms of single calls, its floor's
// (timed in turns with it, so that load on the machine weighs on both
// alike) and the ratio of the medians. Goals: 70 rows <= 0.5 ms median,
// 1,000 rows <= 5 ms median, `assess` within 3x its floor.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/adaptive_router/adaptive_router.hpp"
#include "halyn/inference/adaptive_router/random.hpp"
#include "halyn/inference/adaptive_router/scoring.hpp"
#include "halyn/inference/adaptive_router/task_complexity.hpp"
#include "halyn/inference/outcome/outcome_tracker.hpp"
#include "halyn/inference/registry/builtin_catalog.hpp"
#include "halyn/inference/registry/unified_registry.hpp"

namespace bench {

using halyn_inference::adaptive_router::CodeLanguage;
using halyn_inference::adaptive_router::CodeSymbolParser;
using halyn_inference::adaptive_router::TaskComplexity;
using halyn_inference::outcome::InferenceTask;
using halyn_inference::outcome::OutcomeTracker;
using halyn_inference::registry::UnifiedRegistry;
using halyn_inference::schema::ModelSchema;

using Figures = halyn_bench::Percentiles;

// In milliseconds.
Figures figures_of(std::vector<double> seconds) {
  const Figures s = halyn_bench::percentiles_of(std::move(seconds));
  return {s.min * 1e3, s.median * 1e3, s.p99 * 1e3};
}

double seconds_of(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `calls` single calls of each, in turns (after one warm-up call each).
void compare(const char* name, int calls, const std::function<void()>& ours, const char* floor_name,
             const std::function<void()>& floor) {
  ours();
  floor();
  std::vector<double> mine, base;
  for (int i = 0; i < calls; ++i) {
    if (i % 2 == 0) {
      mine.push_back(seconds_of(ours));
      base.push_back(seconds_of(floor));
    } else {
      base.push_back(seconds_of(floor));
      mine.push_back(seconds_of(ours));
    }
  }
  const Figures a = figures_of(mine);
  const Figures b = figures_of(base);
  std::printf("%-52s %9.4f %9.4f %9.4f\n", name, a.min, a.median, a.p99);
  std::printf("  floor: %-44s %9.4f %9.4f %9.4f   ratio %.2fx\n", floor_name, b.min, b.median, b.p99,
              a.median / b.median);
}

void fail_if(bool failed, const char* what) {
  if (!failed) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

// Finds no symbols, as the engine's parser does until the code outline
// component lands; counts its calls.
class CountingParser final : public CodeSymbolParser {
 public:
  std::optional<std::size_t> parse(std::string_view, CodeLanguage) const override {
    ++calls;
    return std::nullopt;
  }
  mutable std::size_t calls = 0;
};

std::string plain_prompt(std::size_t bytes) {
  static constexpr const char* kWords[] = {"Summarise", "the",  "quarterly", "report", "for",   "our",
                                           "Lisbon",    "team", "and",       "note",   "every", "number"};
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += kWords[i % std::size(kWords)];
    text += i % 17 == 16 ? ".\n" : " ";
  }
  text.resize(bytes);
  return text;
}

std::string fenced_prose_prompt(std::size_t bytes, int blocks) {
  const std::size_t share = bytes / static_cast<std::size_t>(blocks);
  std::string text;
  for (int i = 0; i < blocks; ++i) {
    text += plain_prompt(share / 2);
    text += "\n```text\n";
    text += plain_prompt(share / 2 - 16);
    text += "\n```\n";
  }
  return text;
}

void bench_assess() {
  const std::string plain = plain_prompt(1 << 20);
  const CountingParser parser;
  fail_if(TaskComplexity::assess(plain, parser) != TaskComplexity::complex, "the plain prompt is Complex");
  compare("assess, 1 MB plain prompt", 41, [&] { (void)TaskComplexity::assess(plain, parser); },
          "to_lowercase of it", [&] { (void)halyn_core::to_lowercase(plain); });

  const std::string fenced = fenced_prose_prompt(200 << 10, 50);
  parser.calls = 0;
  fail_if(TaskComplexity::assess(fenced, parser) != TaskComplexity::complex, "the fenced prompt is Complex");
  const std::size_t calls = parser.calls;
  compare("assess, 200 KB with 50 fenced prose blocks", 201, [&] { (void)TaskComplexity::assess(fenced, parser); },
          "to_lowercase of it", [&] { (void)halyn_core::to_lowercase(fenced); });
  std::printf("  parser calls per assess: %zu for 50 blocks (at most 250)\n", calls);
  fail_if(calls > 250, "at most five parser calls per block");
}

// The built-in rows, or as many copies of them as make `count` rows (ids
// made unique), every one available as a refreshed registry would mark it.
std::vector<ModelSchema> catalog_rows(std::size_t count) {
  const std::vector<ModelSchema> builtin = halyn_inference::registry::builtin_catalog();
  std::vector<ModelSchema> rows;
  for (std::size_t i = 0; rows.size() < count; ++i) {
    ModelSchema row = builtin[i % builtin.size()];
    if (i >= builtin.size()) row.id += "#" + std::to_string(i / builtin.size());
    row.available = true;
    row.weights_ready = true;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Half of the rows with a profile of a few finished calls.
void profile_half(OutcomeTracker& tracker, const std::vector<ModelSchema>& rows) {
  for (std::size_t i = 0; i < rows.size(); i += 2) {
    for (int call = 0; call < 3 + static_cast<int>(i % 20); ++call) {
      const std::string trace = tracker.record_start(rows[i].id, InferenceTask::generate, "bench");
      tracker.record_complete(trace, 200 + 10 * i % 3000, 500, 200);
    }
  }
}

void bench_routing(std::size_t count) {
  const UnifiedRegistry registry("/nonexistent/models", "/nonexistent/state", catalog_rows(count));
  OutcomeTracker tracker;
  profile_half(tracker, catalog_rows(count));
  auto breakers = std::make_shared<halyn_inference::adaptive_router::SharedCircuitBreakers>(
      halyn_inference::breakers::CircuitBreakerRegistry(60, 3));
  const halyn_inference::adaptive_router::AdaptiveRouter router({}, breakers);
  const std::string prompt = plain_prompt(600);
  for (bool tools_and_vision : {false, true}) {
    halyn_inference::adaptive_router::RouteRequest request;
    request.prompt = prompt;
    request.estimated_input_tokens = 1200;
    request.max_output_tokens = 1024;
    request.estimated_total_tokens = 2224;
    request.registry = &registry;
    request.tracker = &tracker;
    request.has_tools = tools_and_vision;
    request.needs_vision = tools_and_vision;
    std::size_t candidates = 0;
    const auto route = [&] {
      candidates = router.route_with_exclusion_observer(request, {}).candidates.size();
    };
    const auto list_and_copy = [&] {
      std::vector<ModelSchema> copies;
      for (const ModelSchema* row : registry.list()) copies.push_back(*row);
      fail_if(copies.size() != count, "every row listed");
    };
    const std::string name = "route over " + std::to_string(count) + " rows, tools and vision " +
                             (tools_and_vision ? "on" : "off");
    compare(name.c_str(), count > 100 ? 101 : 401, route, "list and copy the rows once", list_and_copy);
    std::printf("  candidates scored: %zu\n", candidates);
  }
}

void bench_thompson() {
  OutcomeTracker tracker;
  std::vector<halyn_inference::adaptive_router::ScoredModel> scored;
  std::vector<ModelSchema> rows = catalog_rows(1000);
  profile_half(tracker, rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    scored.push_back({rows[i].id, 0.3 + 0.6 * static_cast<double>((i * 7919) % 1000) / 1000.0});
  }
  halyn_inference::adaptive_router::seed_thread_random_generator(1);
  std::string chosen;
  compare(
      "Thompson selection over 1,000 candidates", 401,
      [&] { chosen = halyn_inference::adaptive_router::select_with_thompson_sampling(10, scored, tracker, 4.0).first; },
      "the best score of the same list",
      [&] {
        chosen = std::max_element(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
                   return a.score < b.score;
                 })->model_id;
      });
}

}  // namespace bench

int main() {
  std::printf("%-52s %9s %9s %9s\n", "ms per call", "min", "median", "p99");
  bench::bench_routing(70);
  bench::bench_routing(1000);
  bench::bench_assess();
  bench::bench_thompson();
  return 0;
}
