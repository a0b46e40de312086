#include "halyn/ffi_common/automation.hpp"

#include <chrono>
#include <utility>

#include "halyn/automation/applescript.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/ffi_common/args_json.hpp"

namespace halyn_ffi_common::automation {

namespace {

namespace shortcuts = halyn_automation::shortcuts;
using halyn_automation::AutomationOutput;
using halyn_automation::applescript::ScriptLanguage;

std::optional<std::chrono::nanoseconds> timeout_of(const std::optional<std::uint64_t>& timeout_ms) {
  if (!timeout_ms) return std::nullopt;
  return halyn_core::milliseconds_wait(*timeout_ms);
}

BridgeResult<std::string> output_json(AutomationOutput output) {
  HALYN_ASSIGN_OR_RETURN(
      std::string text,
      write_result(AutomationOutputJson{std::move(output.standard_output), std::move(output.standard_error),
                                        output.exit_code}));
  return text;
}

}  // namespace

ShortcutJson shortcut_json(const shortcuts::Shortcut& shortcut) {
  return {shortcut.name, shortcut.identifier, shortcut.tool_slug(), shortcut.tool_description(),
          shortcut.parameters_schema()};
}

BridgeOutcome<std::string> run_applescript(std::string args_json) {
  HALYN_CO_ASSIGN_OR_RETURN(RunAppleScriptArgs args, read_args<RunAppleScriptArgs>(args_json));
  const bool javascript = args.language && (*args.language == "jxa" || *args.language == "javascript");
  HALYN_CO_ASSIGN_OR_RETURN(
      AutomationOutput output,
      co_await halyn_automation::applescript::run_with_args(
          std::move(args.script), javascript ? ScriptLanguage::java_script : ScriptLanguage::apple_script,
          std::move(args.args), timeout_of(args.timeout_ms)));
  co_return output_json(std::move(output));
}

BridgeOutcome<std::string> run_shortcut(std::string args_json) {
  HALYN_CO_ASSIGN_OR_RETURN(RunShortcutArgs args, read_args<RunShortcutArgs>(args_json));
  HALYN_CO_ASSIGN_OR_RETURN(AutomationOutput output,
                            co_await shortcuts::run(std::move(args.name_or_id), std::move(args.input),
                                                    std::move(args.output_type), timeout_of(args.timeout_ms)));
  co_return output_json(std::move(output));
}

BridgeOutcome<std::string> list_shortcuts(std::string args_json) {
  HALYN_CO_ASSIGN_OR_RETURN(ListShortcutsArgs args, read_args<ListShortcutsArgs>(args_json));
  std::vector<std::string> arguments{"list"};
  if (args.folder) {
    arguments.emplace_back("--folder-name");
    arguments.push_back(std::move(*args.folder));
  }
  if (args.with_identifiers) arguments.emplace_back("--show-identifiers");
  HALYN_CO_ASSIGN_OR_RETURN(AutomationOutput output,
                            co_await shortcuts::run_capture(shortcuts::command(std::move(arguments))));
  std::vector<ShortcutJson> listed;
  for (const auto& shortcut : shortcuts::parse_listing(output.standard_output, args.with_identifiers)) {
    listed.push_back(shortcut_json(shortcut));
  }
  HALYN_CO_ASSIGN_OR_RETURN(std::string text, write_result(listed));
  co_return text;
}

BridgeOutcome<std::string> run_powershell(std::string args_json) {
  HALYN_CO_TRY(read_args<RunPowerShellArgs>(args_json));
  co_return std::unexpected(BridgeError(
      halyn_core::make_error(halyn_automation::AutomationErrc::unsupported, halyn_automation::kPowerShellText)));
}

}  // namespace halyn_ffi_common::automation
