// HalynRuntime construction, close and disconnect.
#include "runtime_class.hpp"

#include <memory>

#include "bindings.hpp"
#include "halyn/ffi_common/runtime_methods.hpp"
#include "machinery/arguments.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "scoped_inference_runtime.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
using halyn_daemon_client::DaemonClient;

const auto kClose = method("HalynRuntime.close");
const auto kDisconnect = method("HalynRuntime.disconnect");

void close(HalynRuntime& self) { call_bridge(bridge::close(self.client, self.browser)); }

}  // namespace

HalynRuntime::HalynRuntime() : client(DaemonClient::make()), tools(tool_call_sink()) {
  add_drain(start_voice_event_drain(*client));
  add_drain(start_tool_cancel_drain(*client));
  add_drain(start_agent_chat_drain(client));
}

void HalynRuntime::add_drain(DrainThread drain) {
  std::lock_guard lock(drains_mutex_);
  drains_.push_back(std::move(drain));
}

template <>
RuntimeShare convert_argument<RuntimeShare>(py::handle value, std::string_view name) {
  if (!py::isinstance<HalynRuntime>(value)) raise_not_convertible(value, name, "HalynRuntime");
  // The share owns a reference to the Python object, not the instance: the
  // instance ends with its last Python reference, under the lock.
  auto owner = std::make_shared<PyRef>(value);
  return RuntimeShare(std::move(owner), &value.cast<HalynRuntime&>());
}

void bind_lifecycle_methods(RuntimeClass& cls) {
  cls.def(py::init<>());
  bind_scoped_consumer_factory(cls);
  def_method(cls, kClose,
             "Close the in-process browser session, if one is open, and drop the daemon "
             "connection. Registered handlers stay; the next daemon-backed call "
             "reconnects. Closing twice does nothing more. Raises RuntimeError only "
             "when the browser fails to shut down.",
             close);
  def_method(cls, kDisconnect, "The same as close().", close);
}

void bind_runtime_class(py::module_& m) {
  RuntimeClass cls(m, "HalynRuntime", docstring("HalynRuntime()\n--\n\n"));
  bind_lifecycle_methods(cls);
  bind_daemon_call_methods(cls);
  bind_callback_methods(cls);
  bind_tool_bridge_methods(cls);
  bind_tool_policy_methods(cls);
  bind_sync_methods(cls);
  bind_proposals_methods(cls);
  bind_permissions_methods(cls);
  bind_leases_methods(cls);
  bind_host_methods(cls);
  bind_agent_runs_methods(cls);
  bind_fleet_methods(cls);
  bind_integration_methods(cls);
  bind_accounts_methods(cls);
  bind_health_methods(cls);
  bind_secret_methods(cls);
  bind_memory_methods(cls);
  bind_state_methods(cls);
  bind_event_methods(cls);
  bind_inference_methods(cls);
  bind_model_methods(cls);
  bind_skill_methods(cls);
  bind_selfheal_methods(cls);
  bind_outcome_methods(cls);
  bind_speech_methods(cls);
  bind_media_web_methods(cls);
  bind_meeting_methods(cls);
  bind_maker_methods(cls);
  bind_assistant_methods(cls);
  bind_coder_methods(cls);
  bind_projects_methods(cls);
  bind_declagents_methods(cls);
  bind_discovery_methods(cls);
  bind_browser_methods(cls);
}

}  // namespace halyn_ffi_python
