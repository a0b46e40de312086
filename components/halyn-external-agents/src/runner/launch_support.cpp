#include "launch_support.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "halyn/core/text.hpp"

namespace halyn_external_agents::launch_support {

std::string mcp_server_url(std::string_view endpoint) {
  std::string url(endpoint);
  url += endpoint.find('?') == std::string_view::npos ? '?' : '&';
  url += "halyn-mcp-mode=batch";
  return url;
}

std::uint64_t elapsed_ms(halyn_core::MonotonicClock& clock, halyn_core::MonotonicClock::time_point since) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count()));
}

InvokeError one_shot_failure(const halyn_core::ProcessError& error) {
  if (halyn_core::is_start_failure(error.kind)) {
    return halyn_core::make_error(InvokeErrc::spawn, halyn_core::start_failure_text(error));
  }
  return halyn_core::make_error(InvokeErrc::io, fmt::format(invoke_text::kWait, halyn_core::start_failure_text(error)));
}

std::string path_text(const std::filesystem::path& path) { return halyn_core::to_utf8_lossy(path.native()); }

}  // namespace halyn_external_agents::launch_support
