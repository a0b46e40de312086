// The automation bridges behind run_applescript, run_shortcut,
// list_shortcuts and run_powershell: one JSON argument record in, the run's
// output (or the Shortcuts listing) out as compact JSON.
//
// Each reads its record after the interpreter lock is released (see
// args_json.hpp for the texts of a record that does not read), then runs the
// halyn_automation runner; a runner's failure is a RuntimeError with its
// display text unchanged. A child that exits non-zero is such a failure, so
// a result's "exit_code" is always 0.
//
// Nothing is kept between calls; concurrent calls run their own children.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/automation/shortcuts.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ffi_common/automation_bridge_error.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common::automation {

struct RunAppleScriptArgs {
  std::string script;
  // "jxa" or "javascript" exactly select JavaScript; anything else, or none,
  // AppleScript.
  std::optional<std::string> language;
  std::vector<std::string> args;
  std::optional<std::uint64_t> timeout_ms;
};

struct RunPowerShellArgs {
  std::string script;
  std::optional<std::uint64_t> timeout_ms;
};

struct ListShortcutsArgs {
  std::optional<std::string> folder;
  bool with_identifiers = false;
};

struct RunShortcutArgs {
  std::string name_or_id;
  std::optional<std::string> input;
  std::optional<std::string> output_type;
  std::optional<std::uint64_t> timeout_ms;
};

// The written form of an AutomationOutput: "stdout", "stderr", "exit_code"
// (null when none).
struct AutomationOutputJson {
  std::string standard_output;
  std::string standard_error;
  std::optional<std::int32_t> exit_code;
};

// One Shortcut of a listing with its tool form.
struct ShortcutJson {
  std::string name;
  std::optional<std::string> identifier;
  std::string tool_slug;
  std::string tool_description;
  halyn_core::json::Json parameters_schema;
};

inline const auto& json_record(std::type_identity<RunAppleScriptArgs>) {
  using namespace halyn_core::json;
  static const Record<RunAppleScriptArgs> r("RunAppleScriptArgs", {
      field("script", &RunAppleScriptArgs::script),
      field("language", &RunAppleScriptArgs::language),
      field("args", &RunAppleScriptArgs::args).or_default(),
      field("timeout_ms", &RunAppleScriptArgs::timeout_ms),
  });
  return r;
}

inline const auto& json_record(std::type_identity<RunPowerShellArgs>) {
  using namespace halyn_core::json;
  static const Record<RunPowerShellArgs> r("RunPowerShellArgs", {
      field("script", &RunPowerShellArgs::script),
      field("timeout_ms", &RunPowerShellArgs::timeout_ms),
  });
  return r;
}

inline const auto& json_record(std::type_identity<ListShortcutsArgs>) {
  using namespace halyn_core::json;
  static const Record<ListShortcutsArgs> r("ListShortcutsArgs", {
      field("folder", &ListShortcutsArgs::folder),
      field("with_identifiers", &ListShortcutsArgs::with_identifiers).or_default(),
  });
  return r;
}

inline const auto& json_record(std::type_identity<RunShortcutArgs>) {
  using namespace halyn_core::json;
  static const Record<RunShortcutArgs> r("RunShortcutArgs", {
      field("name_or_id", &RunShortcutArgs::name_or_id),
      field("input", &RunShortcutArgs::input),
      field("output_type", &RunShortcutArgs::output_type),
      field("timeout_ms", &RunShortcutArgs::timeout_ms),
  });
  return r;
}

inline const auto& json_record(std::type_identity<AutomationOutputJson>) {
  using namespace halyn_core::json;
  static const Record<AutomationOutputJson> r("AutomationOutputJson", {
      field("stdout", &AutomationOutputJson::standard_output),
      field("stderr", &AutomationOutputJson::standard_error),
      field("exit_code", &AutomationOutputJson::exit_code).null_when_none(),
  });
  return r;
}

inline const auto& json_record(std::type_identity<ShortcutJson>) {
  using namespace halyn_core::json;
  static const Record<ShortcutJson> r("ShortcutJson", {
      field("name", &ShortcutJson::name),
      field("identifier", &ShortcutJson::identifier).null_when_none(),
      field("tool_slug", &ShortcutJson::tool_slug),
      field("tool_description", &ShortcutJson::tool_description),
      field("parameters_schema", &ShortcutJson::parameters_schema),
  });
  return r;
}

// A listed Shortcut in its written form.
ShortcutJson shortcut_json(const halyn_automation::shortcuts::Shortcut& shortcut);

// One AutomationOutputJson.
BridgeOutcome<std::string> run_applescript(std::string args_json);
// One AutomationOutputJson.
BridgeOutcome<std::string> run_shortcut(std::string args_json);
// The ShortcutJson array, in the tool's order ("[]" for none). Runs "list",
// "--folder-name" with the folder when given (an empty one too) and
// "--show-identifiers" when asked, without a time limit.
BridgeOutcome<std::string> list_shortcuts(std::string args_json);
// Always fails once its record reads: "automation backend not supported on
// this platform: powershell.exe is only available on Windows".
BridgeOutcome<std::string> run_powershell(std::string args_json);

}  // namespace halyn_ffi_common::automation
