// Version and memory-namespace functions.
#include <optional>
#include <string>

#include "bindings.hpp"
#include "docs.hpp"
#include "halyn/daemon_client/settings.hpp"
#include "halyn/proto/version.hpp"
#include "py_text.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

py::object optional_text(const std::optional<std::string>& text) {
  if (!text) return py::none();
  return py::str(*text);
}

py::object set_memory_namespace(py::object ns) {
  std::optional<std::string> given;
  if (!ns.is_none()) {
    given = text_argument(ns, "namespace");
  }
  return optional_text(halyn_daemon_client::set_memory_namespace(std::move(given)));
}

}  // namespace

void bind_functions_before_version(py::module_& m) {
  m.def("protocol_version", [] { return halyn_proto::kProtocolVersion; }, doc("protocol_version"));
  m.def("client_version", [] { return std::string(halyn_proto::kClientVersion); }, doc("client_version"));
}

void bind_functions_after_version(py::module_& m) {
  bind_agent_runner_function(m);
  bind_voice_event_function(m);
  bind_tool_handler_functions(m);
  bind_chat_handler_functions(m);
  m.def("set_memory_namespace", &set_memory_namespace, py::arg("namespace") = py::none(),
        doc("set_memory_namespace"));
  m.def("get_memory_namespace", [] { return optional_text(halyn_daemon_client::memory_namespace()); },
        doc("get_memory_namespace"));
}

}  // namespace halyn_ffi_python
