// Hand-written JSON Lines rows for the tests of the harness analyses.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace halyn_eventlog::fixtures {

// One row ending in "\n": an event of `kind` with the data object `data`;
// `ids` (such as R"("action_id":"a1",)") goes in before the data.
inline std::string event_line(std::string_view kind, std::string_view data = "{}", std::string_view ids = "") {
  return fmt::format(R"({{"kind":"{}",{}"data":{},"timestamp":"2025-03-01T09:30:05Z"}})", kind, ids, data) + "\n";
}

}  // namespace halyn_eventlog::fixtures
