// The state methods on HalynRuntime: each runs one state body on the
// instance's client. Bad arguments raise in all five; only state_set and
// state_snapshot raise for a failed request.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "halyn/ffi_common/state.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace state = halyn_ffi_common::state;
using halyn_core::on_calling_thread;
using halyn_ffi_common::CallErrc;

const auto kStateSet = method("HalynRuntime.state_set", arg<std::string>("key"),
                              json_arg("value_json", CallErrc::invalid_state_value_json), opt<std::string>("tenant"));
const auto kStateGet = method("HalynRuntime.state_get", arg<std::string>("key"), opt<std::string>("tenant"));
const auto kStateExists = method("HalynRuntime.state_exists", arg<std::string>("key"), opt<std::string>("tenant"));
const auto kStateSnapshot = method("HalynRuntime.state_snapshot", opt<std::string>("tenant"));
const auto kStateKeys = method("HalynRuntime.state_keys", opt<std::string>("tenant"));

py::list state_keys(HalynRuntime& self, std::optional<std::string> tenant) {
  py::list keys;
  for (const auto& key : call_bridge(on_calling_thread(state::keys(self.client, std::move(tenant))))) {
    keys.append(to_py_str(key));
  }
  return keys;
}

}  // namespace

void bind_state_methods(RuntimeClass& cls) {
  def_method(cls, kStateSet,
             "Set key to the JSON value value_json, in the tenant's keyspace when a non-empty tenant is given. "
             "Raises RuntimeError when value_json is not JSON (nothing is sent) or the request fails.",
             [](HalynRuntime& self, std::string key, halyn_ffi_common::JsonArgument value,
                std::optional<std::string> tenant) {
               call_bridge(on_calling_thread(
                   state::set(self.client, std::move(key), std::move(value), std::move(tenant))));
             });
  def_method(cls, kStateGet,
             "The value of key as JSON text. Never raises once its arguments are converted: a missing key, a "
             "stored null and a failed request all give \"null\".",
             [](HalynRuntime& self, std::string key, std::optional<std::string> tenant) {
               return to_py_str(
                   call_bridge(on_calling_thread(state::get(self.client, std::move(key), std::move(tenant)))));
             });
  def_method(cls, kStateExists,
             "Whether the daemon holds key: True only when it answers the JSON value true; False on any failure.",
             [](HalynRuntime& self, std::string key, std::optional<std::string> tenant) {
               return call_bridge(
                   on_calling_thread(state::exists(self.client, std::move(key), std::move(tenant))));
             });
  def_method(cls, kStateSnapshot, "A snapshot of the state, or of the tenant's keyspace, as JSON text.",
             [](HalynRuntime& self, std::optional<std::string> tenant) {
               return json_result(
                   call_bridge(on_calling_thread(state::snapshot(self.client, std::move(tenant)))));
             });
  def_method(cls, kStateKeys,
             "The keys, or the tenant's keys, in the daemon's order; an empty list on any failure.", state_keys);
}

}  // namespace halyn_ffi_python
