// What the stream-reading launches share beyond the runner's own helpers:
// the text of a file-layer failure, a path's text and the URL of this
// system's MCP server in batch mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/external_agents/runner.hpp"

namespace halyn_external_agents::launch_support {

// Random letters and digits in the name of a launch's temporary file or
// directory.
inline constexpr std::size_t kRandomNameChars = 6;

// The endpoint with "halyn-mcp-mode=batch" added to its query.
std::string mcp_server_url(std::string_view endpoint);

// Whole milliseconds from `since` to now, never below zero.
std::uint64_t elapsed_ms(halyn_core::MonotonicClock& clock, halyn_core::MonotonicClock::time_point since);

// A one-shot run's failure: `spawn` when the tool did not start, else `io`
// ("wait: {}").
InvokeError one_shot_failure(const halyn_core::ProcessError& error);

// The path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace halyn_external_agents::launch_support
