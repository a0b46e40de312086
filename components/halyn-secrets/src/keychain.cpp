#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "halyn/core/env.hpp"
#include "halyn/core/process.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_secrets {

using halyn_core::fail;
using halyn_core::SecretText;

namespace {

constexpr std::string_view kLockedText = "macOS keychain is locked; unlock it before retrying (no security helper was started)";
constexpr std::size_t kMaxInteractiveElements = 32;
constexpr std::size_t kMaxInteractiveLine = 4095;

struct Selection {
  std::optional<std::string> keychain;
  bool write_needed = false;
};

// Why a selection step failed, before it becomes "select macOS keychain: ...".
using StepResult = halyn_core::Result<void, std::string>;

StepResult check_owner_private(halyn_core::FileSystem& fs, const std::string& path, bool directory,
                               std::string_view refusal) {
  auto info = fs.stat_at(halyn_core::kWorkingDirectory, path);
  if (!info) return std::unexpected(info.error().message);
  bool right_type = directory ? S_ISDIR(info->st_mode) : S_ISREG(info->st_mode);
  if (info->st_uid != ::geteuid() || !right_type || (info->st_mode & 0077) != 0) {
    return std::unexpected(std::string(refusal));
  }
  return {};
}

halyn_core::Result<std::string, std::string> select_keychain(halyn_core::FileSystem& fs, const std::string& keychain) {
  auto root = halyn_core::env_text("HALYN_KEYCHAIN_PROOF_ROOT");
  if (!root || root->empty()) return std::unexpected(std::string("HALYN_KEYCHAIN_PATH requires HALYN_KEYCHAIN_PROOF_ROOT"));
  if (!keychain.starts_with('/') || !root->starts_with('/')) {
    return std::unexpected(std::string("isolated Keychain path and proof root must be absolute"));
  }
  if (auto ok = check_owner_private(
          fs, *root, true, "Keychain proof root must be an owner-private, non-symlink directory owned by the current user");
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_owner_private(
          fs, keychain, false,
          "isolated Keychain must be an owner-private, non-symlink regular file owned by the current user");
      !ok) {
    return std::unexpected(ok.error());
  }
  std::error_code error;
  auto canonical_root = std::filesystem::canonical(*root, error);
  if (error) return std::unexpected(fmt::format("canonicalize {}: {}", *root, error.message()));
  auto canonical_keychain = std::filesystem::canonical(keychain, error);
  if (error) return std::unexpected(fmt::format("canonicalize {}: {}", keychain, error.message()));
  auto relative = canonical_keychain.lexically_relative(canonical_root);
  if (relative.empty() || relative == "." || *relative.begin() == "..") {
    return std::unexpected(std::string("isolated Keychain must be canonically contained by its proof root"));
  }
  return canonical_keychain.string();
}

SecretResult<Selection> prepare(halyn_core::FileSystem& fs, const std::vector<std::string>& args) {
  Selection selection;
  selection.write_needed = args.empty() || args.front() != "find-generic-password";
  auto path = halyn_core::env_text("HALYN_KEYCHAIN_PATH");
  if (!path || path->empty()) return selection;
  auto selected = select_keychain(fs, *path);
  if (!selected) return fail(SecretErrc::backend, fmt::format("select macOS keychain: {}", selected.error()));
  selection.keychain = std::move(*selected);
  return selection;
}

SecretResult<void> preflight(KeychainStatusProbe& probe, const Selection& selection) {
  if (selection.keychain && selection.keychain->find('\0') != std::string::npos) {
    return fail(SecretErrc::backend, "selected macOS keychain path contains a NUL byte");
  }
  auto bits = probe.status(selection.keychain);
  if (!bits) {
    if (bits.error().call == KeychainProbeFailure::Call::open) {
      return fail(SecretErrc::unavailable,
                  fmt::format("macOS keychain status probe could not open the selected keychain: code={}", bits.error().code));
    }
    return fail(SecretErrc::unavailable, fmt::format("macOS keychain status probe failed: code={}", bits.error().code));
  }
  if ((*bits & kKeychainUnlocked) == 0) return fail(SecretErrc::unavailable, kLockedText);
  std::uint32_t wanted = kKeychainReadable | (selection.write_needed ? kKeychainWritable : 0);
  if ((*bits & wanted) != wanted) {
    return fail(SecretErrc::unavailable, fmt::format("macOS keychain is not {} (no security helper was started)",
                                                     selection.write_needed ? "readable and writable" : "readable"));
  }
  return {};
}

std::string_view operation_of(const std::vector<std::string>& args) {
  return args.empty() ? std::string_view("security") : std::string_view(args.front());
}

#if defined(HALYN_CHECKING_BUILD)
// The probe of a checking build: the answer written in HALYN_TEST_KEYCHAIN_STATUS.
class ScriptedKeychainStatusProbe final : public KeychainStatusProbe {
 public:
  halyn_core::Result<std::uint32_t, KeychainProbeFailure> status(const std::optional<std::string>&) override {
    auto text = halyn_core::env_text("HALYN_TEST_KEYCHAIN_STATUS").value_or("7");
    KeychainProbeFailure failure;
    std::string_view number = text;
    if (number.starts_with("open:")) {
      failure.call = KeychainProbeFailure::Call::open;
      number.remove_prefix(5);
    } else if (number.starts_with("status:")) {
      number.remove_prefix(7);
    } else {
      std::uint32_t bits = 0;
      std::from_chars(number.data(), number.data() + number.size(), bits);
      return bits;
    }
    std::from_chars(number.data(), number.data() + number.size(), failure.code);
    return std::unexpected(failure);
  }
};
#endif

#if defined(__APPLE__)
// The three Security framework calls the probe makes, declared here rather
// than pulling in the framework's headers.
extern "C" {
using OSStatus = std::int32_t;
using SecKeychainRef = struct OpaqueSecKeychainRef*;
OSStatus SecKeychainOpen(const char* path, SecKeychainRef* keychain);
OSStatus SecKeychainGetStatus(SecKeychainRef keychain, std::uint32_t* status);
void CFRelease(const void* object);
}

class SecurityFrameworkProbe final : public KeychainStatusProbe {
 public:
  halyn_core::Result<std::uint32_t, KeychainProbeFailure> status(const std::optional<std::string>& keychain) override {
    SecKeychainRef ref = nullptr;
    if (keychain) {
      if (OSStatus code = SecKeychainOpen(keychain->c_str(), &ref); code != 0) {
        return std::unexpected(KeychainProbeFailure{KeychainProbeFailure::Call::open, code});
      }
    }
    std::uint32_t bits = 0;
    OSStatus code = SecKeychainGetStatus(ref, &bits);
    if (ref != nullptr) CFRelease(ref);
    if (code != 0) return std::unexpected(KeychainProbeFailure{KeychainProbeFailure::Call::status, code});
    return bits;
  }
};
#else
// Where there is no keychain the probe finds none usable.
class NoKeychainProbe final : public KeychainStatusProbe {
 public:
  halyn_core::Result<std::uint32_t, KeychainProbeFailure> status(const std::optional<std::string>&) override {
    return 0u;
  }
};
#endif

}  // namespace

KeychainStatusProbe& system_keychain_status_probe() {
#if defined(HALYN_CHECKING_BUILD)
  static ScriptedKeychainStatusProbe scripted;
  if (halyn_core::checking_tool_double("HALYN_TEST_SECURITY_TOOL")) return scripted;
#endif
#if defined(__APPLE__)
  static SecurityFrameworkProbe probe;
#else
  static NoKeychainProbe probe;
#endif
  return probe;
}

namespace detail {

std::optional<std::string> interactive_line(const std::vector<std::string>& elements, std::string_view& reason) {
  for (const auto& element : elements) {
    if (element.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
      reason = "contains a newline or NUL";
      return std::nullopt;
    }
  }
  reason = "exceeds the helper's 4096-byte interactive line";
  if (elements.size() > kMaxInteractiveElements) return std::nullopt;
  std::size_t length = 0;
  for (const auto& element : elements) {
    length += element.size() + 3;  // quotes and the following space or line feed
    for (char c : element) length += (c == '"' || c == '\\') ? 1 : 0;
  }
  if (length > kMaxInteractiveLine) return std::nullopt;
  std::string line;
  line.reserve(length);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) line += ' ';
    line += '"';
    for (char c : elements[i]) {
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  line += '\n';
  return line;
}

}  // namespace detail

SystemSecurityCli::SystemSecurityCli(SystemSecurityCliOptions options) : options_(std::move(options)) {
  if (options_.runner == nullptr) options_.runner = &halyn_core::default_process_runner();
  if (options_.file_system == nullptr) options_.file_system = &halyn_core::default_file_system();
  if (options_.probe == nullptr) options_.probe = &system_keychain_status_probe();
  if (options_.executor == nullptr) options_.executor = &SecurityCliExecutor::process_wide();
}

SecretResult<SecurityCliOutput> SystemSecurityCli::output(const std::vector<std::string>& args) {
  return run(args, nullptr);
}

SecretResult<SecurityCliOutput> SystemSecurityCli::output_with_secret(const std::vector<std::string>& args,
                                                                      const SecretText& secret) {
  return run(args, &secret);
}

SecretResult<SecurityCliOutput> SystemSecurityCli::run(const std::vector<std::string>& args, const SecretText* secret) {
  std::string_view operation = operation_of(args);
  HALYN_ASSIGN_OR_RETURN(Selection selection, prepare(*options_.file_system, args));
  HALYN_TRY(preflight(*options_.probe, selection));

  halyn_core::ProcessSpec spec;
  spec.argv.push_back(options_.program);
  if (secret != nullptr) {
    std::vector<std::string> elements = args;
    elements.push_back(secret->reveal());
    if (selection.keychain) elements.push_back(*selection.keychain);
    std::string_view reason;
    auto line = detail::interactive_line(elements, reason);
    for (auto& element : elements) halyn_core::wipe(element);
    if (!line) {
      return fail(SecretErrc::backend,
                  fmt::format("/usr/bin/security {}: refusing to pass the value as a command-line argument ({})",
                              operation, reason));
    }
    spec.argv.insert(spec.argv.end(), {"-q", "-i"});
    spec.input = SecretText(std::move(*line));
    halyn_core::wipe(*line);
  } else {
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    if (selection.keychain) spec.argv.push_back(*selection.keychain);
  }

  HALYN_ASSIGN_OR_RETURN(auto ran, options_.executor->run(*options_.runner, std::move(spec), operation));
  if (!ran) return fail(SecretErrc::backend, fmt::format("/usr/bin/security {} spawn: {}", operation, ran.error().message));
  SecurityCliOutput out;
  out.standard_output = std::move(ran->standard_output.bytes);
  out.standard_error = std::move(ran->standard_error.bytes);
  out.success = ran->status.success();
  if (ran->status.exited()) out.exit_code = ran->status.code;
  return out;
}

namespace {

std::vector<std::string> item_args(std::string_view command, const SecretRef& ref) {
  return {std::string(command), "-s", ref.service, "-a", ref.key};
}

}  // namespace

SecretResult<SecretStatus> KeychainSecretStore::status(const SecretRef& ref) {
  HALYN_ASSIGN_OR_RETURN(auto out, cli_->output(item_args("find-generic-password", ref)));
  if (out.success) return SecretStatus{ref.service, ref.key, true};
  if (out.exit_code == 44) return SecretStatus{ref.service, ref.key, false};
  return std::unexpected(detail::security_cli_backend_error("find-generic-password", out));
}

SecretResult<SecretText> KeychainSecretStore::get(const SecretRef& ref) {
  auto args = item_args("find-generic-password", ref);
  args.push_back("-g");
  HALYN_ASSIGN_OR_RETURN(auto out, cli_->output(args));
  if (!out.success) {
    if (out.exit_code == 44) return std::unexpected(SecretError::not_found(ref.service, ref.key));
    return std::unexpected(detail::security_cli_backend_error("find-generic-password", out));
  }
  auto value = detail::parse_password_output(out);
  halyn_core::wipe(out.standard_error);
  halyn_core::wipe(out.standard_output);
  return value;
}

SecretResult<void> KeychainSecretStore::put(const SecretRef& ref, const SecretText& value) {
  std::vector<std::string> args = {"add-generic-password", "-U", "-s", ref.service, "-a", ref.key, "-w"};
  HALYN_ASSIGN_OR_RETURN(auto out, cli_->output_with_secret(args, value));
  if (out.success) return {};
  return std::unexpected(detail::security_cli_backend_error("add-generic-password", out, &value));
}

SecretResult<void> KeychainSecretStore::remove(const SecretRef& ref) {
  HALYN_ASSIGN_OR_RETURN(auto out, cli_->output(item_args("delete-generic-password", ref)));
  if (out.success || out.exit_code == 44) return {};
  return std::unexpected(detail::security_cli_backend_error("delete-generic-password", out));
}

}  // namespace halyn_secrets
