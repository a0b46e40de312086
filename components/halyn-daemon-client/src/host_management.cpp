#include "halyn/daemon_client/host_management.hpp"

#include "halyn/daemon_client/auth_token.hpp"
#include "halyn/proto/daemon.hpp"
#include "halyn/proto/host_authority.hpp"

namespace halyn_daemon_client {
namespace {

using halyn_core::fail;
using Outcome = halyn_core::Result<Json, DaemonCallError>;

// The token a host connection presents for `client`: its explicit cross-host
// token, else the local host's token file, which only a loopback daemon gets.
halyn_core::Result<std::string, HostManagementError> choose_host_token(const DaemonClient& client) {
  if (client.explicit_host_token()) return *client.explicit_host_token();
  if (!halyn_proto::is_loopback_ws_url(client.url())) return fail(HostManagementErrc::non_loopback, client.url());
  auto token = read_host_token_file();
  if (!token) return fail(HostManagementErrc::token_unreadable, token.error().message);
  if (!*token) return fail(HostManagementErrc::token_unavailable);
  return (*token)->reveal();
}

}  // namespace

std::optional<std::string_view> host_management_capability(std::string_view method) {
  if (method == "agent_permissions.set_tool" || method == "agent_permissions.reset_tool" ||
      method == "agent_permissions.evaluate_tool") {
    return "permissions.agent-tool-overrides.v1";
  }
  return std::nullopt;
}

Awaitable<Outcome> call_host_management(std::shared_ptr<DaemonClient> client, std::string method, Json params) {
  if (client->agent_identity() || client->scoped_consumer() != nullptr) {
    co_return std::unexpected(DaemonCallError(halyn_core::make_error(HostManagementErrc::supervised)));
  }
  if (!halyn_proto::method_accepts_host_authority(method)) {
    co_return std::unexpected(DaemonCallError(halyn_core::make_error(HostManagementErrc::not_host_method, method)));
  }
  // Clearing a halt is allowed on the ordinary connection and its credentials.
  if (method == "session.clear_halt") co_return co_await client->call(std::move(method), std::move(params));

  HALYN_CO_ASSIGN_OR_RETURN(std::string token, choose_host_token(*client));
  std::vector<std::string> capabilities;
  if (auto capability = host_management_capability(method)) capabilities.emplace_back(*capability);
  auto host = DaemonClient::build({.url = client->url(), .explicit_token = std::move(token), .host_role = true, .required_capabilities = std::move(capabilities)});
  Outcome outcome = co_await host->call(std::move(method), std::move(params));
  // Nothing of the host connection is reused by the next call.
  co_await host->reset();
  co_return outcome;
}

}  // namespace halyn_daemon_client
