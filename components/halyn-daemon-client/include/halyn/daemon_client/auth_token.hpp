// The tokens with which the daemon link authenticates.
//
// The host application writes two token files into its own directory: the
// client token ("auth-token") that ordinary connections present, and the
// host-management token ("host-token") of host-role connections. The module
// stores no token of its own; the client token can also come from
// HALYN_AUTH_TOKEN. A token is never logged.
//
// Synchronous file and environment reads, safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/daemon_client/error.hpp"

namespace halyn_daemon_client {

// Reverse-DNS bundle identifier of the host application; names the directory
// that holds its token files.
inline constexpr std::string_view kHostBundleId = "com.ostrel.HalynHost";

inline constexpr std::string_view kClientTokenFile = "auth-token";
inline constexpr std::string_view kHostTokenFile = "host-token";

using TokenResult = halyn_core::Result<std::optional<halyn_core::SecretText>, TokenError>;

// HALYN_HOME/<bundle id> when HALYN_HOME names a path, else
// HOME/Library/Application Support/<bundle id> when HOME is set, else the
// not-found error.
halyn_core::Result<std::filesystem::path, TokenError> token_directory();

// HALYN_AUTH_TOKEN trimmed when it is UTF-8 and not blank, else `read_auth_token_file()`.
TokenResult read_client_token();

// The content of "auth-token" / "host-token" in `token_directory()`.
TokenResult read_auth_token_file();
TokenResult read_host_token_file();

// One token file, trimmed of surrounding white space (an empty token is still
// a token). A missing file is no token; any other failure, including content
// that is not UTF-8, is an error.
TokenResult read_token_file(const std::filesystem::path& path);

// Appends where the host-management credential was looked for when `error`
// says that the host-management role was required; else returns it unchanged.
std::string with_missing_host_token_remediation(std::string_view error);

}  // namespace halyn_daemon_client
