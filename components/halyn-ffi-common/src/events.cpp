#include "halyn/ffi_common/events.hpp"

#include "halyn/daemon_client/proxy_events.hpp"

namespace halyn_ffi_common::events {

namespace proxy = halyn_daemon_client::proxy;

BridgeOutcome<std::uint64_t> count(Client client) { return bridged(proxy::events_count(std::move(client))); }

BridgeOutcome<Json> retention(Client client, std::optional<JsonArgument> policy) {
  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Json> value, take(std::move(policy)));
  co_return co_await bridged(proxy::events_retention(std::move(client), std::move(value)));
}

}  // namespace halyn_ffi_common::events
