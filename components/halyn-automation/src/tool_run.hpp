// The one run of a macOS tool shared by both runners: the program a build
// runs for the tool, and a child run through the process layer turned into
// an AutomationOutput or AutomationError.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/automation/automation_error.hpp"
#include "halyn/core/process.hpp"

namespace halyn_automation::detail {

enum class Tool { osascript, shortcuts };

// "osascript", "shortcuts": the name texts give the tool.
std::string_view tool_name(Tool tool);
// "/usr/bin/osascript", "/usr/bin/shortcuts": the command's first word.
std::string_view tool_path(Tool tool);

// A process spec of the tool's path and `arguments`; in a checking build the
// file executed is the double HALYN_TEST_<TOOL>_TOOL names, when set.
halyn_core::ProcessSpec tool_spec(Tool tool, std::vector<std::string> arguments);

// Runs `spec`. A time-out is subprocess_failed with `timeout_text` as its
// standard error, a start failure `spawn` "{tool}: {system text}", any other
// failure of the layer `io`.
boost::asio::awaitable<AutomationResult<AutomationOutput>> run_tool(Tool tool, halyn_core::ProcessSpec spec,
                                                                    std::string timeout_text);

}  // namespace halyn_automation::detail
