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

// The call and the JSON work are timed back to back in each run, so that the
// share compares figures taken under the same load; several runs, and the
// minimum and the median, say more than one figure on a shared machine.
constexpr int kRuns = 9;
constexpr double kSecondsEach = 0.3;

struct Spread {
  double min = 0;
  double median = 0;
};

Spread spread_of(std::vector<double> values) {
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

  scope["seconds_each"] = kSecondsEach;
  namespace json = halyn_core::json;
  const auto report_value = json::parse(report);
  std::vector<double> calls, pythons, readings, writings, shares;
  for (int i = 0; i < kRuns; ++i) {
    calls.push_back(
        py::eval("ms_each(lambda: halyn_runtime.verify(proposal, None, ['fetch'], 2000), seconds_each)", scope).cast<double>());
    readings.push_back(halyn_bench::time_rounds([&] { (void)json::read<halyn_ir::ActionProposal>(proposal); },
                                                kSecondsEach)
                           .ms_each());
    writings.push_back(halyn_bench::time_rounds([&] { (void)json::write(*report_value); }, kSecondsEach).ms_each());
    shares.push_back(100.0 * (readings.back() + writings.back()) / calls.back());
    pythons.push_back(py::eval("ms_each(python_json, seconds_each)", scope).cast<double>());
  }
  const Spread call = spread_of(calls), python = spread_of(pythons), reading = spread_of(readings),
               writing = spread_of(writings), share = spread_of(shares);

  std::printf("verify of 1,000 actions from Python (proposal %zu bytes, report %zu bytes), min / median of %d runs:\n",
              proposal.size(), report.size(), kRuns);
  std::printf("  call: %.3f / %.3f ms\n", call.min, call.median);
  std::printf("  JSON inside the call: read %.3f / %.3f ms + write %.3f / %.3f ms\n", reading.min, reading.median,
              writing.min, writing.median);
  std::printf("  JSON share of the call, run by run: %.1f %% / %.1f %% (target <= 30 %%)\n", share.min,
              share.median);
  std::printf("  Python json.loads + json.dumps(sort_keys=True) of the same texts: %.3f / %.3f ms\n", python.min,
              python.median);
  return 0;
}
