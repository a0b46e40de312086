// The execution-lease and supervision methods.
//
// The lease makes one holder at a time the executor for an agent (its epoch
// rises on every grant and is what the dispatch fence checks); supervision
// makes this connection a supervisor of the daemon's admission gate. Each
// method sends its request text, any JSON value, unchanged and answers the
// whole result; nothing is remembered here, so nothing is renewed, released
// or subscribed again after the client reconnects. The "supervision.intent"
// notifications reach Python only through a handler registered for them.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::leases {

inline constexpr MethodRow kMethods[] = {
    {.name = "lease_acquire",
     .method = "lease.acquire",
     .description = "Acquire an agent's execution lease by compare-and-set; the lease epoch rises on every grant."},
    {.name = "lease_renew",
     .method = "lease.renew",
     .description = "Renew the lease while the caller still holds it; the epoch does not change."},
    {.name = "lease_release",
     .method = "lease.release",
     .description = "Release the lease, so that the next acquisition does not wait out its time-to-live."},
    {.name = "lease_status",
     .method = "lease.status",
     .description = "The agent's current lease as JSON text, or null when there is none."},
    {.name = "supervision_subscribe",
     .method = "supervision.subscribe",
     .description = "Make this connection a supervisor of the daemon's admission gate, with an optional filter "
                    "{tools?, sessions?, min_reversibility?}. Intents arrive as supervision.intent "
                    "notifications; register a notification handler to receive them. A subscription is not "
                    "renewed after the connection is closed."},
    {.name = "supervision_unsubscribe",
     .method = "supervision.unsubscribe",
     .description = "Stop supervising; intents already held run out their time-out and fail closed."},
    {.name = "supervision_pending",
     .method = "supervision.pending",
     .description = "Every intent currently held for a verdict, as JSON text."},
    {.name = "supervision_decide",
     .method = "supervision.decide",
     .description = "Answer one intent: {intent_id, decision: {kind, reason?}}."},
};

}  // namespace halyn_ffi_common::leases
