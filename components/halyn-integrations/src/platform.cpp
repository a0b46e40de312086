#include "halyn/integrations/platform.hpp"

#include <fmt/format.h>

#include "halyn/accounts/swift_environment.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/fs.hpp"

namespace halyn_integrations::platform {

namespace {

struct ToolRow {
  std::string_view name;
  std::string_view path;
  const char* variable;
};

constexpr ToolRow kTools[] = {
    {"osascript", "/usr/bin/osascript", "HALYN_TEST_OSASCRIPT_TOOL"},
    {"sqlite3", "/usr/bin/sqlite3", "HALYN_TEST_SQLITE3_TOOL"},
    {"plutil", "/usr/bin/plutil", "HALYN_TEST_PLUTIL_TOOL"},
    {"swiftc", "/usr/bin/swiftc", "HALYN_TEST_SWIFTC_TOOL"},
    {"codesign", "/usr/bin/codesign", "HALYN_TEST_CODESIGN_TOOL"},
    {"swift", "/usr/bin/swift", "HALYN_TEST_SWIFT_TOOL"},
};

const ToolRow& row(Tool tool) { return kTools[static_cast<std::size_t>(tool)]; }

}  // namespace

std::string_view tool_name(Tool tool) { return row(tool).name; }

std::string_view tool_path(Tool tool) { return row(tool).path; }

std::string_view test_tool_variable(Tool tool) { return row(tool).variable; }

std::string tool_program(Tool tool) {
#if defined(HALYN_CHECKING_BUILD)
  if (auto chosen = halyn_core::env_value(row(tool).variable); chosen && !chosen->empty()) return *chosen;
#endif
  return std::string(row(tool).path);
}

std::chrono::milliseconds child_deadline(std::chrono::milliseconds nominal) {
  return halyn_accounts::swift::child_deadline(nominal);
}

std::string exit_status_text(const halyn_core::ExitStatus& status) {
  if (status.exited()) return fmt::format("exit status: {}", status.code);
  std::string_view name = halyn_core::signal_name(status.signal);
  if (name.empty()) return fmt::format("signal: {}", status.signal);
  return fmt::format("signal: {} ({})", status.signal, name);
}

std::string start_failure_text(const halyn_core::ProcessError& error) {
  if (error.os_errno() != 0) return halyn_core::os_error(error.os_errno()).message;
  return error.message;
}

}  // namespace halyn_integrations::platform
