// Agent messaging and run traces.
//
// Messaging lets the agent bound to this connection see its peers and send
// one of them a message (the daemon takes the sender from the connection, so
// a "from" member is sent as given and has no effect); held messages wait
// for an operator. The run trace brackets an agent run on the daemon: a
// start that makes the run the connection's current run, one record per
// model turn, a completion. Each method sends its text unchanged and answers
// the whole result.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::agent_runs {

inline constexpr MethodRow kMethods[] = {
    {.name = "agents_peers",
     .method = "agents.peers",
     .blank_tolerant = true,
     .description = "The peers visible to this connection's agent, each telling whether its kind can receive "
                    "messages (can_receive) apart from whether delivery would succeed now (reachable). A blank "
                    "request sends {}."},
    {.name = "agents_message",
     .method = "agents.message",
     .description = "Send one peer a message {to, body, summary?}; the sender is the agent bound to this "
                    "connection."},
    {.name = "agents_message_pending",
     .method = "agents.message.pending",
     .blank_tolerant = true,
     .description = "The peer messages held for an operator's decision (answered to the host only). A blank "
                    "request sends {}."},
    {.name = "agents_message_approve",
     .method = "agents.message.approve",
     .description = "Release or drop one held peer message."},
    {.name = "runs_start",
     .method = "runs.start",
     .form = ParamsForm::params_text,
     .request_param = "params_json",
     .description = "Start a traced run {intent, agent_id?, agent_name?, outcome_description?, idempotency_key?} "
                    "and make it this connection's current run; returns {run_id, agent_id}. Wait for it before "
                    "submitting the run's proposals."},
    {.name = "runs_complete",
     .method = "runs.complete",
     .form = ParamsForm::params_text,
     .request_param = "params_json",
     .description = "Record a run's terminal outcome {run_id, outcome}; returns {run_id, ok}. A run whose "
                    "connection closes first is recorded as incomplete."},
    {.name = "runs_record_model_turn",
     .method = "runs.record_model_turn",
     .form = ParamsForm::params_text,
     .request_param = "params_json",
     .description = "Append one completed model inference to the run's trace."},
};

}  // namespace halyn_ffi_common::agent_runs
