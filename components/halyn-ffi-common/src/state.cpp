#include "halyn/ffi_common/state.hpp"

#include "halyn/core/json_codec.hpp"
#include "halyn/daemon_client/proxy_state.hpp"
#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::state {

namespace proxy = halyn_daemon_client::proxy;

BridgeOutcome<void> set(Client client, std::string key, JsonArgument value, Tenant tenant) {
  HALYN_CO_TRY(value);
  co_return co_await bridged(proxy::state_set(std::move(client), std::move(key), std::move(*value), std::move(tenant)));
}

BridgeOutcome<std::string> get(Client client, std::string key, Tenant tenant) {
  auto value = co_await proxy::state_get(std::move(client), std::move(key), std::move(tenant));
  co_return value ? halyn_core::json::write(*value) : std::string("null");
}

BridgeOutcome<bool> exists(Client client, std::string key, Tenant tenant) {
  auto exists = co_await proxy::state_exists(std::move(client), std::move(key), std::move(tenant));
  co_return exists.value_or(false);
}

BridgeOutcome<std::vector<std::string>> keys(Client client, Tenant tenant) {
  auto keys = co_await proxy::state_keys(std::move(client), std::move(tenant));
  co_return keys ? std::move(*keys) : std::vector<std::string>();
}

BridgeOutcome<Json> snapshot(Client client, Tenant tenant) {
  return bridged(proxy::state_snapshot(std::move(client), std::move(tenant)));
}

}  // namespace halyn_ffi_common::state
