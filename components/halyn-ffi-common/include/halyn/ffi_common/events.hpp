// The event-log and metrics methods: the daemon's event log of the
// connection's session (count, audit query, retention, per-agent cost, the
// tamper-evident hash chain) and its live operational metrics.
//
// The log and the metrics live in the daemon; every JSON text is read before
// anything is sent and passed on whatever its JSON type. Switching the hash
// chain on is idempotent on the daemon's side; its reply is dropped. The
// chain has no anchored head, so it cannot reveal events cut from the head
// or the tail of the log.
//
// Thread-safety: as DaemonClient; the bodies keep no state.
#pragma once

#include <cstdint>
#include <optional>

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::events {

inline constexpr MethodRow kMethods[] = {
    {.name = "event_query",
     .method = "events.query",
     .request_param = "query_json",
     .request_error = CallErrc::invalid_events_query_json,
     .description = "Run a structured audit query (EventQuery) over the session's event log; {count, events} as "
                    "JSON text. Failed and succeeded actions carry a digest of their parameters, never the "
                    "parameters themselves."},
    {.name = "event_cost_by_agent",
     .method = "events.cost_by_agent",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "The session's metered inference (tokens and cost) folded per agent, as a JSON array."},
    {.name = "verify_event_log_chain",
     .method = "events.chain.verify",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "Verify the event log's hash chain: {\"verified\": n} when it holds over n events, else "
                    "{\"tampered_at\": i}. Events cut from the head or the tail go unnoticed."},
    {.name = "enable_event_log_hash_chaining",
     .method = "events.chain.enable",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .result = RowResult::none,
     .description = "Switch on the tamper-evident hash chain of the session's event log; calling it again "
                    "changes nothing."},
    {.name = "metrics_summary",
     .method = "metrics.summary",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "The daemon's live operational roll-up as JSON text."},
    {.name = "metrics_alerts",
     .method = "metrics.alerts",
     .request_param = "thresholds_json",
     .optional = true,
     .empty = EmptyParams::null,
     .request_error = CallErrc::invalid_alert_thresholds_json,
     .description = "Evaluate the metrics against alert thresholds (AlertThresholds; None uses the daemon's "
                    "defaults); {summary, alerts} as JSON text."},
};

// "events.count": the number of events in the log.
BridgeOutcome<std::uint64_t> count(Client client);
// "events.retention": the policy in force when none is given, else installs
// the one read from the caller's text (`invalid_retention_policy_json`,
// nothing sent), a JSON null included. The daemon's answer.
BridgeOutcome<Json> retention(Client client, std::optional<JsonArgument> policy);

}  // namespace halyn_ffi_common::events
