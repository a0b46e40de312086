// The secret store: named secrets (API keys, OAuth credentials, the sign-in
// state as JSON text) kept by the operating system's own store.
//
// On macOS every item operation runs `/usr/bin/security` as a child; on Linux
// the desktop's Secret Service is driven through `secret-tool`. Either way:
// - Every tool run goes through the process-wide `SecurityCliExecutor`: at
//   most one helper child at a time in the process; a request that finds it
//   busy fails at once instead of queueing; a caller waits for its helper at
//   most 15 seconds, after which the helper finishes on its own.
// - A secret reaches the tool only on its standard input, never on a command
//   line; a value the interactive line cannot carry is refused, never cut.
// - No secret appears in an error text: a tool's output quoted in an error
//   of a run that carried the secret has every copy of it replaced by
//   "[REDACTED]".
// - Nothing is ever written anywhere else when the system's store is not
//   there: no fallback file.
//
// In a checking build (`HALYN_CHECKING_BUILD`), `HALYN_TEST_SECURITY_TOOL`
// names a program run in place of /usr/bin/security (the macOS path is then
// used on any system) and `HALYN_TEST_KEYCHAIN_STATUS` the keychain probe's
// answer; a shipped build never reads them.
//
// Thread-safety: any thread may call any store at once. The store is
// synchronous: asynchronous callers run it through `halyn_core::run_blocking`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/secret_text.hpp"

namespace halyn_secrets {

enum class SecretErrc { unavailable, not_found, access_denied, user_cancelled, helper_timed_out, backend, invalid_json };

constexpr std::string_view error_format(SecretErrc e) {
  switch (e) {
    case SecretErrc::unavailable: return "secret store unavailable: {}";
    case SecretErrc::not_found: return "no entry for service={} key={}";  // both quoted and escaped
    case SecretErrc::access_denied: return "secret store access denied: {}";
    case SecretErrc::user_cancelled: return "secret store access cancelled: {}";
    case SecretErrc::helper_timed_out: return "secret store helper timed out during {}";
    case SecretErrc::backend: return "secret store error: {}";
    case SecretErrc::invalid_json: return "stored value is not valid JSON: {}";
  }
  return "";
}

// The stable code the binding layer reports for each kind.
constexpr std::string_view error_code(SecretErrc e) {
  switch (e) {
    case SecretErrc::unavailable: return "unavailable";
    case SecretErrc::not_found: return "not_found";
    case SecretErrc::access_denied: return "access_denied";
    case SecretErrc::user_cancelled: return "user_cancelled";
    case SecretErrc::helper_timed_out: return "helper_timed_out";
    case SecretErrc::backend: return "backend";
    case SecretErrc::invalid_json: return "invalid_json";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(SecretErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case SecretErrc::unavailable: return FailureClass::unavailable;
    case SecretErrc::not_found: return FailureClass::not_found;
    case SecretErrc::access_denied: return FailureClass::permission_denied;
    case SecretErrc::user_cancelled: return FailureClass::cancelled;
    case SecretErrc::helper_timed_out: return FailureClass::deadline_exceeded;
    case SecretErrc::backend: return FailureClass::internal;
    case SecretErrc::invalid_json: return FailureClass::invalid_input;
  }
  return FailureClass::internal;
}

struct SecretError : halyn_core::Error<SecretErrc> {
  using Kind = SecretErrc;

  std::string service;  // not_found
  std::string key;      // not_found

  SecretError() = default;
  SecretError(halyn_core::Error<SecretErrc> error) : halyn_core::Error<SecretErrc>(std::move(error)) {}

  static SecretError not_found(std::string service, std::string key);

  friend bool operator==(const SecretError&, const SecretError&) = default;
};

template <class T>
using SecretResult = halyn_core::Result<T, SecretError>;

inline constexpr std::string_view kDefaultService = "halyn";

struct SecretRef {
  std::string service;
  std::string key;

  SecretRef(std::string service_name, std::string key_name) : service(std::move(service_name)), key(std::move(key_name)) {}
  static SecretRef with_default_service(std::string key) { return SecretRef(std::string(kDefaultService), std::move(key)); }
  friend bool operator==(const SecretRef&, const SecretRef&) = default;
};

struct SecretStatus {
  std::string service;
  std::string key;
  bool exists = false;
  friend bool operator==(const SecretStatus&, const SecretStatus&) = default;
};

struct Availability {
  bool available = false;
  // Present only when unavailable: the display text of the first failure.
  std::optional<std::string> reason;
  friend bool operator==(const Availability&, const Availability&) = default;
};

// What a run of the keychain tool printed and how it ended.
struct SecurityCliOutput {
  std::string standard_output;
  std::string standard_error;
  // The wait status was 0.
  bool success = false;
  // Present only when the tool exited normally.
  std::optional<int> exit_code;
};

// How long a caller waits for its helper.
inline constexpr std::chrono::milliseconds kHelperWait{15000};

// Runs one helper child at a time. The busy flag is set from the moment a
// helper is committed until its child exits, even when the caller stopped
// waiting; a helper that outlived its caller's wait finishes on its own and
// its late result is dropped.
class SecurityCliExecutor {
 public:
  explicit SecurityCliExecutor(std::chrono::milliseconds wait = kHelperWait);

  // The one executor of the process, waiting 15 seconds; never destroyed.
  static SecurityCliExecutor& process_wide();

  // Runs `spec` on a helper thread named "halyn-keychain-helper" with
  // `runner`, which must outlive every helper. `operation` names the run in
  // the refusals. The outer error is the executor's own (busy, wait over,
  // helper gone, thread refused); the inner result is the run's.
  SecretResult<halyn_core::ProcessResult> run(halyn_core::ProcessRunner& runner, halyn_core::ProcessSpec spec,
                                              std::string_view operation);

  bool busy() const { return busy_->load(); }

 private:
  std::chrono::milliseconds wait_;
  // Shared with the helpers, which may outlive an executor of a test.
  std::shared_ptr<std::atomic<bool>> busy_;
};

// Status bits of a keychain, as the Security framework reports them.
inline constexpr std::uint32_t kKeychainUnlocked = 1;
inline constexpr std::uint32_t kKeychainReadable = 2;
inline constexpr std::uint32_t kKeychainWritable = 4;

// A failed probe call: opening the selected keychain or asking its status.
struct KeychainProbeFailure {
  enum class Call { open, status } call = Call::status;
  int code = 0;
};

// Asks the operating system whether a keychain is usable, without starting
// any process. Called on the caller's thread, from any thread at once.
class KeychainStatusProbe {
 public:
  virtual ~KeychainStatusProbe() = default;
  // The status bits of the keychain file `keychain`, or of the default
  // keychain when none.
  virtual halyn_core::Result<std::uint32_t, KeychainProbeFailure> status(const std::optional<std::string>& keychain) = 0;
};

// The probe of this system: the Security framework on macOS; in a checking
// build with `HALYN_TEST_SECURITY_TOOL` set, the answer in
// `HALYN_TEST_KEYCHAIN_STATUS` (bits such as 7, 3 or 0, or "open:<code>" /
// "status:<code>" for a failing call; 7 when unset).
KeychainStatusProbe& system_keychain_status_probe();

// The way the store runs the keychain tool.
class SecurityCli {
 public:
  virtual ~SecurityCli() = default;
  virtual SecretResult<SecurityCliOutput> output(const std::vector<std::string>& args) = 0;
  // Runs `args` with `secret` as the last argument, carried on the tool's
  // standard input in its interactive mode, never on its command line.
  virtual SecretResult<SecurityCliOutput> output_with_secret(const std::vector<std::string>& args,
                                                             const halyn_core::SecretText& secret) = 0;
};

struct SystemSecurityCliOptions {
  // Run in place of /usr/bin/security (messages still name /usr/bin/security).
  std::string program = "/usr/bin/security";
  halyn_core::ProcessRunner* runner = nullptr;        // default_process_runner() when null
  halyn_core::FileSystem* file_system = nullptr;      // default_file_system() when null
  KeychainStatusProbe* probe = nullptr;               // system_keychain_status_probe() when null
  SecurityCliExecutor* executor = nullptr;            // SecurityCliExecutor::process_wide() when null
};

// Runs the keychain tool: keychain selection (`HALYN_KEYCHAIN_PATH`, checked
// against `HALYN_KEYCHAIN_PROOF_ROOT` on every run) and the status probe on
// the caller's thread, then the run on the executor.
class SystemSecurityCli final : public SecurityCli {
 public:
  explicit SystemSecurityCli(SystemSecurityCliOptions options = {});

  SecretResult<SecurityCliOutput> output(const std::vector<std::string>& args) override;
  SecretResult<SecurityCliOutput> output_with_secret(const std::vector<std::string>& args,
                                                     const halyn_core::SecretText& secret) override;

 private:
  SecretResult<SecurityCliOutput> run(const std::vector<std::string>& args, const halyn_core::SecretText* secret);

  SystemSecurityCliOptions options_;
};

// The operations every store offers. `remove` is the delete operation
// (deleting an absent item succeeds).
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  virtual SecretResult<halyn_core::SecretText> get(const SecretRef& ref) = 0;
  virtual SecretResult<void> put(const SecretRef& ref, const halyn_core::SecretText& value) = 0;
  virtual SecretResult<void> remove(const SecretRef& ref) = 0;
  virtual SecretResult<SecretStatus> status(const SecretRef& ref) = 0;

  SecretResult<void> publish(const SecretRef& ref, const halyn_core::SecretText& value) { return put(ref, value); }

  // Stores `value` as compact JSON text.
  template <class T>
  SecretResult<void> put_json(const SecretRef& ref, const T& value) {
    std::string text;
    try {
      text = halyn_core::json::write(value);
    } catch (const std::exception& e) {
      return halyn_core::fail(SecretErrc::backend, fmt::format("serialize: {}", e.what()));
    }
    return put(ref, halyn_core::SecretText(std::move(text)));
  }

  // Checks for, then writes, the probe item ("halyn-internal",
  // "__availability_probe__").
  Availability availability();
};

// The macOS keychain, through `SecurityCli`.
class KeychainSecretStore final : public SecretStore {
 public:
  // `cli` must outlive the store.
  explicit KeychainSecretStore(SecurityCli& cli) : cli_(&cli) {}

  SecretResult<halyn_core::SecretText> get(const SecretRef& ref) override;
  SecretResult<void> put(const SecretRef& ref, const halyn_core::SecretText& value) override;
  SecretResult<void> remove(const SecretRef& ref) override;
  SecretResult<SecretStatus> status(const SecretRef& ref) override;

 private:
  SecurityCli* cli_;
};

struct SecretServiceOptions {
  // Looked up on PATH when it has no slash.
  std::string program = "secret-tool";
  halyn_core::ProcessRunner* runner = nullptr;    // default_process_runner() when null
  SecurityCliExecutor* executor = nullptr;        // SecurityCliExecutor::process_wide() when null
};

// The longest value `secret-tool store` keeps whole; it cuts longer input
// and still exits 0, so longer values are refused before any run.
inline constexpr std::size_t kSecretToolMaxValue = 8191;

// The desktop's Secret Service, through `secret-tool`: items carry the
// attributes service=<service> and account=<key>.
class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(SecretServiceOptions options = {});

  SecretResult<halyn_core::SecretText> get(const SecretRef& ref) override;
  SecretResult<void> put(const SecretRef& ref, const halyn_core::SecretText& value) override;
  SecretResult<void> remove(const SecretRef& ref) override;
  SecretResult<SecretStatus> status(const SecretRef& ref) override;

 private:
  struct Lookup;
  SecretResult<Lookup> lookup(const SecretRef& ref);
  SecretResult<halyn_core::ProcessOutput> run(std::vector<std::string> args, std::string_view operation,
                                              halyn_core::ProcessInput input);

  SecretServiceOptions options_;
};

// The store of this system, choosing its backend at every call: the macOS
// keychain on macOS (and in a checking build when `HALYN_TEST_SECURITY_TOOL`
// is set), the Secret Service elsewhere. Lives for the whole process.
SecretStore& system_secret_store();

// Building blocks, exposed for their tests.
namespace detail {
// The error for a failed run of `operation` (`secret`, when the run carried
// one, redacted from the detail).
SecretError security_cli_backend_error(std::string_view operation, const SecurityCliOutput& output,
                                       const halyn_core::SecretText* secret = nullptr);
SecretResult<std::string> decode_hex_password(std::string_view text);
// The value of a successful find-generic-password -g run.
SecretResult<halyn_core::SecretText> parse_password_output(const SecurityCliOutput& output);
// The "-q" "-i" line for `elements`, or none when it cannot carry them
// (`reason` then says why).
std::optional<std::string> interactive_line(const std::vector<std::string>& elements, std::string_view& reason);
// Every copy of `secret` in `text` replaced by "[REDACTED]".
std::string redact(std::string text, const halyn_core::SecretText* secret);
}  // namespace detail

}  // namespace halyn_secrets
