// The three steps that make an opened link usable: choosing the credential
// session.auth presents, authenticating with it, and negotiating the
// protocol with server.handshake.
//
// Each step works on one link that nobody else uses yet; the client runs
// them in order and publishes the link only once all three succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "link.hpp"

namespace halyn_daemon_client::detail {

inline constexpr std::uint64_t kAuthId = 0;
inline constexpr std::uint64_t kAuthRetryId = 1;
inline constexpr std::uint64_t kHandshakeId = 2;
// Ids below this belong to the set-up requests of every connection.
inline constexpr std::uint64_t kFirstCallId = 3;
inline constexpr auto kHandshakeDeadline = std::chrono::seconds(10);

// Which credential session.auth presents.
struct Credential {
  enum class Source { explicit_token, agent, local };
  Source source = Source::local;
  halyn_core::SecretText token;
  std::optional<std::string> agent_id;
};

// The first of: the explicit token, the agent identity (`agent`, else
// HALYN_AGENT_ID with HALYN_AGENT_TOKEN), the local client token. None when
// there is no credential at all (the connection goes on without session.auth).
std::optional<Credential> choose_credential(const std::optional<std::string>& explicit_token,
                                            const std::optional<DaemonClient::AgentIdentity>& agent);

// Presents `credential` (as the host token when `host_role`), retrying a
// rotated local token once. Answers the accepted reply's result for the
// explicit and agent credentials, whose work context the client pins, and
// none for the local one.
boost::asio::awaitable<halyn_core::Result<std::optional<Json>, LinkError>> authenticate(Link& link,
                                                                                        const Credential& credential,
                                                                                        bool host_role);

// Sends server.handshake, starts the receive loop and waits for the reply;
// fails unless it grants the protocol and every required capability. A
// version skew is announced on the log and standard error.
boost::asio::awaitable<halyn_core::Result<void, LinkError>> negotiate(
    Link& link, std::shared_ptr<ClientShared> shared, const std::string& url,
    const std::vector<std::string>& required_capabilities);

}  // namespace halyn_daemon_client::detail
