// The session-sync methods: the daemon's per-session operation log, its
// checkpoints, transcripts and dispatch fence.
//
// The daemon owns all of the sync logic. Each method sends its request text,
// any JSON value, unchanged as the params of its daemon method (the names
// keep their dots: "sync.assistant_checkpoint.put") and answers the whole
// result; nothing is checked or filled in on this side.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::sync {

inline constexpr MethodRow kMethods[] = {
    {.name = "sync_status",
     .method = "sync.status",
     .description = "The session roster, the journal frontier, the stable frontier and the state hash, as JSON text."},
    {.name = "sync_append",
     .method = "sync.append",
     .description = "Record one operation {surface, payload, scope?} in the session's operation log."},
    {.name = "sync_pump",
     .method = "sync.pump",
     .description = "Run one push, pull and acknowledge pass against the relay."},
    {.name = "sync_checkpoint",
     .method = "sync.checkpoint",
     .description = "Publish a device-side checkpoint at the stable frontier."},
    {.name = "sync_rebase",
     .method = "sync.rebase",
     .description = "Move the device onto the latest checkpoint (a cold start, or a device that fell behind)."},
    {.name = "sync_transcript",
     .method = "sync.transcript",
     .description = "The session's turns, ordered and threaded by role, as a JSON array."},
    {.name = "sync_resume",
     .method = "sync.resume",
     .description = "The session's chat messages, repaired so that a model provider accepts them for replay."},
    {.name = "sync_fence_check",
     .method = "sync.fence_check",
     .description = "Whether the caller's run is committed and the lease epoch it holds is still current, at the "
                    "point where an effect is about to happen."},
    {.name = "sync_record_turn",
     .method = "sync.record_turn",
     .description = "Record one conversation turn in the operation log, so that sync_resume replays real turns."},
    {.name = "sync_record_intent",
     .method = "sync.record_intent",
     .description = "Write an entry of the leased-execution intent ledger, which refuses writes after an intent "
                    "reached a terminal state."},
    {.name = "sync_assistant_checkpoint_put", .method = "sync.assistant_checkpoint.put", .no_description = true},
    {.name = "sync_assistant_checkpoint_get", .method = "sync.assistant_checkpoint.get", .no_description = true},
    {.name = "sync_assistant_action_put", .method = "sync.assistant_action.put", .no_description = true},
    {.name = "sync_assistant_action_get", .method = "sync.assistant_action.get", .no_description = true},
};

}  // namespace halyn_ffi_common::sync
