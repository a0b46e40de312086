#include "halyn/integrations/platform.hpp"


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
  return halyn_core::checking_tool_double(row(tool).variable).value_or(std::string(row(tool).path));
}

}  // namespace halyn_integrations::platform
