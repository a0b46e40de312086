// Every failure text of the daemon link, next to the kind that produces it.
//
// A failure that is not an answer of the daemon reaches callers as the
// `Transport` kind of `halyn_proto::DaemonCallError`, whose text is one of
// these; tests and other code may match on them.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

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
  notification_serialize,
  notification_send,
  invalid_params_json,
  response_serialize,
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
    case LinkErrc::notification_serialize: return "serialize {} notification: {}";
    case LinkErrc::notification_send: return "send {} notification: {}";
    case LinkErrc::invalid_params_json: return "invalid {} params JSON: {}";
    case LinkErrc::response_serialize: return "serialize {} response: {}";
  }
  return "";
}

using LinkError = halyn_core::Error<LinkErrc>;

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

using TokenError = halyn_core::Error<TokenErrc>;

}  // namespace halyn_daemon_client
