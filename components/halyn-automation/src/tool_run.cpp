#include "tool_run.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/text.hpp"

namespace halyn_automation::detail {

namespace {

struct ToolRow {
  std::string_view name;
  std::string_view path;
  const char* variable;
};

constexpr ToolRow kTools[] = {
    {"osascript", "/usr/bin/osascript", "HALYN_TEST_OSASCRIPT_TOOL"},
    {"shortcuts", "/usr/bin/shortcuts", "HALYN_TEST_SHORTCUTS_TOOL"},
};

const ToolRow& row(Tool tool) { return kTools[static_cast<std::size_t>(tool)]; }

std::string decoded(const std::string& bytes) {
  std::string text = halyn_core::to_utf8_lossy(bytes);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

AutomationError layer_failure(Tool tool, const halyn_core::ProcessError& error, std::string timeout_text) {
  using halyn_core::ProcessErrc;
  const std::string reason = halyn_core::start_failure_text(error, halyn_core::ErrnoWording::with_number);
  switch (error.kind) {
    case ProcessErrc::timed_out: {
      AutomationError timed_out = AutomationError::subprocess_failed({"", std::move(timeout_text), std::nullopt});
      timed_out.keep_class(halyn_core::FailureClass::deadline_exceeded);
      return timed_out;
    }
    case ProcessErrc::invalid_spec:
    case ProcessErrc::program_not_runnable:
    case ProcessErrc::working_directory:
    case ProcessErrc::start_failed:
      return AutomationError(
          halyn_core::make_error(AutomationErrc::spawn, fmt::format("{}: {}", row(tool).name, reason))
              .keep_cause(error));
    default:
      return AutomationError(halyn_core::make_error(AutomationErrc::io, reason).keep_cause(error));
  }
}

}  // namespace

std::string_view tool_name(Tool tool) { return row(tool).name; }

std::string_view tool_path(Tool tool) { return row(tool).path; }

halyn_core::ProcessSpec tool_spec(Tool tool, std::vector<std::string> arguments) {
  halyn_core::ProcessSpec spec;
  spec.argv.reserve(arguments.size() + 1);
  spec.argv.emplace_back(row(tool).path);
  for (auto& argument : arguments) spec.argv.push_back(std::move(argument));
  spec.program = halyn_core::checking_tool_double(row(tool).variable).value_or(std::string(row(tool).path));
  return spec;
}

boost::asio::awaitable<AutomationResult<AutomationOutput>> run_tool(Tool tool, halyn_core::ProcessSpec spec,
                                                                    std::string timeout_text) {
  auto ran = co_await halyn_core::default_process_runner().run(std::move(spec));
  if (!ran) co_return std::unexpected(layer_failure(tool, ran.error(), std::move(timeout_text)));
  AutomationOutput output{decoded(ran->standard_output.bytes), decoded(ran->standard_error.bytes),
                          ran->status.exited() ? std::optional<std::int32_t>(ran->status.code) : std::nullopt};
  if (!ran->status.success()) co_return std::unexpected(AutomationError::subprocess_failed(std::move(output)));
  co_return output;
}

}  // namespace halyn_automation::detail
