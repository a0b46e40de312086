#include "launch_support.hpp"

#include <cstring>

#include "halyn/core/text.hpp"

namespace halyn_external_agents::launch_support {

std::string fs_text(const halyn_core::FsError& error) {
  if (error.os_code != 0) return std::strerror(error.os_code);
  return error.message;
}

std::string mcp_server_url(std::string_view endpoint) {
  std::string url(endpoint);
  url += endpoint.find('?') == std::string_view::npos ? '?' : '&';
  url += "halyn-mcp-mode=batch";
  return url;
}

std::string path_text(const std::filesystem::path& path) { return halyn_core::to_utf8_lossy(path.native()); }

}  // namespace halyn_external_agents::launch_support
