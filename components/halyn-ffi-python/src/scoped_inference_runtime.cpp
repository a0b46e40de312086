#include "scoped_inference_runtime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon_errors.hpp"
#include "docs.hpp"
#include "entry.hpp"
#include "errors.hpp"
#include "method_frame.hpp"
#include "py_ref.hpp"
#include "py_text.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

using halyn_daemon_client::CallResult;
using halyn_daemon_client::InferTrackedArgs;
using Runtime = halyn_daemon_client::ScopedInferenceRuntime;

constexpr std::string_view CLASS_NAME = "ScopedInferenceRuntime";

// The type's own __new__: instances come only from the factory, which
// creates them without calling it.
extern "C" PyObject* refuse_construction(PyTypeObject*, PyObject*, PyObject*) {
  static const std::string message = halyn_core::make_error(FfiErrc::no_constructor, CLASS_NAME).message;
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

// Runs one call of the scoped runtime, which blocks on the shared runtime
// itself, with the interpreter lock released. `call` must not touch Python
// objects.
template <class F>
auto without_interpreter_lock(F call) {
  struct Retake {
    // Runs after the lock is back, also when the call threw.
    ~Retake() { release_pending_references(); }
  } retake;
  py::gil_scoped_release released;
  return call();
}

py::str text_or_raise(CallResult<std::string> result) {
  if (!result) raise_call_failure(result.error());
  return to_py_str(*result);
}

// None, or an int (or an object with __index__) from 0 to 2**64 - 1:
// TypeError for a non-integer, OverflowError for one out of range.
std::optional<std::uint64_t> optional_u64_argument(py::handle value, std::string_view name) {
  if (!given(value)) return std::nullopt;
  auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    raise_not_convertible(value, name, "int");
  }
  unsigned long long number = PyLong_AsUnsignedLongLong(index.ptr());
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return number;
}

// Any sequence of str; a str itself is refused, never split into characters.
std::vector<std::string> text_list_argument(py::handle value, std::string_view name) {
  if (PyUnicode_Check(value.ptr()) || !PySequence_Check(value.ptr())) raise_not_convertible(value, name, "list[str]");
  auto items = py::reinterpret_borrow<py::sequence>(value);
  std::vector<std::string> texts;
  for (py::handle item : items) texts.push_back(text_argument(item, name));
  return texts;
}

std::optional<bool> optional_bool_argument(py::handle value, std::string_view name) {
  if (!given(value)) return std::nullopt;
  return bool_argument(value, name);
}

const MethodSignature WITH_SCOPED_CONSUMER{"HalynRuntime.with_scoped_consumer",
                                           {"daemon_url", "issuance_receipt_json", "expected_parent_agent_id",
                                            "expected_resource_key", "expected_work_context_json"},
                                           5};
const MethodSignature DAEMON_CALL{"ScopedInferenceRuntime.daemon_call", {"method", "params_json"}, 2};
const MethodSignature DAEMON_CALL_HOST_MANAGEMENT{"ScopedInferenceRuntime.daemon_call_host_management",
                                                  {"method", "params_json"}, 2};
const MethodSignature INFER{"ScopedInferenceRuntime.infer", {"prompt", "model", "max_tokens", "intent_json"}, 1};
const MethodSignature INFER_TRACKED_WITH_REQUEST{"ScopedInferenceRuntime.infer_tracked_with_request",
                                                 {"request_json"}, 1};
const MethodSignature INFER_TRACKED{"ScopedInferenceRuntime.infer_tracked",
                                    {"prompt", "model", "max_tokens", "context", "tools_json", "messages_json",
                                     "tool_choice", "parallel_tool_calls", "intent_json", "images_json"},
                                    1};
const MethodSignature CLASSIFY{"ScopedInferenceRuntime.classify", {"text", "labels", "model"}, 2};
const MethodSignature ROUTE_MODEL{"ScopedInferenceRuntime.route_model", {"prompt", "intent_json"}, 1};

void close(Runtime& self) {
  without_interpreter_lock([&] { self.close(); });
}

py::str daemon_call(const Runtime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(DAEMON_CALL, args, kwargs);
  std::string method = text_argument(bound[0], "method");
  std::string params_json = text_argument(bound[1], "params_json");
  return text_or_raise(without_interpreter_lock([&] { return self.daemon_call(std::move(method), params_json); }));
}

py::str daemon_call_host_management(const Runtime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(DAEMON_CALL_HOST_MANAGEMENT, args, kwargs);
  std::string method = text_argument(bound[0], "method");
  std::string params_json = text_argument(bound[1], "params_json");
  return text_or_raise(
      without_interpreter_lock([&] { return self.daemon_call_host_management(std::move(method), params_json); }));
}

py::str infer(const Runtime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(INFER, args, kwargs);
  std::string prompt = text_argument(bound[0], "prompt");
  auto model = optional_text_argument(bound[1], "model");
  auto max_tokens = optional_u64_argument(bound[2], "max_tokens");
  auto intent_json = optional_text_argument(bound[3], "intent_json");
  return text_or_raise(without_interpreter_lock(
      [&] { return self.infer(std::move(prompt), std::move(model), max_tokens, intent_json); }));
}

py::str infer_tracked_with_request(const Runtime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(INFER_TRACKED_WITH_REQUEST, args, kwargs);
  std::string request_json = text_argument(bound[0], "request_json");
  return text_or_raise(without_interpreter_lock([&] { return self.infer_tracked_with_request(request_json); }));
}

py::str infer_tracked(const Runtime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(INFER_TRACKED, args, kwargs);
  InferTrackedArgs request{
      .prompt = text_argument(bound[0], "prompt"),
      .model = optional_text_argument(bound[1], "model"),
      .max_tokens = optional_u64_argument(bound[2], "max_tokens"),
      .context = optional_text_argument(bound[3], "context"),
      .tools_json = optional_text_argument(bound[4], "tools_json"),
      .messages_json = optional_text_argument(bound[5], "messages_json"),
      .tool_choice = optional_text_argument(bound[6], "tool_choice"),
      .parallel_tool_calls = optional_bool_argument(bound[7], "parallel_tool_calls"),
      .intent_json = optional_text_argument(bound[8], "intent_json"),
      .images_json = optional_text_argument(bound[9], "images_json"),
  };
  return text_or_raise(without_interpreter_lock([&] { return self.infer_tracked(std::move(request)); }));
}

py::str classify(const Runtime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(CLASSIFY, args, kwargs);
  std::string text = text_argument(bound[0], "text");
  auto labels = text_list_argument(bound[1], "labels");
  auto model = optional_text_argument(bound[2], "model");
  return text_or_raise(without_interpreter_lock(
      [&] { return self.classify(std::move(text), std::move(labels), std::move(model)); }));
}

py::str route_model(const Runtime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(ROUTE_MODEL, args, kwargs);
  std::string prompt = text_argument(bound[0], "prompt");
  auto intent_json = optional_text_argument(bound[1], "intent_json");
  return text_or_raise(without_interpreter_lock([&] { return self.route_model(std::move(prompt), intent_json); }));
}

}  // namespace

void bind_scoped_inference_runtime_class(py::module_& m) {
  py::class_<Runtime> cls(m, "ScopedInferenceRuntime", doc("ScopedInferenceRuntime"),
                          py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                            heap_type->ht_type.tp_new = refuse_construction;
                          }));
  cls.def("close", &close, doc("ScopedInferenceRuntime.close"));
  cls.def("disconnect", &close, doc("ScopedInferenceRuntime.disconnect"));
  cls.def("daemon_call", &daemon_call, doc("ScopedInferenceRuntime.daemon_call"));
  cls.def("daemon_call_host_management", &daemon_call_host_management,
          doc("ScopedInferenceRuntime.daemon_call_host_management"));
  cls.def("infer", &infer, doc("ScopedInferenceRuntime.infer"));
  cls.def("infer_tracked_with_request", &infer_tracked_with_request,
          doc("ScopedInferenceRuntime.infer_tracked_with_request"));
  cls.def("infer_tracked", &infer_tracked, doc("ScopedInferenceRuntime.infer_tracked"));
  cls.def("classify", &classify, doc("ScopedInferenceRuntime.classify"));
  cls.def("route_model", &route_model, doc("ScopedInferenceRuntime.route_model"));
}

py::object wrap_scoped_inference_runtime(Runtime runtime) { return py::cast(std::move(runtime)); }

py::object with_scoped_consumer(const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(WITH_SCOPED_CONSUMER, args, kwargs);
  std::string daemon_url = text_argument(bound[0], "daemon_url");
  std::string receipt_json = text_argument(bound[1], "issuance_receipt_json");
  std::string parent_agent_id = text_argument(bound[2], "expected_parent_agent_id");
  std::string resource_key = text_argument(bound[3], "expected_resource_key");
  std::string work_context_json = text_argument(bound[4], "expected_work_context_json");
  auto runtime = without_interpreter_lock([&] {
    return Runtime::connect(std::move(daemon_url), receipt_json, parent_agent_id, resource_key, work_context_json);
  });
  if (!runtime) raise_call_failure(runtime.error());
  return wrap_scoped_inference_runtime(std::move(*runtime));
}

}  // namespace halyn_ffi_python
