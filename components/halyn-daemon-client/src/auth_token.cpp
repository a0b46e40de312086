#include "halyn/daemon_client/auth_token.hpp"

#include <fcntl.h>
#include <string.h>

#include <cerrno>

#include <fmt/format.h>

#include "halyn/core/env.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/text.hpp"
#include "halyn/home/home.hpp"

namespace halyn_daemon_client {
namespace {

constexpr std::string_view kHostRoleRequired = "this operation requires the host-management role";

TokenResult read_in_default_dir(std::string_view file) {
  HALYN_ASSIGN_OR_RETURN(const std::filesystem::path dir, token_directory());
  return read_token_file(dir / file);
}

}  // namespace

halyn_core::Result<std::filesystem::path, TokenError> token_directory() {
  if (auto root = halyn_home::override_root()) return *root / kHostBundleId;
  if (auto home = halyn_core::env_value("HOME")) {
    return std::filesystem::path(*home) / "Library" / "Application Support" / kHostBundleId;
  }
  return halyn_core::fail(TokenErrc::no_directory);
}

TokenResult read_client_token() {
  if (auto env = halyn_core::env_text("HALYN_AUTH_TOKEN")) {
    std::string_view token = halyn_core::trim_whitespace(*env);
    if (!token.empty()) return halyn_core::SecretText(std::string(token));
  }
  return read_auth_token_file();
}

TokenResult read_auth_token_file() { return read_in_default_dir(kClientTokenFile); }

TokenResult read_host_token_file() { return read_in_default_dir(kHostTokenFile); }

TokenResult read_token_file(const std::filesystem::path& path) {
  halyn_core::FileSystem& fs = halyn_core::default_file_system();
  auto fd = fs.open(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (!fd) {
    if (fd.error().os_code == ENOENT) return std::nullopt;
    return halyn_core::fail(TokenErrc::io, fd.error().message);
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    auto n = fs.read(fd->get(), static_cast<off_t>(content.size()), buffer);
    if (!n) {
      halyn_core::wipe(content);
      ::explicit_bzero(buffer, sizeof buffer);
      return halyn_core::fail(TokenErrc::io, n.error().message);
    }
    if (*n == 0) break;
    content.append(buffer, *n);
  }
  halyn_core::SecretText whole(std::move(content));
  halyn_core::wipe(content);
  ::explicit_bzero(buffer, sizeof buffer);
  if (!halyn_core::is_utf8(whole.reveal())) return halyn_core::fail(TokenErrc::io, "stream did not contain valid UTF-8");
  return halyn_core::SecretText(std::string(halyn_core::trim_whitespace(whole.reveal())));
}

std::string with_missing_host_token_remediation(std::string_view error) {
  if (error.find(kHostRoleRequired) == std::string_view::npos) return std::string(error);
  auto dir = token_directory();
  std::string path = dir ? (*dir / kHostTokenFile).string()
                         : fmt::format("<unresolved host-token path: {}>", dir.error().message);
  return fmt::format(
      "{}. The local host-management credential was not found at {}; restart the local HALYN host to recreate it. "
      "Daemons started with authentication disabled do not require this credential",
      error, path);
}

}  // namespace halyn_daemon_client
