#include "halyn/automation/automation_error.hpp"

#include <fmt/format.h>

#include "halyn/core/env.hpp"

namespace halyn_automation {

std::string exit_code_text(const std::optional<std::int32_t>& exit_code) {
  return exit_code ? fmt::format("Some({})", *exit_code) : std::string("None");
}

AutomationError AutomationError::subprocess_failed(AutomationOutput output) {
  AutomationError error(
      halyn_core::make_error(AutomationErrc::subprocess_failed, exit_code_text(output.exit_code), output.standard_error));
  error.output = std::move(output);
  return error;
}

AutomationError AutomationError::from_os_error(int code) {
  return AutomationError(halyn_core::make_error(AutomationErrc::io, halyn_core::os_error(code).message).keep_errno(code));
}

AutomationError AutomationError::from_fs_error(const halyn_core::FsError& error) {
  return AutomationError(halyn_core::make_error(AutomationErrc::io, error.message).keep_cause(error));
}

bool is_sandboxed() { return halyn_core::env_is_set("APP_SANDBOX_CONTAINER_ID"); }

}  // namespace halyn_automation
