#include "halyn/ffi_common/time_window.hpp"

namespace halyn_ffi_common {
namespace {

// Both bounds by `read`, the start first.
template <class Window, class Read>
BridgeResult<Window> read_window(std::string_view start, std::string_view end, Read read) {
  auto first = read(start);
  if (!first) return halyn_core::fail(CallErrc::invalid_window_start, first.error().message);
  auto last = read(end);
  if (!last) return halyn_core::fail(CallErrc::invalid_window_end, last.error().message);
  return Window{*first, *last};
}

}  // namespace

BridgeResult<DateTimeWindow> read_date_time_window(std::string_view start, std::string_view end) {
  return read_window<DateTimeWindow>(start, end, halyn_core::DateTime::parse_rfc3339);
}

BridgeResult<DateWindow> read_date_window(std::string_view start, std::string_view end) {
  return read_window<DateWindow>(start, end, halyn_core::parse_calendar_date);
}

}  // namespace halyn_ffi_common
