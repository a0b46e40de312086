// Module initialisation: fills the module object in a fixed order. Importing
// starts no thread and opens no connection; the shared runtime and every
// daemon connection are built on first use. It registers the exit hook that
// keeps the module's threads away from a finalizing interpreter.
#include "module_init.hpp"

#include <chrono>
#include <exception>
#include <string>

#include "bindings.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/settings.hpp"
#include "halyn/ffi_common/proposal_execution.hpp"
#include "halyn/proto/version.hpp"
#include "machinery/drain.hpp"
#include "machinery/exceptions.hpp"
#include "machinery/interpreter_lock.hpp"
#include "machinery/panic.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

// Remembers the interpreter that loaded us for the version-skew notice. Any
// failure here is ignored: the notice then has no interpreter to name.
void record_client_executable() {
  try {
    std::string executable = py::module_::import("sys").attr("executable").cast<std::string>();
    halyn_daemon_client::set_client_executable(executable);
  } catch (const py::error_already_set&) {
    PyErr_Clear();
  } catch (const py::cast_error&) {
  }
}

// How long the exit waits for Python handlers that are running: a handler
// still running then is left to Python's own handling of such threads.
constexpr std::chrono::milliseconds kExitWait{2000};

// Runs at the interpreter's exit, before it finalizes: the drains stop taking
// items, no thread of the module calls Python from then on, and the runtime
// stops, so that no engine work (a run that a daemon thread started, say)
// goes on while the process's exit handlers free what it uses. The runtimes
// of answered runs still being freed are waited for too.
void stop_python_threads() {
  stop_drains();
  stop_python_calls(kExitWait);
  halyn_ffi_common::wait_for_run_teardowns(kExitWait);
  halyn_core::stop_runtime(kExitWait);
}

void fill(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  install_panic_guard();
  py::module_::import("atexit").attr("register")(py::cpp_function(&stop_python_threads));
  m.doc() = "";
  record_client_executable();
  m.add_object("DaemonRpcError", daemon_rpc_error_type());
  m.add_object("TerminalToolError", terminal_tool_error_type());
  bind_classes(m);
  bind_functions_before_version(m);
  m.attr("__version__") = std::string(halyn_proto::kClientVersion);
  bind_functions_after_version(m);
}

}  // namespace

void initialise_module(py::module_& m) {
  try {
    fill(m);
  } catch (...) {
    raise_escaped(std::current_exception());
    throw py::error_already_set();
  }
}

}  // namespace halyn_ffi_python
