// The A2UI functions. The seven daemon functions copy `rt`'s client and
// send their request with the interpreter lock released (their JSON argument
// is read after the release). `a2ui_validate_payload` checks a payload's
// size in this process, with the lock held, on the calling thread.
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/a2ui.hpp"
#include "machinery/arguments.hpp"
#include "machinery/docs.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace a2ui = halyn_ffi_common::a2ui;

const auto kA2uiCapabilities = function(lock_released, "a2ui_capabilities", arg<RuntimeShare>("rt"));
const auto kA2uiApply = function(lock_released, "a2ui_apply", arg<RuntimeShare>("rt"),
                                 arg<std::string>("envelope_json"));
const auto kA2uiIngest = function(lock_released, "a2ui_ingest", arg<RuntimeShare>("rt"),
                                  arg<std::string>("payload_json"));
const auto kA2uiSurfaces = function(lock_released, "a2ui_surfaces", arg<RuntimeShare>("rt"));
const auto kA2uiGet = function(lock_released, "a2ui_get", arg<RuntimeShare>("rt"), arg<std::string>("surface_id"));
const auto kA2uiReap = function(lock_released, "a2ui_reap", arg<RuntimeShare>("rt"));
const auto kA2uiAction = function(lock_released, "a2ui_action", arg<RuntimeShare>("rt"),
                                  arg<std::string>("action_json"));
const auto kA2uiValidatePayload = function(lock_held, "a2ui_validate_payload", arg<std::string>("value_json"));

// A daemon function of no argument but `rt`.
auto without_argument(a2ui::Method method) {
  return [method](RuntimeShare rt) { return a2ui::call(rt->client, method); };
}

// A daemon function of `rt` and one text.
auto with_argument(a2ui::Method method) {
  return [method](RuntimeShare rt, std::string argument) { return a2ui::call(rt->client, method, std::move(argument)); };
}

}  // namespace

void bind_a2ui_functions(py::module_& m) {
  def_function(m, kA2uiCapabilities, kNoDescription, without_argument(a2ui::Method::capabilities));
  def_function(m, kA2uiApply, kNoDescription, with_argument(a2ui::Method::apply));
  def_function(m, kA2uiIngest, kNoDescription, with_argument(a2ui::Method::ingest));
  def_function(m, kA2uiSurfaces, kNoDescription, without_argument(a2ui::Method::surfaces));
  def_function(m, kA2uiGet, kNoDescription, with_argument(a2ui::Method::get));
  def_function(m, kA2uiReap, kNoDescription, without_argument(a2ui::Method::reap));
  def_function(m, kA2uiAction,
               "Forward a user action (a button click, a form submit) from the renderer to the agent that owns "
               "the surface. The action object holds surface_id, name, source_component_id and optional fields; "
               "the reply is an object with event and route, saying how the action was dispatched.",
               with_argument(a2ui::Method::action));
  def_function(m, kA2uiValidatePayload, kNoDescription,
               [](std::string value_json) { return halyn_ffi_common::a2ui::validate_payload(value_json); });
}

}  // namespace halyn_ffi_python
