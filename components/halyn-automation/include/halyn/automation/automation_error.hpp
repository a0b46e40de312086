// What an automation run answers: the captured output of a child that
// succeeded, or the failure of the run.
//
// Both outputs are the child's bytes decoded as UTF-8 (invalid sequences
// become U+FFFD) with every trailing line feed removed; spaces and carriage
// returns stay. A child that ended with a non-zero status or by a signal is a
// `subprocess_failed` error carrying both outputs and the exit code beside its
// text, so a caller can still read what the child printed; the text shows only
// the code and standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/fs.hpp"

namespace halyn_automation {

enum class AutomationErrc { unsupported, subprocess_failed, spawn, invalid_input, io };

constexpr std::string_view error_format(AutomationErrc e) {
  switch (e) {
    case AutomationErrc::unsupported: return "automation backend not supported on this platform: {}";
    // The exit code as "Some(1)", or "None", then standard error.
    case AutomationErrc::subprocess_failed: return "subprocess failed (exit {}): {}";
    case AutomationErrc::spawn: return "could not spawn subprocess: {}";
    case AutomationErrc::invalid_input: return "invalid input: {}";
    case AutomationErrc::io: return "i/o error: {}";
  }
  return "";
}

// A run that passed its time-out is `subprocess_failed` with the class
// deadline_exceeded kept.
constexpr halyn_core::FailureClass failure_class(AutomationErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case AutomationErrc::unsupported: return FailureClass::unavailable;
    case AutomationErrc::subprocess_failed: return FailureClass::internal;
    case AutomationErrc::spawn: return FailureClass::unavailable;
    case AutomationErrc::invalid_input: return FailureClass::invalid_input;
    case AutomationErrc::io: return FailureClass::internal;
  }
  return FailureClass::internal;
}

// The captured result of one child process.
struct AutomationOutput {
  std::string standard_output;
  std::string standard_error;
  // None when a signal ended the child or it never finished.
  std::optional<std::int32_t> exit_code;
  friend bool operator==(const AutomationOutput&, const AutomationOutput&) = default;
};

// Fixed texts of the runners.
inline constexpr std::string_view kEmptyScriptText = "script source is empty";
inline constexpr std::string_view kEmptyShortcutText = "shortcut name/identifier is empty";
inline constexpr std::string_view kAppleScriptSandboxText =
    "process is running inside the macOS App Sandbox; AppleScript automation is denied by TCC and would fail "
    "silently. Disable the sandbox or call this from a non-sandboxed host.";
inline constexpr std::string_view kShortcutsSandboxText =
    "process is running inside the macOS App Sandbox; `shortcuts(1)` invocation is denied by TCC and would fail "
    "silently. Disable the sandbox or call this from a non-sandboxed host.";
inline constexpr std::string_view kPowerShellText = "powershell.exe is only available on Windows";

struct AutomationError : halyn_core::Error<AutomationErrc> {
  using Kind = AutomationErrc;

  // subprocess_failed: what the child printed and how it ended.
  AutomationOutput output;

  AutomationError() = default;
  AutomationError(halyn_core::Error<AutomationErrc> error) : halyn_core::Error<AutomationErrc>(std::move(error)) {}

  // "subprocess failed (exit Some(1)): {standard error}".
  static AutomationError subprocess_failed(AutomationOutput output);
  // `io` with the display text of the operating-system error `code`.
  static AutomationError from_os_error(int code);
  // `io` with the file layer's text, its class and errno kept.
  static AutomationError from_fs_error(const halyn_core::FsError& error);

  friend bool operator==(const AutomationError&, const AutomationError&) = default;
};

template <class T>
using AutomationResult = halyn_core::Result<T, AutomationError>;

// "Some(1)" or "None", as the subprocess_failed text writes an exit code.
std::string exit_code_text(const std::optional<std::int32_t>& exit_code);

// True when APP_SANDBOX_CONTAINER_ID is set, whatever its value (the empty
// one too): macOS sets it in the App Sandbox, where Apple Events and
// shortcuts(1) are denied without a word, so every run is refused there.
bool is_sandboxed();

}  // namespace halyn_automation
