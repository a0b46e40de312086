#include "halyn/integrations/jxa.hpp"

#include <utility>

#include <fmt/format.h>

#include "halyn/core/process.hpp"
#include "halyn/core/text.hpp"
#include "halyn/integrations/platform.hpp"

namespace halyn_integrations::jxa {

namespace {

IntegrationError backend(std::string text) {
  return halyn_core::make_error(IntegrationErrc::backend, std::move(text));
}

IntegrationError layer_failure(const halyn_core::ProcessError& error, std::chrono::milliseconds timeout) {
  using halyn_core::ProcessErrc;
  const std::string text = halyn_core::start_failure_text(error, halyn_core::ErrnoWording::with_number);
  switch (error.kind) {
    case ProcessErrc::timed_out:
      return backend(fmt::format("osascript did not respond within {}s \u2014 the target app may not be running, or "
                                 "automation permission may not be granted (check `halyn permissions status "
                                 "automation`)",
                                 std::chrono::duration_cast<std::chrono::seconds>(timeout).count()))
          .keep_cause(error);
    case ProcessErrc::stdin_write: return backend("osascript stdin: " + text).keep_cause(error);
    case ProcessErrc::wait_failed: return backend("osascript wait: " + text).keep_cause(error);
    case ProcessErrc::output_read: return backend("osascript output: " + text).keep_cause(error);
    default: return backend("osascript: " + text).keep_cause(error);
  }
}

}  // namespace

IntegrationResult<std::string> run_raw(std::string_view script, std::vector<std::string> args,
                                       std::chrono::milliseconds timeout) {
  halyn_core::ProcessSpec spec;
  spec.argv = {std::string(platform::tool_path(platform::Tool::osascript)), "-l", "JavaScript", "-"};
  for (auto& arg : args) spec.argv.push_back(std::move(arg));
  spec.program = platform::tool_program(platform::Tool::osascript);
  spec.input = std::string(script);
  spec.timeout = timeout;
  auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  if (!ran) return std::unexpected(layer_failure(ran.error(), timeout));
  if (!ran->status.success()) {
    return std::unexpected(backend(
        "osascript failed: " +
        std::string(halyn_core::trim_whitespace(halyn_core::to_utf8_lossy(ran->standard_error.bytes)))));
  }
  return std::move(ran->standard_output.bytes);
}

}  // namespace halyn_integrations::jxa
