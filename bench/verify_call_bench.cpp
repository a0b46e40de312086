// `verify` of a 1,000-action proposal called from Python: milliseconds per
// call and the share of it spent reading the proposal and writing the
// report, beside Python's own json.loads + json.dumps(sort_keys=True) of
// the same two texts. Target: the JSON share at most 30 % of the call.
//
// Runs an embedded interpreter with the module registered from the same code
// as the extension.
#include <pybind11/embed.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/ir/proposal.hpp"
#include "module_init.hpp"

namespace py = pybind11;

PYBIND11_EMBEDDED_MODULE(halyn_runtime, m) { halyn_ffi_python::initialise_module(m); }

namespace {

// A chain of state writes with a tool call beside each, every write
// depending on the one before: 1,000 actions.
constexpr const char* kSetup = R"(
import json, time, halyn_runtime

actions = []
for i in range(500):
    write = {"id": f"w{i}", "type": "state_write", "parameters": {"key": f"k{i}", "value": i},
             "expected_effects": {f"k{i}": i}}
    if i:
        write["state_dependencies"] = [f"k{i - 1}"]
    actions.append(write)
    actions.append({"id": f"t{i}", "type": "tool_call", "tool": "fetch", "parameters": {"url": f"u{i}"},
                    "read_set": [f"k{i}"]})
proposal = json.dumps({"id": "bench", "actions": actions})
report = halyn_runtime.verify(proposal, None, ["fetch"], 2000)

def ms_each(fn, seconds=1.0):
    fn()
    rounds, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        fn()
        rounds += 1
    return (time.perf_counter() - start) * 1e3 / rounds

def python_json():
    json.dumps(json.loads(proposal), sort_keys=True)
    json.dumps(json.loads(report), sort_keys=True)
)";

// Several timed runs each; the minimum and the median say more than one
// figure on a shared, loaded machine.
constexpr int kRuns = 5;

struct Spread {
  double min = 0;
  double median = 0;
};

template <class F>
Spread spread_of(F&& once) {
  std::vector<double> values;
  for (int i = 0; i < kRuns; ++i) values.push_back(once());
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2]};
}

}  // namespace

int main() {
  py::scoped_interpreter interpreter;
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(kSetup, scope);
  const auto proposal = scope["proposal"].cast<std::string>();
  const auto report = scope["report"].cast<std::string>();

  const Spread call = spread_of([&] {
    return py::eval("ms_each(lambda: halyn_runtime.verify(proposal, None, ['fetch'], 2000))", scope).cast<double>();
  });
  const Spread python = spread_of([&] { return py::eval("ms_each(python_json)", scope).cast<double>(); });

  namespace json = halyn_core::json;
  const auto report_value = json::parse(report);
  const Spread reading = spread_of(
      [&] { return halyn_bench::time_rounds([&] { (void)json::read<halyn_ir::ActionProposal>(proposal); }).ms_each(); });
  const Spread writing =
      spread_of([&] { return halyn_bench::time_rounds([&] { (void)json::write(*report_value); }).ms_each(); });

  std::printf("verify of 1,000 actions from Python (proposal %zu bytes, report %zu bytes), min / median of %d runs:\n",
              proposal.size(), report.size(), kRuns);
  std::printf("  call: %.3f / %.3f ms\n", call.min, call.median);
  std::printf("  JSON inside the call: read %.3f / %.3f ms + write %.3f / %.3f ms\n", reading.min, reading.median,
              writing.min, writing.median);
  std::printf("  JSON share of the call: %.1f %% / %.1f %% (target <= 30 %%)\n",
              100.0 * (reading.min + writing.min) / call.min,
              100.0 * (reading.median + writing.median) / call.median);
  std::printf("  Python json.loads + json.dumps(sort_keys=True) of the same texts: %.3f / %.3f ms\n", python.min,
              python.median);
  return 0;
}
