#include "scoped_inference_runtime.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "halyn/ffi_common/scoped_inference.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/errors.hpp"
#include "machinery/py_text.hpp"
#include "methods_inference.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
using bridge::CallErrc;
using Runtime = bridge::ScopedInferenceRuntime;

constexpr std::string_view kClassName = "ScopedInferenceRuntime";

// The type's own __new__: instances come only from the factory, which
// creates them without calling it.
extern "C" PyObject* refuse_construction(PyTypeObject*, PyObject*, PyObject*) {
  static const std::string message = ffi_text(FfiErrc::no_constructor, kClassName);
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

const auto kWithScopedConsumer =
    static_method("HalynRuntime.with_scoped_consumer", arg<std::string>("daemon_url"),
                  arg<std::string>("issuance_receipt_json"), arg<std::string>("expected_parent_agent_id"),
                  arg<std::string>("expected_resource_key"), arg<std::string>("expected_work_context_json"));
const auto kScopedClose = method("ScopedInferenceRuntime.close");
const auto kScopedDisconnect = method("ScopedInferenceRuntime.disconnect");
const auto kScopedDaemonCall =
    method("ScopedInferenceRuntime.daemon_call", arg<std::string>("method"), arg<std::string>("params_json"));
const auto kScopedDaemonCallHostManagement = method("ScopedInferenceRuntime.daemon_call_host_management",
                                              arg<std::string>("method"), arg<std::string>("params_json"));

void close_scoped_runtime(const Runtime& self) { run_async(self.close()); }

// The generic calls: the params read as the method's own.
template <class Outcome>
auto generic_call(std::string_view name, Outcome (Runtime::*body)(std::string, bridge::JsonArgument) const) {
  return [name, body](const Runtime& self, std::string method, const std::string& params_json) {
    auto params = bridge::read_json_argument(params_json, CallErrc::invalid_params_json, name);
    return json_result(call_bridge((self.*body)(std::move(method), std::move(params))));
  };
}

py::object with_scoped_consumer(std::string daemon_url, const std::string& receipt_json, std::string parent_agent_id,
                                std::string resource_key, const std::string& work_context_json) {
  auto runtime = call_bridge(Runtime::connect(
      std::move(daemon_url), bridge::read_json_argument(receipt_json, CallErrc::malformed_receipt_json),
      std::move(parent_agent_id), std::move(resource_key),
      bridge::read_json_argument(work_context_json, CallErrc::malformed_work_context_json)));
  return py::cast(std::move(runtime));
}

}  // namespace

void bind_scoped_consumer_factory(RuntimeClass& cls) {
  def_static(cls, kWithScopedConsumer,
             "Authenticate an auxiliary inference socket without taking the parent's inbox.\n"
             "Ownership expectations must come from the original trusted launcher.",
             with_scoped_consumer);
}

void bind_scoped_inference_runtime_class(py::module_& m) {
  py::class_<Runtime> cls(m, "ScopedInferenceRuntime",
                          "Created only by the receipt-validating eager factory, never by Python init.",
                          py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                            heap_type->ht_type.tp_new = refuse_construction;
                          }));
  def_method(cls, kScopedClose,
             "Drop the daemon connection. The next call connects and authenticates as "
             "the scoped consumer again, as long as the receipt is still valid.",
             close_scoped_runtime);
  def_method(cls, kScopedDisconnect, "The same as close().", close_scoped_runtime);
  def_method(cls, kScopedDaemonCall, "The pinned client admits only methods in the original issuance receipt.",
             generic_call("daemon_call", &Runtime::daemon_call));
  def_method(cls, kScopedDaemonCallHostManagement, "Kept as an explicit refusal for callers probing operator capabilities.",
             generic_call("daemon_call_host_management", &Runtime::daemon_call_host_management));
  bind_shared_inference_methods(
      cls, {.infer = "Generate text for `prompt` (daemon method infer, if the receipt grants it) "
                     "and return the result's text, or \"\" when it has none. max_tokens "
                     "defaults to 4096. Raises ValueError when intent_json is not JSON.",
            .infer_tracked_with_request = "Send the given generation request unchanged (daemon method infer) and "
                                          "return the whole result as JSON text. Raises RuntimeError when "
                                          "request_json is not JSON.",
            .infer_tracked = "Generate with tools, messages and images (daemon method infer) and return "
                             "the whole result (text, tool calls, usage) as JSON text. Raises "
                             "ValueError when tools_json, messages_json, images_json or intent_json is "
                             "not JSON.",
            .classify = "Score `text` against `labels` (daemon method classify, if the receipt "
                        "grants it) and return the result as JSON text.",
            .route_model = "The model the daemon would route `prompt` to (daemon method "
                           "models.route, if the receipt grants it), as JSON text. Raises "
                           "ValueError when intent_json is not JSON."});
}

}  // namespace halyn_ffi_python
