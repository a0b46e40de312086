// Any bytes as JSON Lines of events, such as a torn journal tail: the reader
// takes every line, counting those that are not events, and ends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halyn/eventlog/event_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  halyn_eventlog::EventLineReader reader(text);
  std::size_t lines = 0;
  while (reader.next()) ++lines;
  // Every event and every unreadable line is a line of its own.
  std::size_t newlines = 0;
  for (char c : text) newlines += c == '\n';
  if (lines + reader.parse_errors() > newlines + 1) __builtin_trap();
  return 0;
}
