// The event-log and metrics methods on HalynRuntime: the rows of the events
// table, the count and the retention policy.
#include <pybind11/pybind11.h>

#include <optional>

#include "halyn/ffi_common/events.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {
namespace {

namespace events = halyn_ffi_common::events;
using halyn_core::on_calling_thread;
using halyn_ffi_common::CallErrc;

const auto kEventCount = method("HalynRuntime.event_count");
const auto kEventRetention =
    method("HalynRuntime.event_retention", opt_json("policy_json", CallErrc::invalid_retention_policy_json));

}  // namespace

void bind_event_methods(RuntimeClass& cls) {
  bind_method_table(cls, events::kMethods);
  def_method(cls, kEventCount, "How many events the session's event log holds.", [](HalynRuntime& self) {
    return call_bridge(on_calling_thread(events::count(self.client)));
  });
  def_method(cls, kEventRetention,
             "Without a policy, the retention policy in force; with policy_json {max_events, max_age_secs}, "
             "install it (the JSON null too, which differs from leaving it out). The daemon's answer as JSON "
             "text.",
             [](HalynRuntime& self, std::optional<halyn_ffi_common::JsonArgument> policy) {
               return json_result(call_bridge(on_calling_thread(events::retention(self.client, std::move(policy)))));
             });
}

}  // namespace halyn_ffi_python
