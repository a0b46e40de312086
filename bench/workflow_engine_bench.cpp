// The workflow engine's run loop and its for-each, in one run:
// (a) a chain of 5,000 proposal stages of one state_write each, beside the
//     floor of the same 5,000 proposals executed in a plain loop, each on
//     a fresh executor of the same shared services as the engine makes them
//     (goal: within 1.5x the floor), taking turns; prints min and median in
//     ms and µs per stage;
// (b) a for-each over 1,000 and over 10,000 items whose body is a 10 KB
//     proposal, at most 16 bodies at once, beside the floor of the same
//     bodies executed one after another in a plain loop over executors of
//     one shared store, with no workflow around them (goal: within 3x),
//     taking turns; prints min and median, µs per item at both sizes (goal:
//     flat) and, from one run of each size started after the freed memory
//     was handed back, the growth of peak resident memory beside the bodies'
//     size; the growth per MB of bodies between the two sizes is the share
//     that grows with the work (goal: within 2x), what is left the engine's
//     fixed share.
#include "bench_timing.hpp"

#include <malloc.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/workflow/engine.hpp"

namespace {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;

constexpr int kStages = 5'000;
constexpr int kRounds = 3;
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

// The body's text: 10 KB, the item spliced in by the template.
std::string body_text() {
  std::string text(kBodyBytes - 20, 'x');
  text += "{{item}}";
  return text;
}

halyn_workflow::Workflow fan_out() {
  Json body{{"type", "proposal"}, {"proposal", proposal_of(state_write("k{{index}}", body_text()))}};
  Json stage{{"id", "f"},
             {"name", "f"},
             {"step", {{"type", "for_each"}, {"items_from", "items"}, {"body", body}, {"max_concurrent", 16}}}};
  Json doc{{"id", "fan"}, {"name", "fan"}, {"start", "f"}, {"stages", Json::array({stage})}, {"edges", Json::array()}};
  return halyn_core::json::read_value<halyn_workflow::Workflow>(doc).value();
}

// The for-each's items and the floor's proposals, which are its bodies as
// the template makes them.
JsonMap items_of(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back("i" + std::to_string(i));
  return JsonMap{{"items", list}};
}

std::vector<halyn_ir::ActionProposal> bodies_of(int count) {
  std::vector<halyn_ir::ActionProposal> bodies;
  bodies.reserve(static_cast<std::size_t>(count));
  std::string text = body_text();
  text.resize(text.size() - 8);
  for (int i = 0; i < count; ++i) {
    const std::string item = "i" + std::to_string(i);
    bodies.push_back(
        halyn_core::json::read_value<halyn_ir::ActionProposal>(proposal_of(state_write("k" + std::to_string(i), text + item)))
            .value());
  }
  return bodies;
}

// A floor: the proposals run one after another on one shared store.
void run_plainly(const std::vector<halyn_ir::ActionProposal>& bodies) {
  auto infra = halyn_multi::SharedInfra::make();
  halyn_core::block_on([&]() -> boost::asio::awaitable<void> {
    for (const auto& body : bodies) {
      auto runtime = infra.make_runtime();
      auto result = co_await runtime.execute(body);
      if (!result.all_succeeded()) std::exit(1);
    }
  }());
}

// The growth of peak resident memory over one run, in MB, with the memory
// earlier runs freed handed back first.
template <class F>
double growth_mb(F&& run) {
  ::malloc_trim(0);
  const long before_kb = halyn_bench::status_kb("VmRSS");
  halyn_bench::reset_peak();
  run();
  return static_cast<double>(halyn_bench::status_kb("VmHWM") - before_kb) / 1e3;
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

// With the arguments "for_each N", runs one for-each of N items and nothing
// else: a run to profile.
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "for_each") {
    run_or_die(fan_out(), items_of(std::atoi(argv[2])));
    return 0;
  }
  const auto workflow = chain();
  std::vector<halyn_ir::ActionProposal> proposals;
  for (const auto& stage : workflow.stages) proposals.push_back(std::get<halyn_workflow::ProposalStep>(stage.step).proposal);

  std::vector<std::function<void()>> runs = {
      [&] { run_or_die(workflow, {}); },
      [&] { run_plainly(proposals); },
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
  struct Size {
    int items;
    JsonMap state;
    std::vector<halyn_ir::ActionProposal> bodies;
  };
  std::vector<Size> sizes;
  for (int items : {1'000, 10'000}) sizes.push_back({items, items_of(items), bodies_of(items)});

  fmt::print("(b) for-each, 10 KB bodies, max_concurrent 16, beside the same bodies in a plain loop (goal <= 3x)\n");
  std::vector<double> per_item_min;
  for (const Size& size : sizes) {
    std::vector<std::function<void()>> each = {[&] { run_or_die(fan, size.state); }, [&] { run_plainly(size.bodies); }};
    auto spread = halyn_bench::interleaved_spreads(each, kRounds);
    const std::string what = fmt::format("for-each of {}", size.items);
    const std::string floor = fmt::format("plain loop of {}", size.items);
    halyn_bench::print_peer_row(what.c_str(), spread[0], floor.c_str(), spread[1], 44);
    fmt::print("    for-each/floor {:.2f}x min, {:.2f}x median\n", spread[0].min / spread[1].min,
               spread[0].median / spread[1].median);
    fmt::print("    per item: {:.1f} µs min, {:.1f} µs median (floor {:.1f} / {:.1f} µs)\n",
               spread[0].min * 1e6 / size.items, spread[0].median * 1e6 / size.items,
               spread[1].min * 1e6 / size.items, spread[1].median * 1e6 / size.items);
    per_item_min.push_back(spread[0].min / size.items);
  }
  fmt::print("    per item, 10,000 against 1,000: {:.2f}x (goal: flat)\n", per_item_min[1] / per_item_min[0]);

  std::vector<double> growth;
  std::vector<double> bodies_mb;
  for (const Size& size : sizes) {
    growth.push_back(growth_mb([&] { run_or_die(fan, size.state); }));
    bodies_mb.push_back(static_cast<double>(size.items) * static_cast<double>(kBodyBytes) / 1e6);
    const double floor = growth_mb([&] { run_plainly(size.bodies); });
    fmt::print("    {} items: peak RSS growth {:.1f} MB (plain loop {:.1f} MB) beside {:.1f} MB of bodies\n", size.items,
               growth.back(), floor, bodies_mb.back());
  }
  const double per_mb = (growth[1] - growth[0]) / (bodies_mb[1] - bodies_mb[0]);
  fmt::print("    growth per MB of bodies: {:.2f}x (goal <= 2x); fixed share {:.1f} MB\n", per_mb,
             growth[0] - per_mb * bodies_mb[0]);
  return 0;
}
