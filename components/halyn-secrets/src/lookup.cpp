#include "halyn/secrets/lookup.hpp"

#include <fcntl.h>

#include <array>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "halyn/core/env.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/daemon_client/secret_broker.hpp"
#include "halyn/home/home.hpp"
#include "halyn/secrets/dotenv.hpp"

namespace halyn_secrets {
namespace {

using halyn_core::SecretText;
using halyn_daemon_client::BlockingDaemonSecretReader;
using halyn_daemon_client::SecretReadErrc;

constexpr std::string_view kTarget = "halyn_secrets::lookup";

constexpr std::array<std::string_view, 10> kDaemonPrivateNames = {
    "OSTREL_API_BASE",          "OSTREL_ACCOUNTS",        "OSTREL_ACCESS_TOKEN",
    "OSTREL_REFRESH_TOKEN",     "OSTREL_AUTH_STATE_V2",   "OSTREL_AUTH_GENERATION",
    "OSTREL_AUTH_COMPLETION",   "OSTREL_ACTIVE_ACCOUNT_ID", "OSTREL_ACCESS_TOKEN_EXPIRES_AT",
    "OPENROUTER_OAUTH_API_KEY",
};

std::vector<halyn_core::log::Field> fields(std::string_view name, std::string error = {}) {
  std::vector<halyn_core::log::Field> out{{"env_var", std::string(name)}};
  if (!error.empty()) out.push_back({"error", std::move(error)});
  return out;
}

bool not_blank(const char* variable) {
  auto value = halyn_core::env_text(variable);
  return value && !halyn_core::trim_whitespace(*value).empty();
}

// The supervised agent's broker: made on first need, then kept for the rest
// of the process (never destroyed, so no exit-time teardown races its thread).
struct ReaderSlot {
  std::shared_mutex mutex;
  std::optional<BlockingDaemonSecretReader> reader;
};

ReaderSlot& daemon_secret_reader_slot() {
  static auto* slot = new ReaderSlot;
  return *slot;
}

halyn_core::Result<BlockingDaemonSecretReader, std::string> child_broker() {
  ReaderSlot& slot = daemon_secret_reader_slot();
  {
    std::shared_lock lock(slot.mutex);
    if (slot.reader) return *slot.reader;
  }
  std::unique_lock lock(slot.mutex);
  if (!slot.reader) {
    // A failed start leaves the slot empty, so a later lookup tries again.
    auto created = BlockingDaemonSecretReader::create(halyn_daemon_client::DaemonClient::make());
    if (!created) return std::unexpected(created.error().message);
    slot.reader = std::move(*created);
  }
  return *slot.reader;
}

std::optional<SecretText> from_daemon_broker(std::string_view name) {
  auto broker = child_broker();
  if (!broker) {
    halyn_core::log::warn(kTarget, "daemon secret broker could not start; refusing child-local credential read",
                          fields(name, broker.error()));
    return std::nullopt;
  }
  auto read = broker->get(std::nullopt, name);
  if (read) {
    SecretText value(std::move(*read));
    halyn_core::wipe(*read);
    if (value.empty()) return std::nullopt;
    halyn_core::log::debug(kTarget, "resolved API key through daemon secret broker", fields(name));
    return value;
  }
  switch (read.error().kind) {
    case SecretReadErrc::not_found: break;
    case SecretReadErrc::unavailable:
      halyn_core::log::warn(kTarget, "daemon secret broker unavailable; refusing child-local credential read",
                            fields(name, read.error().message));
      break;
    case SecretReadErrc::failed:
      halyn_core::log::warn(kTarget, "daemon secret broker refused credential read", fields(name, read.error().message));
      break;
  }
  return std::nullopt;
}

}  // namespace

bool is_daemon_private_secret(std::string_view service, std::string_view key) {
  if (service != kDefaultService) return false;
  if (key.starts_with("OSTREL_TOKENS_")) return true;
  for (std::string_view reserved : kDaemonPrivateNames) {
    if (key == reserved) return true;
    if (key.starts_with(reserved) && key.substr(reserved.size()).starts_with("#chunk")) return true;
  }
  return false;
}

bool supervised_agent_credentials_present() { return not_blank("HALYN_AGENT_ID") && not_blank("HALYN_AGENT_TOKEN"); }

SecretResult<SecretText> read_via_operator_broker_or_keychain(const SecretRef& ref, SecretStore& store) {
  return store.get(ref);
}

SecretResult<SecretStatus> status_via_operator_broker_or_keychain(const SecretRef& ref, SecretStore& store) {
  return store.status(ref);
}

std::optional<SecretText> halyn_env_file_value(std::string_view name) {
  auto root = halyn_home::root();
  if (!root) return std::nullopt;
  halyn_core::FileSystem& fs = halyn_core::default_file_system();
  auto file = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, *root / kEnvFileName,
                                            O_RDONLY | O_CLOEXEC);
  if (!file) return std::nullopt;
  auto text = halyn_core::read_to_end(fs, file->get());
  if (!text) return std::nullopt;
  auto value = dotenv_value(*text, name);
  halyn_core::wipe(*text);
  return value;
}

std::optional<SecretText> resolve_secret_store_value(std::string_view name) {
  // Daemon-owned items (the sign-in state with its refresh tokens among them)
  // must never leave through a by-name lookup, whatever row names them.
  if (is_daemon_private_secret(kDefaultService, name) || name == kCodexOAuthKey) {
    halyn_core::log::warn(kTarget, "refusing by-name lookup of a daemon-owned credential", fields(name));
    return std::nullopt;
  }
  if (supervised_agent_credentials_present()) return from_daemon_broker(name);
  auto read = read_via_operator_broker_or_keychain(SecretRef::with_default_service(std::string(name)));
  if (read) {
    if (read->empty()) return std::nullopt;
    halyn_core::log::debug(kTarget, "resolved API key from OS keychain", fields(name));
    return std::move(*read);
  }
  if (read.error().kind != SecretErrc::not_found) {
    halyn_core::log::warn(kTarget, "keychain lookup failed", fields(name, read.error().message));
  }
  return std::nullopt;
}

std::optional<SecretText> resolve_env_or_keychain(std::string_view name) {
  // A name with a NUL byte would name another variable to getenv.
  if (name.find('\0') == std::string_view::npos) {
    if (auto value = halyn_core::env_text(std::string(name).c_str()); value && !value->empty()) {
      SecretText secret(std::move(*value));
      halyn_core::wipe(*value);
      return secret;
    }
  }
  if (!supervised_agent_credentials_present()) {
    if (auto value = halyn_env_file_value(name)) return value;
  }
  return resolve_secret_store_value(name);
}

}  // namespace halyn_secrets
