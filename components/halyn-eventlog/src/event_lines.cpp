#include "halyn/eventlog/event_lines.hpp"

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"

namespace halyn_eventlog {

namespace {

// Cuts the first line off `rest`, without its ending ("\n" or "\r\n"; a
// last line has none).
std::string_view take_line(std::string_view& rest) {
  auto end = rest.find('\n');
  if (end == std::string_view::npos) {
    std::string_view line = rest;
    rest = {};
    return line;
  }
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<Event> EventLineReader::next() {
  while (!rest_.empty()) {
    std::string_view line = take_line(rest_);
    if (halyn_core::trim_whitespace(line).empty()) continue;
    auto event = halyn_core::json::read<Event>(line);
    if (event) return std::move(*event);
    ++parse_errors_;
  }
  return std::nullopt;
}

}  // namespace halyn_eventlog
