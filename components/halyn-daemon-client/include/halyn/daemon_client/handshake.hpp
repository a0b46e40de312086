// Negotiating the wire protocol: the `server.handshake` request, the check
// of its reply and the version-skew notice.
//
// Pure functions, apart from the notice reading the recorded interpreter path
// (or the running executable) to say where to update.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyn/core/json.hpp"

#include "halyn/core/error.hpp"
#include "halyn/daemon_client/error.hpp"
#include "halyn/proto/frame.hpp"

namespace halyn_daemon_client {

// The params of `server.handshake`: protocol version, client version and the
// capabilities this client cannot work without, in their order.
halyn_core::json::Json handshake_params(const std::vector<std::string>& required_capabilities);

// Accepts the reply when it speaks this client's protocol and grants every
// required capability. Success carries the version-skew notice when the
// daemon's build version differs from the client's; failure is one of the
// handshake texts of `LinkErrc`.
halyn_core::Result<std::optional<std::string>, LinkError> check_handshake_response(
    const halyn_proto::Reply& reply, const std::vector<std::string>& required_capabilities);

// The notice naming both versions, which side is behind and how to update it.
std::string version_skew_notice(std::string_view server_version);

using VersionTriple = std::array<std::uint64_t, 3>;

// (major, minor, patch) of the text before the first "-" or "+"; none unless
// its first three "."-separated pieces are unsigned 64-bit numbers.
std::optional<VersionTriple> semver_triple(std::string_view version);

// `text` without control characters (C0, DEL and C1): what a terminal would
// act on rather than print.
std::string strip_control_characters(std::string_view text);

}  // namespace halyn_daemon_client
