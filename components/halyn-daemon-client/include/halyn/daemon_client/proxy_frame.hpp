// The frame every daemon proxy is built on.
//
// A proxy turns one call of a runtime method into exactly one request to the
// daemon and the reply into what the method answers. It adds nothing of its
// own: no retry, time-out, cache or log (the client applies the method's read
// time-out). The reply's result is given back in one of four forms: whole,
// none (dropped), one member ([] when the result is not an object or lacks
// it), or decoded by a function of the proxy's family.
//
// Every proxy fails with `ProxyError`: `ProxyErrc::call` carries the failed
// call's display text unchanged (a daemon answer reads "{code} {message}"),
// the other kinds are the decoders' texts.
//
// Thread-safety: as DaemonClient; the forms keep no state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "halyn/core/error.hpp"
#include "halyn/core/failure_class.hpp"
#include "halyn/daemon_client/daemon_client.hpp"

namespace halyn_daemon_client {

enum class ProxyErrc {
  call,  // the failed call's display text
  // Replies a decoder does not accept.
  granted_tier_missing,
  imported_missing,
  import_awaits_approval,
  cancel_unexpected_shape,
  // Ids and counts of the memory and the event log, shown whole.
  fact_id_not_u64,
  fact_count_not_u64,
  load_not_numeric,
  persist_not_numeric,
  event_count_not_u64,
  state_keys_unreadable,
};

constexpr std::string_view error_format(ProxyErrc e) {
  switch (e) {
    case ProxyErrc::call: return "{}";
    case ProxyErrc::granted_tier_missing: return "{} response missing 'granted_tier': {}";
    case ProxyErrc::imported_missing: return "skill.import response missing boolean imported: {}";
    case ProxyErrc::import_awaits_approval:
      // Points at the generic call, which hands back the whole review receipt.
      return "skill import awaits original receiver approval; use daemon_call for the complete skill.import "
             "review receipt: {}";
    case ProxyErrc::cancel_unexpected_shape: return "tools.cancel returned unexpected shape: {}";
    case ProxyErrc::fact_id_not_u64: return "memory.add_fact returned non-u64: {}";
    case ProxyErrc::fact_count_not_u64: return "memory.fact_count returned non-u64: {}";
    case ProxyErrc::load_not_numeric: return "memory.load returned non-numeric: {}";
    case ProxyErrc::persist_not_numeric: return "memory.persist returned non-numeric: {}";
    case ProxyErrc::event_count_not_u64: return "events.count returned non-u64: {}";
    // Filled with the reader's message.
    case ProxyErrc::state_keys_unreadable: return "parse state.keys: {}";
  }
  return "";
}

// A failed call keeps the class of the call's own failure (wrap_error).
constexpr halyn_core::FailureClass failure_class(ProxyErrc e) {
  switch (e) {
    // The import waits for the original receiver's decision.
    case ProxyErrc::import_awaits_approval: return halyn_core::FailureClass::permission_denied;
    case ProxyErrc::call:
    case ProxyErrc::granted_tier_missing:
    case ProxyErrc::imported_missing:
    case ProxyErrc::cancel_unexpected_shape:
    case ProxyErrc::fact_id_not_u64:
    case ProxyErrc::fact_count_not_u64:
    case ProxyErrc::load_not_numeric:
    case ProxyErrc::persist_not_numeric:
    case ProxyErrc::event_count_not_u64:
    case ProxyErrc::state_keys_unreadable: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using ProxyError = halyn_core::Error<ProxyErrc>;

ProxyError wrap_error(std::type_identity<ProxyErrc>, const DaemonCallError& e);

namespace proxy {

template <class T>
using Outcome = Awaitable<halyn_core::Result<T, ProxyError>>;
using Client = std::shared_ptr<DaemonClient>;

// How a request reaches the daemon: the client's own connection, or a
// connection of its own with host-management authority (host_management.hpp).
enum class Route : std::uint8_t { call, host_management };

// The whole result.
Outcome<Json> whole(Client client, std::string method, Json params, Route route = Route::call);
// Nothing: the result is dropped.
Outcome<void> none(Client client, std::string method, Json params, Route route = Route::call);
// The result's member `key`; [] when the result is not an object or lacks it
// (a member present but null stays null).
Outcome<Json> member(Client client, std::string method, Json params, std::string key);

// What `decode(result)` makes of the result: a value, or a ProxyError of the
// family's decoder texts.
template <class Decode>
auto decoded(Client client, std::string method, Json params, Decode decode)
    -> Outcome<typename std::invoke_result_t<Decode&, const Json&>::value_type> {
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await whole(std::move(client), std::move(method), std::move(params)));
  co_return decode(result);
}

}  // namespace proxy
}  // namespace halyn_daemon_client
