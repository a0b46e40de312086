#include <fmt/format.h>

#include "halyn/core/process.hpp"
#include "halyn/core/text.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_secrets {

using halyn_core::fail;
using halyn_core::SecretText;

namespace {

constexpr std::string_view kElsewhere =
    "; credentials can also come from the environment or the env file in the state root";

SecretError unavailable(std::string_view cause) {
  return halyn_core::make_error(SecretErrc::unavailable, fmt::format("{}{}", cause, kElsewhere));
}

constexpr std::string_view kLocked =
    "the Secret Service collection is locked and cannot be unlocked without a prompt";

// What secret-tool's own failure texts say about the service, when they say
// it is not there or not usable; none for any other failure.
std::optional<SecretError> unavailable_cause(std::string_view standard_error) {
  std::string test = halyn_core::ascii_lower(standard_error);
  if (test.find("locked") != std::string::npos) return unavailable(kLocked);
  if (test.find("org.freedesktop.secrets") != std::string::npos ||
      test.find("object does not exist at path") != std::string::npos) {
    return unavailable("no Secret Service answers on the session bus");
  }
  if (test.find("could not connect") != std::string::npos || test.find("dbus-launch") != std::string::npos ||
      test.find("autolaunch") != std::string::npos || test.find("d-bus") != std::string::npos) {
    return unavailable("no D-Bus session bus is reachable");
  }
  return std::nullopt;
}

SecretError failed(std::string_view operation, const halyn_core::ProcessOutput& out, const SecretText* secret) {
  std::string lossy = halyn_core::to_utf8_lossy(out.standard_error.bytes);
  std::string detail = detail::redact(std::string(halyn_core::trim_whitespace(lossy)), secret);
  halyn_core::wipe(lossy);
  if (auto cause = unavailable_cause(detail)) return *cause;
  int code = out.status.exited() ? out.status.code : -1;
  return halyn_core::make_error(SecretErrc::backend, fmt::format("secret-tool {} failed: code={} {}", operation, code, detail));
}

std::vector<std::string> attributes(const SecretRef& ref) { return {"service", ref.service, "account", ref.key}; }

}  // namespace

// A lookup's answer: the value, or none when the item is absent.
struct SecretServiceStore::Lookup {
  std::optional<SecretText> value;
};

SecretServiceStore::SecretServiceStore(SecretServiceOptions options) : options_(std::move(options)) {
  if (options_.runner == nullptr) options_.runner = &halyn_core::default_process_runner();
  if (options_.executor == nullptr) options_.executor = &SecurityCliExecutor::process_wide();
}

SecretResult<halyn_core::ProcessOutput> SecretServiceStore::run(std::vector<std::string> args, std::string_view operation,
                                                                halyn_core::ProcessInput input) {
  halyn_core::ProcessSpec spec;
  spec.argv.push_back(options_.program);
  spec.argv.push_back(std::string(operation));
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.input = std::move(input);
  HALYN_ASSIGN_OR_RETURN(auto ran, options_.executor->run(*options_.runner, std::move(spec), operation));
  if (!ran) {
    if (ran.error().kind == halyn_core::ProcessErrc::program_not_runnable) {
      return std::unexpected(unavailable(fmt::format("secret-tool cannot be run ({})", ran.error().message)));
    }
    return fail(SecretErrc::backend, fmt::format("secret-tool {} spawn: {}", operation, ran.error().message));
  }
  return std::move(*ran);
}

SecretResult<SecretServiceStore::Lookup> SecretServiceStore::lookup(const SecretRef& ref) {
  HALYN_ASSIGN_OR_RETURN(auto out, run(attributes(ref), "lookup", {}));
  if (out.status.success()) {
    Lookup found{SecretText(std::move(out.standard_output.bytes))};
    halyn_core::wipe(out.standard_output.bytes);
    return found;
  }
  if (!(out.status.exited() && out.status.code == 1 && out.standard_error.bytes.empty())) {
    return std::unexpected(failed("lookup", out, nullptr));
  }
  // A silent failed lookup is an absent item or a locked one: a search tells
  // them apart without unlocking (it lists a locked item, saying it is locked).
  // Whatever it prints of an unlocked item is read and dropped.
  halyn_core::ProcessSpec spec;
  spec.argv = {options_.program, "search"};
  auto names = attributes(ref);
  spec.argv.insert(spec.argv.end(), names.begin(), names.end());
  spec.stdout_cap = 0;
  HALYN_ASSIGN_OR_RETURN(auto searched, options_.executor->run(*options_.runner, std::move(spec), "search"));
  if (searched && halyn_core::contains_ascii_ci(searched->standard_error.bytes, "locked")) {
    return std::unexpected(unavailable(kLocked));
  }
  return Lookup{};
}

SecretResult<SecretText> SecretServiceStore::get(const SecretRef& ref) {
  HALYN_ASSIGN_OR_RETURN(Lookup found, lookup(ref));
  if (!found.value) return std::unexpected(SecretError::not_found(ref.service, ref.key));
  return std::move(*found.value);
}

SecretResult<SecretStatus> SecretServiceStore::status(const SecretRef& ref) {
  HALYN_ASSIGN_OR_RETURN(Lookup found, lookup(ref));
  return SecretStatus{ref.service, ref.key, found.value.has_value()};
}

SecretResult<void> SecretServiceStore::put(const SecretRef& ref, const SecretText& value) {
  if (value.reveal().size() > kSecretToolMaxValue) {
    return fail(SecretErrc::backend,
                fmt::format("secret-tool store: refusing a value of {} bytes (secret-tool keeps at most {} and cuts "
                            "the rest)",
                            value.reveal().size(), kSecretToolMaxValue));
  }
  std::vector<std::string> args = {"--label", fmt::format("{} {}", ref.service, ref.key)};
  auto names = attributes(ref);
  args.insert(args.end(), names.begin(), names.end());
  HALYN_ASSIGN_OR_RETURN(auto out, run(std::move(args), "store", value));
  if (out.status.success() && out.standard_error.bytes.empty()) return {};
  return std::unexpected(failed("store", out, &value));
}

SecretResult<void> SecretServiceStore::remove(const SecretRef& ref) {
  HALYN_ASSIGN_OR_RETURN(auto out, run(attributes(ref), "clear", {}));
  // secret-tool answers 1, silently, when nothing matched.
  if (out.status.success() || (out.status.exited() && out.status.code == 1 && out.standard_error.bytes.empty())) {
    return {};
  }
  return std::unexpected(failed("clear", out, nullptr));
}

namespace {

class SystemSecretStore final : public SecretStore {
 public:
  SecretResult<SecretText> get(const SecretRef& ref) override { return backend().get(ref); }
  SecretResult<void> put(const SecretRef& ref, const SecretText& value) override { return backend().put(ref, value); }
  SecretResult<void> remove(const SecretRef& ref) override { return backend().remove(ref); }
  SecretResult<SecretStatus> status(const SecretRef& ref) override { return backend().status(ref); }

 private:
  SecretStore& backend() {
#if defined(HALYN_CHECKING_BUILD)
    if (auto tool = halyn_core::checking_tool_double("HALYN_TEST_SECURITY_TOOL")) {
      // A fresh command-line runner each call, as the tool may change between calls.
      thread_local std::unique_ptr<SystemSecurityCli> cli;
      thread_local std::unique_ptr<KeychainSecretStore> store;
      cli = std::make_unique<SystemSecurityCli>(SystemSecurityCliOptions{.program = *tool});
      store = std::make_unique<KeychainSecretStore>(*cli);
      return *store;
    }
#endif
#if defined(__APPLE__)
    return keychain_;
#else
    return secret_service_;
#endif
  }

#if defined(__APPLE__)
  SystemSecurityCli cli_;
  KeychainSecretStore keychain_{cli_};
#else
  SecretServiceStore secret_service_;
#endif
};

}  // namespace

SecretStore& system_secret_store() {
  static auto* store = new SystemSecretStore();
  return *store;
}

}  // namespace halyn_secrets
