// Calendar through the EventKit helper (helpers.hpp): the calendars, the
// events of a window, creating, updating and deleting events, and the
// calendar permission's status.
//
// Each operation runs the helper once with its arguments and answers the
// reply unchanged (no sorting, filtering or limit); a refused permission or
// a bad input is an answer ("available" false, "ok" false with the helper's
// reason), not an error. Building or running the helper fails with the
// texts of helpers.hpp.
//
// Thread-safety: any thread; calls share nothing but the helper's cache.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/integrations/calendar/records.hpp"
#include "halyn/integrations/helpers.hpp"
#include "halyn/integrations/integration_error.hpp"

namespace halyn_integrations::calendar::backend {

IntegrationResult<std::filesystem::path> ensure_helper();
IntegrationResult<void> sign_helper(const std::filesystem::path& app, const std::filesystem::path& entitlements);

// The EventKit helper run with `args`, its reply read as T.
template <class T>
IntegrationResult<T> run_swift(std::vector<std::string> args) {
  return helpers::run_reply<T>(helpers::eventkit_helper(), std::move(args));
}

IntegrationResult<CalendarListing> list_calendars();
IntegrationResult<EventListing> list_events(const halyn_core::DateTime& start, const halyn_core::DateTime& end,
                                            std::vector<std::string> calendar_ids);
IntegrationResult<EventMutationResult> create_event(const EventCreateInput& input);
IntegrationResult<EventMutationResult> update_event(const EventUpdateInput& input);
std::string authorization_status();

}  // namespace halyn_integrations::calendar::backend

namespace halyn_integrations::calendar {

// "calendars".
IntegrationResult<CalendarListing> list_calendars();
// "events", the window's ends as RFC 3339 with "+00:00", then each id.
IntegrationResult<EventListing> list_events(const halyn_core::DateTime& start, const halyn_core::DateTime& end,
                                            std::vector<std::string> calendar_ids);
// "create" and the input as compact JSON, every key present.
IntegrationResult<EventMutationResult> create_event(const EventCreateInput& input);
// "update" and the input as compact JSON, every key present.
IntegrationResult<EventMutationResult> update_event(const EventUpdateInput& input);
// "delete" and the id unchanged.
IntegrationResult<EventMutationResult> delete_event(std::string_view event_id);
// The helper's "auth-status" answer ("granted", "write_only", "denied",
// "restricted", "not_determined", "unknown"); never fails: any failure is
// "unknown", logged at debug level.
std::string authorization_status();

}  // namespace halyn_integrations::calendar
