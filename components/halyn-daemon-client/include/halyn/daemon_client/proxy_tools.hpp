// Proxies of the daemon methods that govern what the daemon's executor may
// run for this client: tools, global policies, the connection's permission
// tier, replanning, the agent basics, the wire schema, and proposal
// submission.
//
// Each is built on the proxy frame (proxy_frame.hpp): one request through
// `DaemonClient::call`, its reply shaped by one of the frame's forms.
//
// Thread-safety: as DaemonClient; the proxies keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halyn/daemon_client/proxy_frame.hpp"

namespace halyn_daemon_client {

// Params of "proposal.submit": the proposal as given, "session_id" whenever
// one is given (also empty), "scope" when given.
Json proposal_submit_params(Json proposal, std::optional<std::string> session_id, std::optional<Json> scope);

namespace proxy {

// "tools.poll": none for a null result (unknown or fully consumed handle),
// else the result.
Outcome<std::optional<Json>> tools_poll(Client client, std::string handle);
// "tools.cancel": the boolean "cancelled" of the result.
Outcome<bool> tools_cancel(Client client, std::string handle);
// "tools.list": the result's "tools", [] when missing.
Outcome<Json> tools_list(Client client);
// "tools.register" of a tool known only by name.
Outcome<void> tools_register(Client client, std::string name);
// "tools.register" of the schema given, whatever its shape.
Outcome<void> tools_register_schema(Client client, Json schema);
// "tools.unregister": how many tools were removed; 0 when the reply says
// nothing usable.
Outcome<std::uint32_t> tools_unregister(Client client, std::string name);

// "policy.register" with the policy object given.
Outcome<void> policy_register(Client client, Json policy);
// "policy.list": the result's "policies", [] when missing.
Outcome<Json> policy_list(Client client);
// "policy.unregister": how many global policies were removed, as for tools.
Outcome<std::uint32_t> policy_unregister(Client client, std::string name);

// "permission.get_tier" with {}, and "permission.set_tier" with {"tier"}
// as given (the daemon judges the word): the tier word the daemon holds,
// through `granted_tier_from`.
Outcome<std::string> permission_get_tier(Client client);
Outcome<std::string> permission_set_tier(Client client, std::string tier);

struct ReplanConfig {
  std::uint32_t max_replans = 0;
  std::uint32_t delay_ms = 0;
  bool verify_before_execute = true;
  bool replan_on_rejected = false;
};
// "replan.set_config" with all four settings.
Outcome<void> replan_set_config(Client client, ReplanConfig config);
// "agents.register_basics".
Outcome<void> register_agent_basics(Client client);
// "server.schema": the whole result.
Outcome<Json> server_schema(Client client);

// "proposal.submit" with `proposal_submit_params`: the ProposalResult the
// daemon answers.
Outcome<Json> proposal_submit(Client client, Json proposal, std::optional<std::string> session_id,
                              std::optional<Json> scope);

}  // namespace proxy
}  // namespace halyn_daemon_client
