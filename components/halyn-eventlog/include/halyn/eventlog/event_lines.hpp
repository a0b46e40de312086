// Events read back from JSON Lines text, such as a tail of the event journal.
//
// Lines end at "\n"; a "\r" right before it belongs to the ending. A last
// line without an ending is still a line, and a trailing "\n" adds no empty
// one. A line that is empty once Unicode white space is trimmed from both
// ends is skipped and not counted. Every other line is read, untrimmed, as
// exactly one `Event` in its JSON form: JSON blanks may surround the object,
// nothing else may (a no-break space after it, a second object). A line that
// does not read is counted in `parse_errors()` and reading goes on, so a torn
// or foreign line never hides the events after it.
//
// Thread-safety: one reader per thread; the text must outlive the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "halyn/eventlog/event.hpp"

namespace halyn_eventlog {

class EventLineReader {
 public:
  explicit EventLineReader(std::string_view text) : rest_(text) {}

  // The next line's event, skipping blank and unreadable lines; none once
  // the text is used up.
  std::optional<Event> next();

  // Lines so far that were neither blank nor an event.
  std::uint64_t parse_errors() const { return parse_errors_; }

 private:
  std::string_view rest_;
  std::uint64_t parse_errors_ = 0;
};

}  // namespace halyn_eventlog
