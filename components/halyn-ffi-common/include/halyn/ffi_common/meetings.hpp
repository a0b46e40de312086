// The meeting methods: capture on the daemon, and the meetings it stored.
//
// Each method is one request whose whole result it answers. While a capture
// runs the daemon reports its progress as "voice.event" notifications, which
// reach the voice-event handler registered with the module, never these
// methods. "meeting.stop" may summarise before it answers, under the default
// read time-out all the same.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::meetings {

namespace detail {
inline constexpr RowParam kRoot = {
    .name = "root_override", .presence = Presence::when_given, .member = "root"};
inline constexpr RowParam kStop[] = {{.name = "meeting_id"},
                                     {.name = "summarize", .kind = MemberKind::boolean, .shown_default = "True"}};
inline constexpr RowParam kList[] = {kRoot};
inline constexpr RowParam kGet[] = {{.name = "meeting_id"}, kRoot};
}  // namespace detail

inline constexpr MethodRow kMethods[] = {
    {.name = "start_meeting",
     .method = "meeting.start",
     .request_error = CallErrc::invalid_meeting_start_json,
     .description = "Start a meeting capture with the daemon's start request (JSON text, sent unchanged); "
                    "returns the daemon's answer, with the meeting id, as JSON text."},
    {.name = "stop_meeting",
     .method = "meeting.stop",
     .form = ParamsForm::members,
     .members = detail::kStop,
     .description = "Stop a meeting capture; with summarize the daemon first writes a summary with its inference "
                    "engine. Returns the daemon's answer as JSON text."},
    {.name = "list_meetings",
     .method = "meeting.list",
     .form = ParamsForm::members,
     .members = detail::kList,
     .description = "The stored meetings as JSON text, under root_override when given, else under the daemon's "
                    "own meetings directory."},
    {.name = "get_meeting",
     .method = "meeting.get",
     .form = ParamsForm::members,
     .members = detail::kGet,
     .description = "One stored meeting as JSON text, looked up under root_override when given."},
};

}  // namespace halyn_ffi_common::meetings
