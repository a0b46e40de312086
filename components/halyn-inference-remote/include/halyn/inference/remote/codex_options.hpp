// The settings of the subscription coding-agent backend (remote/codex.hpp)
// that a `RemoteBackend` carries: where requests go when the row names no
// endpoint, the OAuth issuer its renewals use, and where the credential
// comes from. Apart from codex.hpp so that the backend's options can hold
// them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/codex.hpp"
#include "halyn/core/error.hpp"

namespace halyn_inference::remote::codex {

// The settings' defaults: the subscription backend's base (path
// "/backend-api") and the OAuth issuer handed to the renewal.
inline constexpr std::string_view kDefaultBackendBase = "https://chatgpt.com/backend-api";
inline constexpr std::string_view kDefaultOAuthIssuer = "https://auth.openai.com";

// Where the credential comes from and how it is renewed. The system's reads
// the secret store and renews with the provider (halyn/auth/codex.hpp);
// tests stand in their own.
class CodexCredentialSource {
 public:
  virtual ~CodexCredentialSource() = default;
  // Unix seconds.
  virtual std::uint64_t now() = 0;
  // The stored credential; none when nothing is stored. Called with
  // `CODEX_REFRESH_LOCK` held.
  virtual boost::asio::awaitable<
      halyn_core::Result<std::optional<halyn_auth::codex::CodexCredential>, halyn_auth::codex::CodexError>>
  load() = 0;
  // `halyn_auth::codex::refresh_codex_credential`. Called with
  // `CODEX_REFRESH_LOCK` held.
  virtual boost::asio::awaitable<
      halyn_core::Result<std::optional<halyn_auth::codex::CodexAccess>, halyn_auth::codex::CodexError>>
  refresh(std::string issuer, halyn_auth::codex::CodexCredential current, std::uint64_t now,
          bool keep_current_when_unexpired) = 0;
};

std::shared_ptr<CodexCredentialSource> system_codex_credential_source();

struct CodexOptions {
  // Used when the request's endpoint text is blank.
  std::string backend_base = std::string(kDefaultBackendBase);
  std::string oauth_issuer = std::string(kDefaultOAuthIssuer);
  // The system's when null.
  std::shared_ptr<CodexCredentialSource> credentials;
};

}  // namespace halyn_inference::remote::codex
