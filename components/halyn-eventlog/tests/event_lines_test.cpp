#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/eventlog/event_lines.hpp"

namespace halyn_eventlog {
namespace {

namespace json = halyn_core::json;

struct LinesCase {
  const char* name;
  std::string text;
  std::vector<std::string> kinds;  // of the events read, in order
  std::uint64_t parse_errors;
};

const std::string kValid = R"({"kind":"run_started","timestamp":"2025-03-01T09:30:05Z"})";
const std::string kOther = R"({"kind":"run_completed","timestamp":"2025-03-01T09:30:06Z"})";

TEST(EventLineReader, Cases) {
  const LinesCase cases[] = {
      {"empty text", "", {}, 0},
      {"blank lines only", "\n  \n\t\r\n\n", {}, 0},
      {"crlf endings", kValid + "\r\n" + kOther + "\r\n", {"run_started", "run_completed"}, 0},
      {"last line without an ending", kValid + "\n" + kOther, {"run_started", "run_completed"}, 0},
      {"form feed line skipped", kValid + "\n\f\n" + kOther, {"run_started", "run_completed"}, 0},
      {"no-break space line skipped", "\u00a0\n" + kValid, {"run_started"}, 0},
      {"json blanks around the object", " \t" + kValid + " \r\n", {"run_started"}, 0},
      {"no-break space after the object", kValid + "\u00a0\n" + kOther, {"run_completed"}, 1},
      {"two objects on one line", kValid + kOther + "\n", {}, 1},
      {"garbage before a valid event", "not json\n" + kValid + "\n", {"run_started"}, 1},
      {"record that is not an event", "{\"data\":{}}\n[1]\n" + kOther, {"run_completed"}, 2},
  };
  for (const auto& c : cases) {
    EventLineReader reader(c.text);
    std::vector<std::string> kinds;
    while (auto event = reader.next()) kinds.emplace_back(json::enum_text(event->kind));
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(reader.parse_errors(), c.parse_errors) << c.name;
  }
}

}  // namespace
}  // namespace halyn_eventlog
