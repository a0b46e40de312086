// Host-management calls: daemon methods that change the host itself.
//
// The daemon accepts them only on a connection authenticated with the
// host-management role. The calling client's own connection is never
// upgraded: each call opens a connection of its own with the host token,
// sends the one request, and closes it. The host token goes only to the
// methods that accept host authority, never from a supervised client, and the
// local token file only to a loopback daemon.
//
// Thread-safety: calls from several tasks run on separate connections and do
// not wait for each other or for the calling client's ordinary calls.
#pragma once

#include <utility>

#include <memory>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/daemon_client/daemon_client.hpp"

namespace halyn_daemon_client {

enum class HostManagementErrc {
  supervised,
  not_host_method,
  token_unreadable,
  token_unavailable,
  non_loopback,
};

constexpr std::string_view error_format(HostManagementErrc e) {
  switch (e) {
    case HostManagementErrc::supervised: return "supervised clients cannot acquire host-management authority";
    case HostManagementErrc::not_host_method:
      return "{} is not a host-management method; refusing to send a host token";
    case HostManagementErrc::token_unreadable: return "read host-management token: {}";
    case HostManagementErrc::token_unavailable:
      return "host-management token is unavailable; run the local HALYN host or supply an explicit cross-host token";
    case HostManagementErrc::non_loopback:
      return "refusing to send the local host-management token to non-loopback daemon URL {}; supply an explicit "
             "cross-host host token";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(HostManagementErrc e) {
  switch (e) {
    case HostManagementErrc::supervised:
    case HostManagementErrc::non_loopback: return halyn_core::FailureClass::permission_denied;
    case HostManagementErrc::not_host_method: return halyn_core::FailureClass::invalid_input;
    case HostManagementErrc::token_unreadable:
    case HostManagementErrc::token_unavailable: return halyn_core::FailureClass::unauthenticated;
  }
  return halyn_core::FailureClass::internal;
}

// The capability a host connection must negotiate for `method`, if any.
std::optional<std::string_view> host_management_capability(std::string_view method);

using HostManagementError = halyn_core::Error<HostManagementErrc>;

// Sends `method` with host-management authority on behalf of `client`.
// Refusals fail with `LinkErrc::host_management_refused` and send nothing; a
// daemon error keeps its code, message and data.
Awaitable<halyn_core::Result<Json, DaemonCallError>> call_host_management(std::shared_ptr<DaemonClient> client,
                                                                          std::string method, Json params);

}  // namespace halyn_daemon_client
