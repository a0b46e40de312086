// The self-healing methods: the daemon's repair loop ("heal.*") and its
// watch-only failure detector ("selfheal.*").
//
// Both run inside the daemon; each method is one request whose whole result
// it answers. A sweep, a fix round or a detection tick may start long work
// there: the call waits under the default read time-out only, and nothing is
// sent to stop the work when it gives up.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::selfheal {

namespace detail {
inline constexpr RowParam kDedupKey[] = {{.name = "dedup_key"}};
}  // namespace detail

inline constexpr MethodRow kMethods[] = {
    {.name = "heal_status",
     .method = "heal.status",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "The repair loop's status as JSON text: whether it is enabled (and why not), its cadence, the "
                    "configured and rejected targets, the review panel and the engine."},
    {.name = "heal_run",
     .method = "heal.run",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "Run one repair sweep: at most one item per configured target. It may run a coding-agent "
                    "session that opens a pull request, never merges, and stands down while another sweep runs. "
                    "Returns the sweep as JSON text. A call that gives up after the read "
                    "time-out leaves the work running in the daemon."},
    {.name = "selfheal_status",
     .method = "selfheal.status",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "The failure detector's status as JSON text: cadence, auto-fix settings and limits, the last "
                    "tick, the source route, the detectors, the active counts and the filing mode."},
    {.name = "selfheal_detections",
     .method = "selfheal.detections",
     .request_param = "query_json",
     .optional = true,
     .request_error = CallErrc::invalid_selfheal_query_json,
     .description = "The active detections as JSON text. query_json, any JSON value, holds the daemon's filters "
                    "and offset/limit paging; without it the query is {}."},
    {.name = "selfheal_dismiss",
     .method = "selfheal.dismiss",
     .form = ParamsForm::members,
     .members = detail::kDedupKey,
     .description = "Dismiss one detection by its dedup key: the daemon appends a dismissal marker and keeps the "
                    "history. Returns the acknowledgement as JSON text."},
    {.name = "selfheal_fix",
     .method = "selfheal.fix",
     .form = ParamsForm::members,
     .members = detail::kDedupKey,
     .description = "Run one bounded coding-agent fix round for an eligible recurring tool failure, by its dedup "
                    "key. Returns the attempt as JSON text. A call that gives up after the read "
                    "time-out leaves the work running in the daemon."},
    {.name = "selfheal_run",
     .method = "selfheal.run",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "Run one detection tick (never two at once), followed by the auto-fix hook. Returns the tick "
                    "as JSON text. A call that gives up after the read time-out leaves the work running in the "
                    "daemon."},
};

}  // namespace halyn_ffi_common::selfheal
