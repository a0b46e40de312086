#include "halyn/ffi_common/permissions.hpp"

#include "halyn/daemon_client/proxy_tools.hpp"
#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::permissions {

namespace proxy = halyn_daemon_client::proxy;

BridgeOutcome<std::string> get_tier(Client client) { return bridged(proxy::permission_get_tier(std::move(client))); }

BridgeOutcome<std::string> set_tier(Client client, std::string tier) {
  return bridged(proxy::permission_set_tier(std::move(client), std::move(tier)));
}

BridgeOutcome<Json> list_grants(Client client, JsonArgument params) {
  return daemon_call_host_management(std::move(client), "agent_permissions.list_grants", std::move(params));
}

BridgeOutcome<Json> revoke_grant(Client client, JsonArgument params) {
  return daemon_call_host_management(std::move(client), "agent_permissions.revoke_grant", std::move(params));
}

}  // namespace halyn_ffi_common::permissions
