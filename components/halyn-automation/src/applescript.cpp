#include "halyn/automation/applescript.hpp"

#include <utility>

#include "halyn/core/clock.hpp"
#include "tool_run.hpp"

namespace halyn_automation::applescript {

std::string_view language_name(ScriptLanguage language) {
  return language == ScriptLanguage::java_script ? "JavaScript" : "AppleScript";
}

boost::asio::awaitable<AutomationResult<AutomationOutput>> run_with_args(
    std::string source, ScriptLanguage language, std::vector<std::string> args,
    std::optional<std::chrono::nanoseconds> timeout) {
  if (source.empty()) co_return halyn_core::fail(AutomationErrc::invalid_input, kEmptyScriptText);
  if (is_sandboxed()) co_return halyn_core::fail(AutomationErrc::unsupported, kAppleScriptSandboxText);
  std::vector<std::string> arguments{"-l", std::string(language_name(language)), "-"};
  arguments.reserve(arguments.size() + args.size());
  for (auto& arg : args) arguments.push_back(std::move(arg));
  auto spec = detail::tool_spec(detail::Tool::osascript, std::move(arguments));
  spec.input = std::move(source);
  spec.timeout = timeout;
  std::string timeout_text = timeout ? "osascript timed out after " + halyn_core::duration_text(*timeout) : "";
  co_return co_await detail::run_tool(detail::Tool::osascript, std::move(spec), std::move(timeout_text));
}

}  // namespace halyn_automation::applescript
