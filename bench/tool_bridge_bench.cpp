// Host-tool calls served from Python while one "proposal.submit" waits: the
// daemon pushes 1,000 "tools.execute" requests during the submission and
// answers it once all came back, for 1 runtime and for 4 runtimes
// submitting at once (4,000 calls through the one tool-call drain thread).
// The floor is the same Python handler called 1,000 times in a plain loop;
// the bridge's overhead per call is the difference. Goal: under 200 us.
//
// Runs an embedded interpreter with the module registered from the same code
// as the extension, against the echo daemon in this process on 127.0.0.1.
#include <pybind11/embed.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "echo_daemon.hpp"
#include "module_init.hpp"

namespace py = pybind11;

PYBIND11_EMBEDDED_MODULE(halyn_runtime, m) { halyn_ffi_python::initialise_module(m); }

namespace {

constexpr int kToolCalls = 1000;
constexpr int kRuntimes = 4;
constexpr int kRounds = 9;

// The handler does what a small real one does: read the call, answer JSON.
constexpr const char* kSetup = R"(
import json, threading, halyn_runtime

def handler(call_json):
    call = json.loads(call_json)
    return json.dumps({"ok": True, "tool": call["tool"]})

CALL = json.dumps({"action_id": "a1", "attempt": 1, "params": {"n": 1}, "request_id": "r1",
                   "session_id": None, "timeout_ms": 30000, "tool": "bench.echo"})
halyn_runtime.register_tool_handler(handler)
runtimes = [halyn_runtime.HalynRuntime() for _ in range(RUNTIMES)]

def submit(runtime):
    assert json.loads(runtime.submit_proposal('{"actions":[]}')) == {"tool_calls": TOOL_CALLS}

def one_runtime():
    submit(runtimes[0])

def all_runtimes():
    threads = [threading.Thread(target=submit, args=(runtime,)) for runtime in runtimes]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

def floor():
    for _ in range(TOOL_CALLS):
        handler(CALL)
)";

double us_per_call(double seconds, int calls) { return seconds * 1e6 / calls; }

}  // namespace

int main() {
  EchoDaemon daemon(kToolCalls);
  ::setenv("HALYN_DAEMON_URL", daemon.url().c_str(), 1);
  ::setenv("HALYN_NO_VERSION_WARNING", "1", 1);

  py::scoped_interpreter interpreter;
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  scope["TOOL_CALLS"] = kToolCalls;
  scope["RUNTIMES"] = kRuntimes;
  py::exec(kSetup, scope);

  const py::object floor = scope["floor"], one = scope["one_runtime"], all = scope["all_runtimes"];
  std::vector<std::function<void()>> runs = {[&] { floor(); }, [&] { one(); }, [&] { all(); }};
  const auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);
  const auto& floor_s = spreads[0];
  const auto& one_s = spreads[1];
  const auto& all_s = spreads[2];
  constexpr int kAllCalls = kToolCalls * kRuntimes;

  std::printf("tools.execute served from Python during one proposal.submit, %d calls each, min / median of %d "
              "rounds:\n",
              kToolCalls, kRounds);
  std::printf("  floor, the handler in a plain loop: %.1f / %.1f us per call (%.0f / %.0f calls/s)\n",
              us_per_call(floor_s.min, kToolCalls), us_per_call(floor_s.median, kToolCalls), kToolCalls / floor_s.min,
              kToolCalls / floor_s.median);
  std::printf("  1 runtime:  %.1f / %.1f us per call (%.0f / %.0f calls/s), %.2fx / %.2fx the floor\n",
              us_per_call(one_s.min, kToolCalls), us_per_call(one_s.median, kToolCalls), kToolCalls / one_s.min,
              kToolCalls / one_s.median, one_s.min / floor_s.min, one_s.median / floor_s.median);
  std::printf("  %d runtimes: %.1f / %.1f us per call (%.0f / %.0f calls/s), %.2fx / %.2fx the floor\n", kRuntimes,
              us_per_call(all_s.min, kAllCalls), us_per_call(all_s.median, kAllCalls), kAllCalls / all_s.min,
              kAllCalls / all_s.median, (all_s.min / kRuntimes) / floor_s.min,
              (all_s.median / kRuntimes) / floor_s.median);
  std::printf("  bridge overhead over the floor: 1 runtime %.1f / %.1f us, %d runtimes %.1f / %.1f us per call "
              "(goal < 200 us)\n",
              us_per_call(one_s.min - floor_s.min, kToolCalls), us_per_call(one_s.median - floor_s.median, kToolCalls),
              kRuntimes, us_per_call(all_s.min - kRuntimes * floor_s.min, kAllCalls),
              us_per_call(all_s.median - kRuntimes * floor_s.median, kAllCalls));

  for (auto runtime : scope["runtimes"].cast<py::list>()) runtime.attr("close")();
  py::module_::import("halyn_runtime").attr("unregister_tool_handler")();
  return 0;
}
