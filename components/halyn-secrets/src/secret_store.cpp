#include "halyn/secrets/secret_store.hpp"

#include <fmt/format.h>

#include <cctype>
#include <utility>

#include "halyn/core/channel.hpp"
#include "halyn/core/text.hpp"
#include "halyn/core/thread.hpp"

namespace halyn_secrets {

using halyn_core::fail;
using halyn_core::SecretText;

namespace {

// Names in the store's texts are quoted byte by byte, NUL as "\u{0}".
std::string quote_escaped(std::string_view text) {
  return halyn_core::debug_quoted(text, {.nul_as_backslash_zero = false, .escape_invisible = false});
}

}  // namespace

SecretError SecretError::not_found(std::string service, std::string key) {
  SecretError error = halyn_core::make_error(SecretErrc::not_found, quote_escaped(service), quote_escaped(key));
  error.service = std::move(service);
  error.key = std::move(key);
  return error;
}

SecurityCliExecutor::SecurityCliExecutor(std::chrono::milliseconds wait)
    : wait_(wait), busy_(std::make_shared<std::atomic<bool>>(false)) {}

SecurityCliExecutor& SecurityCliExecutor::process_wide() {
  // Never destroyed: a helper that outlived its caller may still run at exit.
  static auto* executor = new SecurityCliExecutor(kHelperWait);
  return *executor;
}

SecretResult<halyn_core::ProcessResult> SecurityCliExecutor::run(halyn_core::ProcessRunner& runner,
                                                                 halyn_core::ProcessSpec spec,
                                                                 std::string_view operation) {
  bool expected = false;
  if (!busy_->compare_exchange_strong(expected, true)) {
    return fail(SecretErrc::unavailable,
                "macOS keychain helper is still pending; finish or dismiss its authorization prompt, then retry "
                "(no additional helper started)");
  }
  auto [sender, receiver] = halyn_core::make_channel<halyn_core::ProcessResult>();
  auto helper = halyn_core::spawn_named_thread(
      "halyn-keychain-helper", [busy = busy_, &runner, spec = std::move(spec), sender = std::move(sender)]() mutable {
        // A run that throws must not end the process from this thread: the
        // helper then goes without replying, and its caller hears so.
        std::optional<halyn_core::ProcessResult> result;
        try {
          result.emplace(runner.run_blocking(std::move(spec)));
        } catch (...) {
        }
        busy->store(false);
        if (result) sender.send(std::move(*result));
      });
  if (!helper) {
    busy_->store(false);
    return fail(SecretErrc::backend, fmt::format("/usr/bin/security {} spawn: {}", operation, helper.error().message));
  }
  helper->detach();
  auto deadline = std::chrono::steady_clock::now() + wait_;
  if (auto reply = receiver.receive_blocking(deadline)) return std::move(*reply);
  if (std::chrono::steady_clock::now() >= deadline) {
    return fail(SecretErrc::unavailable,
                "macOS keychain helper is still pending; finish or dismiss its authorization prompt, then retry "
                "(helper retained without termination)");
  }
  return fail(SecretErrc::unavailable, "macOS keychain helper worker disconnected; retry the credential operation");
}

Availability SecretStore::availability() {
  SecretRef probe("halyn-internal", "__availability_probe__");
  if (auto exists = status(probe); !exists) return {false, exists.error().display()};
  if (auto written = put(probe, SecretText("halyn-availability-probe")); !written) {
    return {false, written.error().display()};
  }
  return {true, std::nullopt};
}

namespace detail {

std::string redact(std::string text, const SecretText* secret) {
  if (secret == nullptr || secret->empty()) return text;
  const std::string& value = secret->reveal();
  for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + SecretText::kRedacted.size())) {
    text.replace(at, value.size(), SecretText::kRedacted);
  }
  return text;
}

SecretError security_cli_backend_error(std::string_view operation, const SecurityCliOutput& output,
                                       const SecretText* secret) {
  std::string lossy = halyn_core::to_utf8_lossy(output.standard_error);
  std::string detail = redact(std::string(halyn_core::trim_whitespace(lossy)), secret);
  halyn_core::wipe(lossy);
  int code = output.exit_code.value_or(-1);
  const std::string test = halyn_core::ascii_lower(detail);
  if (code == 51 || code == -25293) return halyn_core::make_error(SecretErrc::access_denied, detail);
  if (code == -128 || (code == 128 && test.find("cancel") != std::string::npos)) {
    return halyn_core::make_error(SecretErrc::user_cancelled, detail);
  }
  for (std::string_view phrase : {"authorization denied", "auth denied", "interaction is not allowed"}) {
    if (test.find(phrase) != std::string::npos) return halyn_core::make_error(SecretErrc::access_denied, detail);
  }
  return halyn_core::make_error(SecretErrc::backend,
                                fmt::format("/usr/bin/security {} failed: code={} {}", operation, code, detail));
}

SecretResult<std::string> decode_hex_password(std::string_view text) {
  std::size_t run = 0;
  while (run < text.size() && std::isxdigit(static_cast<unsigned char>(text[run]))) ++run;
  std::string_view digits = text.substr(0, run);
  if (digits.empty() || digits.size() % 2 != 0) {
    return fail(SecretErrc::backend,
                fmt::format("/usr/bin/security find-generic-password printed invalid password hex: {}", quote_escaped(digits)));
  }
  auto nibble = [](char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes += static_cast<char>(nibble(digits[i]) << 4 | nibble(digits[i + 1]));
  }
  return bytes;
}

namespace {

// The rest of the first line of `text` that starts with "password:".
std::optional<std::string_view> password_line(std::string_view text) {
  constexpr std::string_view kPrefix = "password:";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.starts_with(kPrefix)) return line.substr(kPrefix.size());
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

SecretResult<SecretText> parse_password_output(const SecurityCliOutput& output) {
  std::optional<std::string_view> rest;
  for (auto [name, stream] : {std::pair<std::string_view, const std::string*>{"stderr", &output.standard_error},
                              std::pair<std::string_view, const std::string*>{"stdout", &output.standard_output}}) {
    if (!halyn_core::is_utf8(*stream)) {
      return fail(SecretErrc::backend,
                  fmt::format("/usr/bin/security find-generic-password {} was not valid utf-8: invalid byte sequence",
                              name));
    }
    if ((rest = password_line(*stream))) break;
  }
  if (!rest) return fail(SecretErrc::backend, "/usr/bin/security find-generic-password -g did not print a password line");
  std::string_view value = *rest;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\r')) value.remove_prefix(1);
  if (value.empty()) return SecretText();
  if (value.starts_with("0x")) {
    HALYN_ASSIGN_OR_RETURN(std::string bytes, decode_hex_password(value.substr(2)));
    SecretText secret(std::move(bytes));
    if (!halyn_core::is_utf8(secret.reveal())) {
      return fail(SecretErrc::backend,
                  "/usr/bin/security find-generic-password password was not valid utf-8: invalid byte sequence");
    }
    return secret;
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return SecretText(std::string(value.substr(1, value.size() - 2)));
  }
  return fail(SecretErrc::backend, "/usr/bin/security find-generic-password printed an unrecognized password line");
}

}  // namespace detail

}  // namespace halyn_secrets
