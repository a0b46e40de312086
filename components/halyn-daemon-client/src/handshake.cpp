#include "halyn/daemon_client/handshake.hpp"

#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "halyn/core/json_access.hpp"
#include "halyn/core/text.hpp"
#include "halyn/daemon_client/settings.hpp"
#include "halyn/proto/text.hpp"
#include "halyn/proto/version.hpp"

namespace halyn_daemon_client {
namespace {

using halyn_proto::kClientVersion;
using halyn_proto::kProtocolVersion;
using Json = halyn_core::json::Json;

using halyn_core::json::member;
using halyn_core::json::string_member;

// The program that loaded this client, and whether it is the interpreter the
// module recorded (as opposed to the running process's own executable).
struct Loader {
  std::filesystem::path exe;
  bool recorded = false;
};

Loader find_loader() {
  if (auto recorded = client_executable()) return Loader{*recorded, true};
  std::error_code ec;
  auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
  return Loader{ec ? std::filesystem::path() : own, false};
}

bool inside_app_bundle(const std::filesystem::path& exe) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(exe, ec);
  if (ec) resolved = exe;
  for (const auto& component : resolved) {
    std::string text = component.string();
    if (halyn_core::is_utf8(text) && text.ends_with(".app")) return true;
  }
  return false;
}

std::string remediation_for_loader(std::string_view server_version) {
  const Loader loader = find_loader();
  const std::string exe = loader.exe.string();
  const std::string stem = loader.exe.stem().string();
  const std::string program = halyn_core::is_utf8(stem) ? halyn_core::ascii_lower(stem) : std::string();

  if (program.starts_with("python")) {
    if (loader.recorded) {
      std::string command = halyn_core::has_whitespace(exe) ? fmt::format("\"{}\"", exe) : exe;
      return fmt::format("This client was loaded by {}. Update it there: `{} -m pip install -U halyn-runtime=={}`.",
                         exe, command, server_version);
    }
    return fmt::format(
        "This client was loaded through {}, which may be the base interpreter behind the environment that actually "
        "holds the stale `halyn-runtime`. Run `python -m pip install -U halyn-runtime=={}` using that environment's "
        "own interpreter — Python reports it as `sys.executable`.",
        exe, server_version);
  }
  if (program == "bun" || program == "node" || program == "deno" || program == "electron") {
    return fmt::format(
        "This client was loaded by {}. In the project that loaded it: `npm install halyn-runtime@{}` (a `^0.x` range "
        "cannot cross a minor, so `npm update` is a no-op here).",
        exe, server_version);
  }
  if (program == "halyn" || program == "halyn-server") {
    if (inside_app_bundle(loader.exe)) {
      return "This `halyn` runs inside HalynHost.app, which Sparkle updates via HalynHost ▸ Check for Updates…; that "
             "covers the bundle's `halyn` + `halyn-server` only, never an npm/PyPI `halyn-runtime` client living in "
             "some other environment (`halyn doctor` lists the ones it can see).";
    }
    return fmt::format("Run `halyn update` to update this `halyn` to {}.", server_version);
  }
  if (loader.exe.empty()) {
    return fmt::format("Update the `halyn-runtime` package to {}, in the environment that loaded this client.",
                       server_version);
  }
  return fmt::format("Update the `halyn-runtime` package in {}'s environment to {}.", exe, server_version);
}

}  // namespace

Json handshake_params(const std::vector<std::string>& required_capabilities) {
  return Json{{"client_version", kClientVersion},
              {"protocol_version", kProtocolVersion},
              {"required_capabilities", required_capabilities}};
}

halyn_core::Result<std::optional<std::string>, LinkError> check_handshake_response(
    const halyn_proto::Reply& reply, const std::vector<std::string>& required_capabilities) {
  if (const auto* error = std::get_if<halyn_proto::DaemonRpcError>(&reply)) {
    return halyn_core::fail(LinkErrc::handshake_rejected, error->display(), kProtocolVersion);
  }
  const Json& result = std::get<Json>(reply);
  const Json* protocol = member(result, "protocol_version");
  auto daemon_protocol = protocol ? halyn_proto::as_unsigned(*protocol) : std::nullopt;
  if (!daemon_protocol) return halyn_core::fail(LinkErrc::handshake_no_protocol, kProtocolVersion);

  const std::optional<std::string_view> server_version = string_member(result, "server_version");
  if (*daemon_protocol != kProtocolVersion) {
    return halyn_core::fail(LinkErrc::protocol_mismatch, kClientVersion, kProtocolVersion,
                            server_version.value_or("unknown"), *daemon_protocol);
  }

  std::set<std::string, std::less<>> granted;
  if (const Json* capabilities = member(result, "negotiated_capabilities"); capabilities && capabilities->is_array()) {
    for (const Json& capability : *capabilities) {
      if (capability.is_string()) granted.insert(capability.get<std::string>());
    }
  }
  for (const std::string& capability : required_capabilities) {
    if (!granted.contains(capability)) return halyn_core::fail(LinkErrc::capability_missing, capability);
  }

  if (!server_version || *server_version == kClientVersion) return std::nullopt;
  return version_skew_notice(*server_version);
}

std::string version_skew_notice(std::string_view server_version) {
  const auto client = semver_triple(kClientVersion);
  const auto server = semver_triple(server_version);
  const bool client_older = client && server && *client < *server;
  const bool daemon_older = client && server && *client > *server;

  std::string_view phrase = client_older   ? "Your HALYN client/CLI is OLDER than the daemon — update the client."
                            : daemon_older ? "Your HALYN daemon is OLDER than the client — update/restart the daemon."
                                           : "The versions differ — update whichever is behind.";
  std::string remediation =
      daemon_older ? "Update the daemon to match: `halyn update` for a standalone install, or HalynHost ▸ Check for "
                     "Updates… if it runs from HalynHost.app, then `halyn daemon restart`."
                   : remediation_for_loader(server_version);
  return fmt::format(
      "⚠ HALYN version skew: client is halyn-runtime {}, daemon is halyn-server {}. They share wire protocol v{} so "
      "this connection works, but mismatched builds can behave unexpectedly (auth/login quirks, missing methods, "
      "changed defaults). {} {} Suppress this notice with HALYN_NO_VERSION_WARNING=1.",
      kClientVersion, server_version, kProtocolVersion, phrase, remediation);
}

std::optional<VersionTriple> semver_triple(std::string_view version) {
  version = version.substr(0, version.find_first_of("-+"));
  VersionTriple triple{};
  for (std::size_t i = 0; i < triple.size(); ++i) {
    auto dot = version.find('.');
    if (dot == std::string_view::npos && i < 2) return std::nullopt;
    auto number = halyn_proto::parse_u64(version.substr(0, dot));
    if (!number) return std::nullopt;
    triple[i] = *number;
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  }
  return triple;
}

std::string strip_control_characters(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    // U+0080..U+009F are written C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    kept.push_back(text[i]);
  }
  return kept;
}

}  // namespace halyn_daemon_client
