// The warnings the drain threads log when a Python handler raises: Python
// never sees these exceptions, so the log is where they show.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/test_daemon.hpp"
#include "machinery/log_target.hpp"
#include "python_fixture.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;
using namespace std::chrono_literals;

namespace {

// Whether an event of `message` was captured within five seconds; waits
// without the interpreter lock so that the drain threads can run.
bool logged(halyn_core::log::CapturingSink& sink, const std::string& message) {
  py::gil_scoped_release released;
  for (auto waited = 0ms; waited < 5s; waited += 10ms) {
    auto events = sink.find(halyn_ffi_python::kLogTarget, message);
    if (!events.empty()) return events.front().level == halyn_core::log::Level::warn;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(DrainLogging, ExceptionsOfPythonHandlersAreLoggedAsWarnings) {
  halyn_testing::TestDaemon daemon;
  char home_template[] = "/tmp/halyn-drain-logging-XXXXXX";
  std::filesystem::path home = mkdtemp(home_template);
  setenv("HALYN_HOME", home.c_str(), 1);
  setenv("HALYN_DAEMON_URL", daemon.url().c_str(), 1);
  setenv("HALYN_NO_VERSION_WARNING", "1", 1);
  halyn_core::log::ScopedCapture capture;

  halyn_ffi_python::HalynRuntime runtime;
  {
    py::gil_scoped_release released;
    ASSERT_TRUE(halyn_core::block_on(runtime.client->connect()).has_value());
  }
  py::dict scope = run_python(R"(
def boom(*args):
    raise ValueError("v")
halyn_runtime.register_voice_event_handler(boom)
halyn_runtime.register_tool_cancel_handler(boom)
halyn_runtime.register_chat_handler(boom)
)");
  daemon.notify("voice.event", halyn_core::json::Json{{"session_id", "s"}});
  daemon.notify("tools.cancel", halyn_core::json::Json{{"request_id", "r"}});
  daemon.push_request("agent.chat", halyn_core::json::Json{{"session_id", "s"}}, "chat-1");

  EXPECT_TRUE(logged(capture.sink(), "voice.event Python handler raised: ValueError: v"));
  EXPECT_TRUE(logged(capture.sink(), "tools.cancel Python handler raised: ValueError: v"));
  EXPECT_TRUE(logged(capture.sink(), "agent.chat Python handler raised: ValueError: v"));

  py::module_::import("halyn_runtime").attr("unregister_chat_handler")();
  py::module_::import("halyn_runtime").attr("unregister_tool_cancel_handler")();
  for (const char* name : {"HALYN_HOME", "HALYN_DAEMON_URL", "HALYN_NO_VERSION_WARNING"}) unsetenv(name);
  std::filesystem::remove_all(home);
}

}  // namespace
