#include "halyn/scheduler/os_schedule.hpp"

#include <algorithm>

#include "halyn/core/text.hpp"

namespace halyn_scheduler {

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string shell_quote(std::string_view text) {
  const bool bare = !text.empty() && std::ranges::all_of(text, [](char c) {
    return halyn_core::is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '_';
  });
  if (bare) return std::string(text);
  return "'" + halyn_core::replace_all(text, "'", "'\\''") + "'";
}

}  // namespace halyn_scheduler
