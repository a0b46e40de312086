// The bodies of the HalynRuntime methods that govern what the daemon's
// executor may run for this client: tools, global policies, sessions,
// proposals, replanning, the agent basics and the wire schema, plus chat
// events and closing.
//
// Each sends at most one daemon request through the runtime's client; the
// refusals of methods this module does not offer send nothing.
//
// Thread-safety: as DaemonClient; the bodies keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halyn/ffi_common/browser_slot.hpp"
#include "halyn/ffi_common/daemon_callbacks.hpp"
#include "halyn/ffi_common/json_argument.hpp"
#include "halyn/ffi_common/runtime_calls.hpp"

namespace halyn_ffi_common {

// ---- Tools: "tools.list" ([] when the reply has none), "tools.register",
// "tools.unregister" (how many were removed), "tools.poll" (none for a
// handle the daemon does not know) and "tools.cancel".
BridgeOutcome<Json> list_tools(Client client);
BridgeOutcome<void> register_tool(Client client, std::string name);
BridgeOutcome<void> register_tool_schema(Client client, Json schema);
BridgeOutcome<std::uint32_t> unregister_tool(Client client, std::string name);
BridgeOutcome<std::optional<Json>> tool_poll(Client client, std::string handle);
BridgeOutcome<bool> tool_cancel(Client client, std::string handle);

// ---- Global policies.

struct PolicyArgs {
  std::string name;
  std::string rule;
  std::optional<std::string> target;
  std::optional<std::string> key;
  std::optional<std::string> pattern;
  std::optional<JsonArgument> value;
  std::optional<std::string> session_id;
};

// Refuses a session-scoped policy (`session_policy_not_exposed`) before it
// reads the value, and a value that is not JSON (`invalid_policy_value_json`)
// rather than send it as null: the daemon would otherwise enforce a policy
// other than the one asked for.
BridgeOutcome<void> register_policy(Client client, PolicyArgs args);
BridgeOutcome<Json> list_policies(Client client);
BridgeOutcome<std::uint32_t> unregister_policy(Client client, std::string name);

// ---- Methods of the daemon's own interface: always refused.
BridgeResult<void> open_session();
BridgeResult<void> close_session();
BridgeResult<void> dispatch_voice_turn();

// ---- Proposals.

struct SubmitArgs {
  JsonArgument proposal;
  std::optional<std::string> session_id;
  // Absent when not given or blank.
  std::optional<JsonArgument> scope;
};

// Refused before anything is read, installed or sent while no tool handler
// is registered (`no_tool_handler`): without one the daemon would fail the
// proposal at its first host tool. Then installs the tools.execute bridge on
// the client, reads proposal and scope, and answers the daemon's
// ProposalResult.
BridgeOutcome<Json> submit_proposal(Client client, ToolCallBridge& tools, SubmitArgs args);

// ---- Executor settings and the daemon's descriptions.

struct ReplanArgs {
  std::uint32_t max_replans = 0;
  std::uint32_t delay_ms = 0;
  bool replan_on_rejected = false;
};
// Verification before execution stays on.
BridgeOutcome<void> set_replan_config(Client client, ReplanArgs args);
BridgeOutcome<void> register_agent_basics(Client client);
BridgeOutcome<Json> server_schema(Client client);

// ---- Chat and lifecycle.

// Streams one event of a chat turn ("agent.chat.event").
BridgeOutcome<void> chat_event(Client client, std::string session_id, std::string kind,
                               std::optional<std::string> delta);

// Closes the browser session, if any, then drops the connection whatever the
// browser gave; fails only when the browser fails to shut down.
BridgeOutcome<void> close(Client client, BrowserSessionSlot& browser);

}  // namespace halyn_ffi_common
