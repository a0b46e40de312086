// Every failure text of the daemon link, next to the kind that produces it,
// and `DaemonCallError`, what a failed daemon call answers.
//
// A failure that is not an answer of the daemon reaches callers as a
// `LinkError`; code decides by its kind, tests may also check its text.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "halyn/core/error.hpp"
#include "halyn/proto/call_error.hpp"

namespace halyn_daemon_client {

enum class LinkErrc {
  // Opening the socket.
  connect_timeout,
  connect_failed,
  plaintext_token,
  // session.auth
  auth_serialize,
  auth_send,
  auth_timeout,
  auth_closed,
  auth_recv,
  explicit_token_rejected,
  agent_attach_rejected,
  identity_not_acknowledged,
  work_context_changed,
  auth_rejected,
  token_reread_failed,
  token_vanished,
  token_unchanged,
  rotation_rejected,
  // server.handshake
  handshake_serialize,
  handshake_send,
  handshake_timeout,
  handshake_closed,
  handshake_rejected,
  handshake_no_protocol,
  protocol_mismatch,
  capability_missing,
  // Requests and notifications.
  request_serialize,
  request_send,
  read_timeout,
  channel_closed,
  channel_broken,
  frame_too_large,
  reply_unreadable,
  notification_serialize,
  notification_send,
  // Refusals before anything is sent, by the checks of another table.
  consumer_refused,
  host_management_refused,
};

constexpr std::string_view error_format(LinkErrc e) {
  switch (e) {
    case LinkErrc::connect_timeout: return "connect daemon at {} timed out after {}ms";
    case LinkErrc::connect_failed: return "connect daemon at {}: {}";
    case LinkErrc::plaintext_token:
      return "refusing to send the daemon token over unencrypted ws:// to non-loopback daemon URL {}; use wss://";
    case LinkErrc::auth_serialize: return "serialize session.auth: {}";
    case LinkErrc::auth_send: return "send session.auth: {}";
    case LinkErrc::auth_timeout: return "session.auth timed out after {}s";
    case LinkErrc::auth_closed: return "daemon closed during session.auth";
    case LinkErrc::auth_recv: return "recv session.auth response: {}";
    case LinkErrc::explicit_token_rejected:
      return "session.auth rejected by daemon for the explicitly supplied token: {}";
    case LinkErrc::agent_attach_rejected: return "session.auth agent attach rejected for agent_id `{}`: {}";
    case LinkErrc::identity_not_acknowledged: return "daemon did not acknowledge the expected supervised identity";
    case LinkErrc::work_context_changed:
      return "authenticated work context changed; start a new supervised session instead of retargeting existing "
             "work";
    case LinkErrc::auth_rejected: return "session.auth rejected by daemon: {}";
    case LinkErrc::token_reread_failed: return "session.auth rejected (token mismatch); re-read failed: {}";
    case LinkErrc::token_vanished: return "session.auth rejected (token mismatch); token source vanished on re-read";
    case LinkErrc::token_unchanged:
      return "session.auth rejected by daemon: {} (re-read returned same token — true auth failure, not a rotation "
             "race. If using $HALYN_AUTH_TOKEN, refresh it from the daemon's current value; if using the local "
             "token file, the daemon's in-memory token has diverged from disk — restart the daemon)";
    case LinkErrc::rotation_rejected: return "session.auth rejected by daemon after rotation re-read: {}";
    case LinkErrc::handshake_serialize: return "serialize server.handshake: {}";
    case LinkErrc::handshake_send: return "send server.handshake: {}";
    case LinkErrc::handshake_timeout:
      return "server.handshake timed out after {}s; refusing to use an unnegotiated daemon connection";
    case LinkErrc::handshake_closed: return "daemon closed during server.handshake";
    case LinkErrc::handshake_rejected:
      return "server.handshake rejected by daemon: {}; this client requires wire protocol v{} — update/restart the "
             "daemon";
    case LinkErrc::handshake_no_protocol:
      return "server.handshake reply lacked a numeric protocol_version; this client requires wire protocol v{} — "
             "update/restart the daemon";
    case LinkErrc::protocol_mismatch:
      return "halyn daemon protocol mismatch: this client (halyn-runtime {}) speaks wire protocol v{}, but "
             "halyn-server {} speaks v{}. They are incompatible — upgrade whichever is behind so both match.";
    case LinkErrc::capability_missing: return "server.handshake reply did not negotiate required capability '{}'";
    case LinkErrc::request_serialize: return "serialize {} request: {}";
    case LinkErrc::request_send: return "send {} request: {}";
    case LinkErrc::read_timeout: return "daemon read timeout on {} after {}s of silence";
    case LinkErrc::channel_closed: return "rpc channel closed for {}";
    case LinkErrc::channel_broken: return "rpc channel closed for {}: {}";
    case LinkErrc::frame_too_large: return "frame of {} bytes exceeds the limit of {}";
    case LinkErrc::reply_unreadable: return "daemon reply to {} is unreadable: {}";
    case LinkErrc::notification_serialize: return "serialize {} notification: {}";
    case LinkErrc::notification_send: return "send {} notification: {}";
    case LinkErrc::consumer_refused: return "{}";
    case LinkErrc::host_management_refused: return "{}";
  }
  return "";
}

// A refused token re-authenticates; a daemon that cannot negotiate this
// client's protocol or capabilities is unavailable (another daemon, or the
// same one upgraded, may serve); a value that cannot be sent is the caller's.
constexpr halyn_core::FailureClass failure_class(LinkErrc e) {
  switch (e) {
    case LinkErrc::connect_timeout:
    case LinkErrc::connect_failed:
    case LinkErrc::auth_send:
    case LinkErrc::auth_closed:
    case LinkErrc::auth_recv:
    case LinkErrc::handshake_send:
    case LinkErrc::handshake_closed:
    case LinkErrc::handshake_rejected:
    case LinkErrc::handshake_no_protocol:
    case LinkErrc::protocol_mismatch:
    case LinkErrc::capability_missing:
    case LinkErrc::request_send:
    case LinkErrc::channel_closed:
    case LinkErrc::channel_broken:
    case LinkErrc::notification_send: return halyn_core::FailureClass::unavailable;
    case LinkErrc::plaintext_token:
    case LinkErrc::auth_serialize:
    case LinkErrc::handshake_serialize:
    case LinkErrc::request_serialize:
    case LinkErrc::frame_too_large:
    case LinkErrc::notification_serialize: return halyn_core::FailureClass::invalid_input;
    case LinkErrc::auth_timeout:
    case LinkErrc::handshake_timeout:
    case LinkErrc::read_timeout: return halyn_core::FailureClass::deadline_exceeded;
    case LinkErrc::explicit_token_rejected:
    case LinkErrc::identity_not_acknowledged:
    case LinkErrc::auth_rejected:
    case LinkErrc::token_reread_failed:
    case LinkErrc::token_vanished:
    case LinkErrc::token_unchanged:
    case LinkErrc::rotation_rejected: return halyn_core::FailureClass::unauthenticated;
    case LinkErrc::agent_attach_rejected:
    case LinkErrc::consumer_refused:
    case LinkErrc::host_management_refused: return halyn_core::FailureClass::permission_denied;
    case LinkErrc::work_context_changed: return halyn_core::FailureClass::conflict;
    case LinkErrc::reply_unreadable: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using LinkError = halyn_core::Error<LinkErrc>;

// The refusals of a scoped consumer and of host-management checks fail a call
// before anything is sent.
enum class ConsumerErrc;
enum class HostManagementErrc;
LinkError wrap_error(std::type_identity<LinkErrc>, const halyn_core::Error<ConsumerErrc>& e);
LinkError wrap_error(std::type_identity<LinkErrc>, const halyn_core::Error<HostManagementErrc>& e);

// True for the kinds by which the daemon itself refused the connection
// (authentication or handshake), as opposed to being absent or unreachable.
constexpr bool is_daemon_refusal(LinkErrc e) {
  switch (e) {
    case LinkErrc::explicit_token_rejected:
    case LinkErrc::auth_rejected:
    case LinkErrc::token_unchanged:
    case LinkErrc::rotation_rejected:
    case LinkErrc::handshake_rejected:
    case LinkErrc::handshake_no_protocol:
    case LinkErrc::protocol_mismatch:
    case LinkErrc::capability_missing: return true;
    default: return false;
  }
}

// A failed daemon call: the link's failure, or the daemon's JSON-RPC error
// answer with its code, message and data. A plain value.
class DaemonCallError {
 public:
  DaemonCallError(LinkError link) : value_(std::move(link)) {}
  // Any error that converts to a link failure (see wrap_error below).
  template <class From>
    requires(!std::is_same_v<std::remove_cvref_t<From>, LinkError> && std::is_convertible_v<const From&, LinkError>)
  DaemonCallError(const From& from) : value_(LinkError(from)) {}

  static DaemonCallError rpc(halyn_proto::DaemonRpcError answer) { return DaemonCallError(std::move(answer)); }

  bool is_rpc() const { return std::holds_alternative<halyn_proto::DaemonRpcError>(value_); }
  // The daemon's answer, or nullptr for a failure of the link.
  const halyn_proto::DaemonRpcError* rpc_error() const { return std::get_if<halyn_proto::DaemonRpcError>(&value_); }
  // The link's failure, or nullptr for an answer.
  const LinkError* link_error() const { return std::get_if<LinkError>(&value_); }
  // An answer displays as the answer, a link failure as its text.
  std::string display() const { return is_rpc() ? rpc_error()->display() : link_error()->message; }
  // The link failure's class, or the class of the answer's JSON-RPC code.
  halyn_core::FailureClass failure_class() const {
    return is_rpc() ? rpc_error()->failure_class() : link_error()->failure_class();
  }

  friend bool operator==(const DaemonCallError&, const DaemonCallError&) = default;

 private:
  explicit DaemonCallError(halyn_proto::DaemonRpcError answer) : value_(std::move(answer)) {}

  std::variant<LinkError, halyn_proto::DaemonRpcError> value_;
};

// How a daemon-to-client request handler fails. The daemon gets a JSON-RPC
// error with the text; a terminal failure is final (a tool failure that must
// not be retried) and says so with "data" {"terminal": true}.
enum class ServerRequestErrc {
  failed,
  terminal,
  no_handler,  // the method
};

constexpr std::string_view error_format(ServerRequestErrc e) {
  switch (e) {
    case ServerRequestErrc::failed: return "{}";
    case ServerRequestErrc::terminal: return "{}";
    case ServerRequestErrc::no_handler: return "no handler registered on FFI client for `{}`";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ServerRequestErrc e) {
  switch (e) {
    case ServerRequestErrc::no_handler: return halyn_core::FailureClass::not_found;
    case ServerRequestErrc::failed:
    case ServerRequestErrc::terminal: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using ServerRequestError = halyn_core::Error<ServerRequestErrc>;

// Failures of the token store.
enum class TokenErrc {
  no_directory,  // of kind not-found
  io,            // the operating system's text, or the UTF-8 check
};

constexpr std::string_view error_format(TokenErrc e) {
  switch (e) {
    case TokenErrc::no_directory:
      return "no HOME / XDG_RUNTIME_DIR / LOCALAPPDATA — can't resolve auth-token directory";
    case TokenErrc::io: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(TokenErrc e) {
  switch (e) {
    case TokenErrc::no_directory: return halyn_core::FailureClass::not_found;
    case TokenErrc::io: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using TokenError = halyn_core::Error<TokenErrc>;

}  // namespace halyn_daemon_client
