// The permission methods on HalynRuntime: the host process's privacy
// permissions, each one body of halyn_ffi_common::permissions run on the
// calling thread with the interpreter lock held (the calendar's status child
// included, its wait bounded); then the tier and the durable grants, each a
// body run on the instance's client with the lock released.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "halyn/ffi_common/method_table.hpp"
#include "halyn/ffi_common/permissions.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
namespace permissions = halyn_ffi_common::permissions;

const auto kStatus = method("HalynRuntime.permission_status", arg<std::string>("domain"),
                            opt<std::string>("target_bundle_id"));
const auto kRequest = method("HalynRuntime.permission_request", arg<std::string>("domain"),
                             opt<std::string>("target_bundle_id"));
const auto kExplain = method("HalynRuntime.permission_explain", arg<std::string>("domain"),
                             opt<std::string>("target_bundle_id"));
const auto kDomains = method("HalynRuntime.permission_domains");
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

// A privacy-permission method over `body(domain, target_bundle_id)`.
template <class Body>
auto domain_call(Body body) {
  return [body](HalynRuntime&, const std::string& domain, const std::optional<std::string>& target_bundle_id) {
    return bridge_json(body(domain, target_bundle_id));
  };
}

}  // namespace

void bind_permissions_methods(RuntimeClass& cls) {
  def_method(cls, kStatus,
             "The host process's privacy permission for `domain` (one of permission_domains(), matched "
             "exactly): {\"domain\", \"status\", \"target_bundle_id\"} as compact JSON text, "
             "\"target_bundle_id\" null when not given. Never prompts. Raises RuntimeError with the structured "
             "permission error's JSON text.",
             domain_call(permissions::status));
  def_method(cls, kRequest,
             "As permission_status, with every domain (the calendar too) asked of the platform's permission "
             "facility.",
             domain_call(permissions::request));
  def_method(cls, kExplain,
             "The status of `domain` with its explanation and remediation: {\"domain\", \"fix\", \"message\", "
             "\"status\", \"target_bundle_id\"}, \"fix\" null when there is none. Raises like "
             "permission_status.",
             domain_call(permissions::explain));
  def_method(cls, kDomains, "The ten privacy-permission domains, in their fixed order: {\"domains\": [...]}.",
             [](HalynRuntime&) { return bridge_json(permissions::domains()); });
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
