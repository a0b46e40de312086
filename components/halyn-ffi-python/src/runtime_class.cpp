// HalynRuntime construction, close and disconnect.
#include "runtime_class.hpp"

#include "bindings.hpp"
#include "docs.hpp"
#include "entry.hpp"
#include "scoped_inference_runtime.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

using halyn_daemon_client::DaemonClient;

boost::asio::awaitable<halyn_core::Result<void, halyn_ffi_common::BrowserSlotError>> close_runtime(
    std::shared_ptr<DaemonClient> client, halyn_ffi_common::BrowserSessionSlot& browser) {
  auto closed = co_await browser.close();
  // The connection goes whatever the browser gave.
  co_await client->disconnect();
  co_return closed;
}

void close(HalynRuntime& self) {
  auto client = self.client;
  value_or_raise(run_async(close_runtime(std::move(client), self.browser)));
}

}  // namespace

HalynRuntime::HalynRuntime() : client(DaemonClient::make()) {
  add_drain(start_voice_event_drain(*client));
  add_drain(start_tool_cancel_drain(*client));
  add_drain(start_agent_chat_drain(client));
}

void HalynRuntime::add_drain(DrainThread drain) {
  std::lock_guard lock(drains_mutex_);
  drains_.push_back(std::move(drain));
}

void bind_lifecycle_methods(RuntimeClass& cls) {
  cls.def(py::init<>());
  cls.def_static("with_scoped_consumer", &with_scoped_consumer, doc("HalynRuntime.with_scoped_consumer"));
  cls.def("close", &close, doc("HalynRuntime.close"));
  cls.def("disconnect", &close, doc("HalynRuntime.disconnect"));
}

void bind_runtime_class(py::module_& m) {
  RuntimeClass cls(m, "HalynRuntime", doc("HalynRuntime"));
  bind_lifecycle_methods(cls);
  bind_daemon_call_methods(cls);
  bind_callback_methods(cls);
  bind_tool_bridge_methods(cls);
  bind_tool_policy_methods(cls);
}

}  // namespace halyn_ffi_python
