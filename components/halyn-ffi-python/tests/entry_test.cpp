#include "machinery/entry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <boost/asio/steady_timer.hpp>

#include "halyn/core/runtime.hpp"
#include "machinery/py_tool_executor.hpp"
#include "python_fixture.hpp"

namespace asio = boost::asio;
namespace py = pybind11;
using halyn_ffi_python::call_python;
using halyn_ffi_python::run_async;

namespace {

asio::awaitable<void> sleep_ms(int ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

std::atomic<bool> marked{false};

// Whether `marked` was set within ten seconds.
asio::awaitable<bool> wait_for_mark() {
  for (int i = 0; i < 10000 && !marked; ++i) co_await sleep_ms(1);
  co_return marked.load();
}

}  // namespace

// A minimal asynchronous entry, as later bindings write them.
PYBIND11_EMBEDDED_MODULE(entry_probe, m) {
  m.def("wait_ms", [](int ms) { run_async(sleep_ms(ms)); });
  m.def("mark", [] { marked = true; });
}

TEST(AsyncEntry, FirstUseBuildsTheRuntime) {
  EXPECT_EXIT(
      {
        std::size_t before = thread_count();
        py::module_::import("entry_probe").attr("wait_ms")(1);
        // The child ends without tearing the interpreter down: nothing of
        // it is left to check, its leak check included.
        std::_Exit(thread_count() >= before + halyn_core::runtime().worker_count() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AsyncEntry, ACallbackOnTheRuntimeCannotBlockOnItAgain) {
  py::dict scope = run_python(R"(
def callback():
    try:
        entry_probe.wait_ms(1)
    except BaseException as e:
        return type(e).__name__, isinstance(e, Exception), str(e)
    return None
)");
  auto outcome = run_async(call_python([&] { return scope["callback"]().cast<py::tuple>(); }));
  ASSERT_FALSE(outcome.is_none());
  EXPECT_EQ(outcome[0].cast<std::string>(), "InternalPanic");
  EXPECT_FALSE(outcome[1].cast<bool>());
  EXPECT_NE(outcome[2].cast<std::string>().find("already driving"), std::string::npos);
  // The refusal left the runtime usable.
  py::module_::import("entry_probe").attr("wait_ms")(1);
}

TEST(AsyncEntry, OtherPythonThreadsRunWhileAnEntryWaits) {
  py::dict scope = run_python(R"(
import threading
worker = threading.Thread(target=entry_probe.mark)
worker.start()
)");
  // The other thread can only mark while this one has the lock released.
  EXPECT_TRUE(run_async(wait_for_mark()));
  scope["worker"].attr("join")();
}

TEST(AsyncEntry, CallablesDroppedOnTheRuntimeAreReleasedOnReturn) {
  py::dict scope = run_python(R"(
import weakref
class Tool:
    def __call__(self, name, params):
        return "null"
tool = Tool()
alive = weakref.ref(tool)
)");
  auto executor = std::make_shared<halyn_ffi_python::PyToolExecutor>(scope["tool"]);
  scope.attr("pop")("tool");
  // The last share dies on a runtime thread, without the interpreter lock.
  run_async([](std::shared_ptr<halyn_ffi_python::PyToolExecutor> owned) -> asio::awaitable<void> {
    // Built before the co_await: g++ 12 cannot keep a braced temporary alive
    // across a suspension.
    halyn_engine::ToolInvocation call{.tool = "t"};
    co_await owned->execute(std::move(call));
    owned.reset();
  }(std::move(executor)));
  EXPECT_TRUE(scope["alive"]().is_none());
}
