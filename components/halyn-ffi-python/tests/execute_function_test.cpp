// `execute` end to end in the embedded interpreter, so that the sanitizers
// see its whole path: a concurrent level of Python tools, an attempt left
// behind at its time-out, and the tool callable released on return.
#include <gtest/gtest.h>

#include <string>

#include "python_fixture.hpp"

namespace py = pybind11;

TEST(ExecuteFunction, RunsAConcurrentLevelAndKeepsNoReference) {
  py::dict scope = run_python(R"(
import json, weakref
class Tools:
    def __call__(self, name, params):
        return json.dumps({"tool": name})
tools = Tools()
alive = weakref.ref(tools)
names = [f"t{i}" for i in range(64)]
actions = [{"id": n, "type": "tool_call", "tool": n, "failure_behavior": "skip"} for n in names]
result = json.loads(halyn_runtime.execute(json.dumps({"actions": actions}), names, tools))
outputs = [r["output"]["tool"] for r in result["results"]]
del tools
)");
  EXPECT_TRUE(scope["outputs"].equal(scope["names"]));
  EXPECT_TRUE(scope["alive"]().is_none());
}

TEST(ExecuteFunction, AnAttemptPastItsTimeOutFinishesAfterTheRun) {
  py::dict scope = run_python(R"(
import json, threading, time, weakref
release = threading.Event()
class Slow:
    def __call__(self, name, params):
        release.wait(60)
        return "{}"
slow = Slow()
alive = weakref.ref(slow)
action = {"id": "a", "type": "tool_call", "tool": "slow", "timeout_ms": 50}
result = json.loads(halyn_runtime.execute(json.dumps({"actions": [action]}), ["slow"], slow))
del slow
release.set()
# The attempt left behind holds the callable until its call has returned
# and the interpreter lock is released; each run releases what was dropped.
for _ in range(6000):
    if alive() is None:
        break
    halyn_runtime.execute('{"actions": []}', [], None)
    time.sleep(0.01)
)");
  EXPECT_EQ(scope["result"]["results"][py::int_(0)]["error"].cast<std::string>(), "action timed out after 50ms");
  EXPECT_TRUE(scope["alive"]().is_none());
}
