// The workflow engine's run loop and its for-each, in one run:
// (a) a chain of 5,000 proposal stages of one state_write each, beside the
//     floor of the same 5,000 proposals executed in a plain loop, each on
//     a fresh executor of the same shared services as the engine makes them
//     (goal: within 1.5x the floor), taking turns; prints min and median in
//     ms and µs per stage;
// (b) a for-each over 10,000 items whose body is a 10 KB proposal, at most
//     16 bodies at once: wall time of one run and the growth of peak
//     resident memory over one run, beside the size of the 10,000 templated
//     bodies (goal: within 3x).
#include "bench_timing.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/workflow/engine.hpp"

namespace {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;

constexpr int kStages = 5'000;
constexpr int kItems = 10'000;
constexpr std::size_t kBodyBytes = 10'000;

Json state_write(const std::string& key, Json value) {
  return Json{{"id", "w"}, {"type", "state_write"}, {"parameters", {{"key", key}, {"value", std::move(value)}}}};
}

Json proposal_of(Json action) { return Json{{"id", "p"}, {"source", "bench"}, {"actions", Json::array({action})}}; }

halyn_workflow::Workflow chain() {
  Json stages = Json::array();
  Json edges = Json::array();
  for (int i = 0; i < kStages; ++i) {
    const std::string id = "s" + std::to_string(i);
    stages.push_back({{"id", id},
                      {"name", id},
                      {"step", {{"type", "proposal"}, {"proposal", proposal_of(state_write("k" + std::to_string(i), i))}}}});
    if (i > 0) edges.push_back({{"from", "s" + std::to_string(i - 1)}, {"to", id}});
  }
  Json doc{{"id", "chain"}, {"name", "chain"}, {"start", "s0"}, {"stages", stages}, {"edges", edges},
           {"max_iterations", 10'000}};
  return halyn_core::json::read_value<halyn_workflow::Workflow>(doc).value();
}

halyn_workflow::Workflow fan_out() {
  std::string text(kBodyBytes - 20, 'x');
  text += "{{item}}";
  Json body{{"type", "proposal"}, {"proposal", proposal_of(state_write("k{{index}}", text))}};
  Json stage{{"id", "f"},
             {"name", "f"},
             {"step", {{"type", "for_each"}, {"items_from", "items"}, {"body", body}, {"max_concurrent", 16}}}};
  Json doc{{"id", "fan"}, {"name", "fan"}, {"start", "f"}, {"stages", Json::array({stage})}, {"edges", Json::array()}};
  return halyn_core::json::read_value<halyn_workflow::Workflow>(doc).value();
}

halyn_workflow::WorkflowEngine fresh_engine() {
  return halyn_workflow::WorkflowEngine(halyn_workflow::WorkflowEngineOptions{.infra = halyn_multi::SharedInfra::make()});
}

void run_or_die(const halyn_workflow::Workflow& workflow, JsonMap state) {
  auto engine = fresh_engine();
  auto result = halyn_core::block_on(engine.run_with_state(workflow, std::move(state)));
  if (!result || result->status != halyn_workflow::WorkflowStatus::completed) {
    fmt::print(stderr, "run failed: {}\n", result ? result->stages.back().error.value_or("?") : result.error().message);
    std::exit(1);
  }
}

}  // namespace

int main() {
  const auto workflow = chain();
  std::vector<halyn_ir::ActionProposal> proposals;
  for (const auto& stage : workflow.stages) proposals.push_back(std::get<halyn_workflow::ProposalStep>(stage.step).proposal);

  std::vector<std::function<void()>> runs = {
      [&] { run_or_die(workflow, {}); },
      [&] {
        auto infra = halyn_multi::SharedInfra::make();
        halyn_core::block_on([&]() -> boost::asio::awaitable<void> {
          for (const auto& proposal : proposals) {
            auto runtime = infra.make_runtime();
            auto result = co_await runtime.execute(proposal);
            if (!result.all_succeeded()) std::exit(1);
          }
        }());
      },
  };
  auto spreads = halyn_bench::interleaved_spreads(runs, 5);
  fmt::print("{:<44} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "(a) 5,000 proposal stages", "min ms",
             "med ms", "floor", "min ms", "med ms", "ratio", "");
  halyn_bench::print_peer_row("run_with_state, chain of 5,000", spreads[0], "Runtime::execute x 5,000", spreads[1], 44);
  fmt::print("    per stage: {:.1f} µs min, {:.1f} µs median (floor {:.1f} / {:.1f} µs); engine/floor {:.2f}x min, "
             "{:.2f}x median (goal <= 1.5x)\n",
             spreads[0].min * 1e6 / kStages, spreads[0].median * 1e6 / kStages, spreads[1].min * 1e6 / kStages,
             spreads[1].median * 1e6 / kStages, spreads[0].min / spreads[1].min,
             spreads[0].median / spreads[1].median);

  const auto fan = fan_out();
  JsonMap items;
  Json list = Json::array();
  for (int i = 0; i < kItems; ++i) list.push_back("i" + std::to_string(i));
  items.emplace("items", list);

  // One run: it is long, and its peak memory is the figure.
  const long before_kb = halyn_bench::status_kb("VmRSS");
  halyn_bench::reset_peak();
  const auto start = std::chrono::steady_clock::now();
  run_or_die(fan, items);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak_kb = halyn_bench::status_kb("VmHWM");
  const double bodies_mb = static_cast<double>(kItems) * static_cast<double>(kBodyBytes) / 1e6;
  const double growth_mb = static_cast<double>(peak_kb - before_kb) / 1e3;
  fmt::print("(b) for-each of 10,000 items, 10 KB body, max_concurrent 16: {:.1f} ms (one run)\n", seconds * 1e3);
  fmt::print("    peak RSS growth {:.1f} MB beside {:.1f} MB of templated bodies: {:.2f}x (goal <= 3x)\n", growth_mb,
             bodies_mb, growth_mb / bodies_mb);
  return 0;
}
