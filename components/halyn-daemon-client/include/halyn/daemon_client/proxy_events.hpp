// Proxies of the daemon's event log whose params are built here or whose
// reply is decoded: the count and the retention policy.
//
// Thread-safety: as DaemonClient; the proxies keep no state.
#pragma once

#include <cstdint>
#include <optional>

#include "halyn/daemon_client/proxy_frame.hpp"

namespace halyn_daemon_client::proxy {

// "events.count" with null params: the number of events, whole.
Outcome<std::uint64_t> events_count(Client client);
// "events.retention": null params read the policy in force; {"policy":
// value} installs `policy`, whatever its JSON type (null too).
Outcome<Json> events_retention(Client client, std::optional<Json> policy);

}  // namespace halyn_daemon_client::proxy
