#include <utility>

#include "connection_setup.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "halyn/core/env.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/daemon_client/auth_token.hpp"
#include "halyn/daemon_client/handshake.hpp"
#include "halyn/daemon_client/settings.hpp"
#include "halyn/proto/frame.hpp"
#include "halyn/proto/read_timeout.hpp"
#include "halyn/proto/text.hpp"

namespace halyn_daemon_client::detail {
namespace {

namespace net = boost::asio;
namespace log = halyn_core::log;
using halyn_core::fail;
using halyn_core::Result;

// The reply of a session.auth: accepted with its result, or rejected with the
// error's message.
struct Accepted {
  Json result;
};
struct Rejected {
  std::string message;
};
using AuthOutcome = std::variant<Accepted, Rejected>;

net::awaitable<Result<AuthOutcome, LinkError>> send_auth(Link& link, const halyn_core::SecretText& token,
                                                         const std::optional<std::string>& agent_id, bool host_role,
                                                         std::uint64_t id) {
  Json params = Json::object();
  if (agent_id) params["agent_id"] = *agent_id;
  if (host_role) {
    params["host_token"] = token.reveal();
  } else {
    if (auto ns = memory_namespace()) params["memory_namespace"] = *ns;
    params["token"] = token.reveal();
  }
  auto frame = halyn_proto::write_request(id, "session.auth", params);
  if (!frame) co_return fail(LinkErrc::auth_serialize, frame.error().message);
  if (auto ec = co_await link.write_raw(std::move(*frame))) co_return fail(LinkErrc::auth_send, ec.message());

  const auto limit = halyn_proto::read_timeout();
  const Incoming reply = co_await link.read_one(limit);
  switch (reply.kind) {
    case Incoming::Kind::timed_out:
      co_return fail(LinkErrc::auth_timeout, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    // A close frame ends the socket: it is no acceptance.
    case Incoming::Kind::closed: co_return fail(LinkErrc::auth_closed);
    case Incoming::Kind::failed: co_return fail(LinkErrc::auth_recv, reply.error);
    case Incoming::Kind::binary: co_return Accepted{Json()};
    case Incoming::Kind::text: break;
  }
  auto parsed = halyn_proto::parse_incoming_frame(reply.text);
  if (!parsed) co_return Accepted{Json()};
  if (parsed->error) co_return Rejected{parsed->error->message};
  co_return Accepted{parsed->result.value_or(Json())};
}

bool has_value(const std::optional<std::string>& text) { return text && !text->empty(); }

// HALYN_AGENT_ID and HALYN_AGENT_TOKEN, when both are set, UTF-8 and not empty.
std::optional<DaemonClient::AgentIdentity> agent_identity_from_env() {
  auto id = halyn_core::env_text("HALYN_AGENT_ID");
  auto token = halyn_core::env_text("HALYN_AGENT_TOKEN");
  if (!has_value(id) || !has_value(token)) return std::nullopt;
  return DaemonClient::AgentIdentity{std::move(*id), std::move(*token)};
}

// The local client token, or none. A token file that exists but cannot be
// read is worth a warning: the connection goes on without session.auth.
std::optional<halyn_core::SecretText> local_client_token() {
  auto token = read_client_token();
  if (token) return std::move(*token);
  if (token.error().kind == TokenErrc::io) {
    log::warn(kLogTarget, "cannot read the daemon auth token; connecting without session.auth",
              {{"error", token.error().message}});
  }
  return std::nullopt;
}

// A local token the daemon refused as a mismatch is read again once: the host
// application may have rotated it since.
net::awaitable<Result<void, LinkError>> retry_rotated_token(Link& link, const Credential& credential,
                                                            const std::string& refusal) {
  if (!halyn_core::contains_ascii_ci(refusal, "token mismatch")) co_return fail(LinkErrc::auth_rejected, refusal);
  auto reread = read_client_token();
  if (!reread) co_return fail(LinkErrc::token_reread_failed, reread.error().message);
  if (!*reread) co_return fail(LinkErrc::token_vanished);
  if (**reread == credential.token) co_return fail(LinkErrc::token_unchanged, refusal);
  HALYN_CO_ASSIGN_OR_RETURN(const AuthOutcome retry,
                            co_await send_auth(link, **reread, std::nullopt, false, kAuthRetryId));
  if (const auto* again = std::get_if<Rejected>(&retry)) co_return fail(LinkErrc::rotation_rejected, again->message);
  co_return Result<void, LinkError>();
}

void announce_version_skew(const std::string& notice, std::string_view server_version) {
  log::warn(kLogTarget, notice);
  if (halyn_core::env_is_set("HALYN_NO_VERSION_WARNING")) return;
  // The version comes from the daemon: a terminal must not act on it.
  const std::string printed = version_skew_notice(strip_control_characters(server_version));
  fmt::print(stderr, "{}\n", printed);
  std::fflush(stderr);
}

}  // namespace

std::optional<Credential> choose_credential(const std::optional<std::string>& explicit_token,
                                            const std::optional<DaemonClient::AgentIdentity>& agent) {
  if (explicit_token) {
    return Credential{Credential::Source::explicit_token, halyn_core::SecretText(*explicit_token), std::nullopt};
  }
  if (auto identity = agent ? agent : agent_identity_from_env()) {
    return Credential{Credential::Source::agent, halyn_core::SecretText(identity->agent_token), identity->agent_id};
  }
  if (auto token = local_client_token()) return Credential{Credential::Source::local, std::move(*token), std::nullopt};
  return std::nullopt;
}

net::awaitable<Result<std::optional<Json>, LinkError>> authenticate(Link& link, const Credential& credential,
                                                                    bool host_role) {
  const bool as_host = credential.source == Credential::Source::explicit_token && host_role;
  HALYN_CO_ASSIGN_OR_RETURN(const AuthOutcome outcome,
                            co_await send_auth(link, credential.token, credential.agent_id, as_host, kAuthId));
  const auto* rejected = std::get_if<Rejected>(&outcome);
  switch (credential.source) {
    case Credential::Source::explicit_token:
      if (rejected) co_return fail(LinkErrc::explicit_token_rejected, rejected->message);
      break;
    case Credential::Source::agent:
      if (rejected) co_return fail(LinkErrc::agent_attach_rejected, *credential.agent_id, rejected->message);
      break;
    case Credential::Source::local:
      if (rejected) HALYN_CO_TRY(co_await retry_rotated_token(link, credential, rejected->message));
      co_return std::optional<Json>();
  }
  co_return std::optional<Json>(std::get<Accepted>(outcome).result);
}

net::awaitable<Result<void, LinkError>> negotiate(Link& link, std::shared_ptr<ClientShared> shared,
                                                  const std::string& url,
                                                  const std::vector<std::string>& required_capabilities) {
  auto slot = std::make_shared<CallSlot>();
  auto frame = halyn_proto::write_request(kHandshakeId, "server.handshake", handshake_params(required_capabilities));
  if (!frame) co_return fail(LinkErrc::handshake_serialize, frame.error().message);
  link.calls().add(kHandshakeId, slot, kHandshakeDeadline);
  if (auto ec = co_await link.write_raw(std::move(*frame))) {
    link.calls().forget(kHandshakeId);
    co_return fail(LinkErrc::handshake_send, ec.message());
  }
  link.start(std::move(shared), url);

  co_await slot->async_wait(net::use_awaitable);
  CallOutcome outcome = slot->take();
  switch (outcome.kind) {
    case CallOutcome::Kind::reply: break;
    case CallOutcome::Kind::timed_out: co_return fail(LinkErrc::handshake_timeout, kHandshakeDeadline.count());
    case CallOutcome::Kind::closed:
    case CallOutcome::Kind::send_failed:
    case CallOutcome::Kind::unreadable: co_return fail(LinkErrc::handshake_closed);
  }
  HALYN_CO_ASSIGN_OR_RETURN(const std::optional<std::string> skew,
                            check_handshake_response(outcome.reply, required_capabilities));
  if (skew) announce_version_skew(*skew, std::get<Json>(outcome.reply).at("server_version").get<std::string>());
  co_return Result<void, LinkError>();
}

}  // namespace halyn_daemon_client::detail
