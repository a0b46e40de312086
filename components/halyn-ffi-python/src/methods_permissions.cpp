// The permission tier and the durable grants on HalynRuntime: each runs one
// body of halyn_ffi_common::permissions on the instance's client.
#include <pybind11/pybind11.h>

#include <string>

#include "docs.hpp"
#include "entry.hpp"
#include "halyn/ffi_common/method_table.hpp"
#include "halyn/ffi_common/permissions.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
namespace permissions = halyn_ffi_common::permissions;

const auto kGetTier = method("HalynRuntime.permission_get_tier");
const auto kSetTier = method("HalynRuntime.permission_set_tier", arg<std::string>("tier"));
const auto kListGrants = method("HalynRuntime.agent_permissions_list_grants", arg<std::string>("params_json"));
const auto kRevokeGrant = method("HalynRuntime.agent_permissions_revoke_grant", arg<std::string>("params_json"));

// A grant call reads its params as daemon_call_host_management does, so a
// malformed text fails with that call's text, before anything is sent.
template <class Body>
auto grant_call(Body body) {
  return [body](HalynRuntime& self, const std::string& params_json) {
    auto params = bridge::read_json_argument(params_json, bridge::CallErrc::invalid_params_json,
                                             "daemon_call_host_management");
    return to_py_str(call_bridge(bridge::written(body(self.client, std::move(params)))));
  };
}

}  // namespace

void bind_permissions_methods(RuntimeClass& cls) {
  def_method(cls, kGetTier,
             "The permission tier the daemon grants this connection (read_only, sandbox_edit or full_access), "
             "as the bare word.",
             [](HalynRuntime& self) { return to_py_str(call_bridge(permissions::get_tier(self.client))); });
  def_method(cls, kSetTier,
             "Ask the daemon to hold `tier` for this connection and return the tier it now holds. The word is "
             "sent as given; the daemon decides whether it is accepted (raising the tier is gated to the host), "
             "and a refusal raises RuntimeError.",
             [](HalynRuntime& self, std::string tier) {
               return to_py_str(call_bridge(permissions::set_tier(self.client, std::move(tier))));
             });
  def_method(cls, kListGrants,
             "The daemon's durable permission grants, through daemon_call_host_management. Raises ValueError "
             "for params that are not JSON, DaemonRpcError for a daemon rejection.",
             grant_call(permissions::list_grants));
  def_method(cls, kRevokeGrant,
             "Revoke one exactly scoped durable permission grant, through daemon_call_host_management. Raises "
             "ValueError for params that are not JSON, DaemonRpcError for a daemon rejection.",
             grant_call(permissions::revoke_grant));
}

}  // namespace halyn_ffi_python
