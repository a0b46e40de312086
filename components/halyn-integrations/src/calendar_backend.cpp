#include "halyn/integrations/calendar/backend.hpp"

#include <utility>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"

namespace halyn_integrations::calendar::backend {

namespace {

constexpr std::string_view kLogTarget = "halyn_integrations::calendar::backend";

struct AuthStatus {
  std::string status;
};

const auto& json_record(std::type_identity<AuthStatus>) {
  using namespace halyn_core::json;
  static const Record<AuthStatus> r("AuthStatus", {field("status", &AuthStatus::status)});
  return r;
}

}  // namespace

IntegrationResult<std::filesystem::path> ensure_helper() { return helpers::ensure_helper(helpers::eventkit_helper()); }

IntegrationResult<void> sign_helper(const std::filesystem::path& app, const std::filesystem::path& entitlements) {
  return helpers::sign_helper(helpers::eventkit_helper(), app, entitlements);
}

IntegrationResult<CalendarListing> list_calendars() { return run_swift<CalendarListing>({"calendars"}); }

IntegrationResult<EventListing> list_events(const halyn_core::DateTime& start, const halyn_core::DateTime& end,
                                            std::vector<std::string> calendar_ids) {
  std::vector<std::string> args{"events", start.to_string_with_offset(), end.to_string_with_offset()};
  for (auto& id : calendar_ids) args.push_back(std::move(id));
  return run_swift<EventListing>(std::move(args));
}

IntegrationResult<EventMutationResult> create_event(const EventCreateInput& input) {
  // The writer has no failure of its own; "encode create input: {}" would
  // carry one.
  return run_swift<EventMutationResult>({"create", halyn_core::json::write(input)});
}

IntegrationResult<EventMutationResult> update_event(const EventUpdateInput& input) {
  return run_swift<EventMutationResult>({"update", halyn_core::json::write(input)});
}

std::string authorization_status() {
  auto answer = run_swift<AuthStatus>({"auth-status"});
  if (answer) return std::move(answer->status);
  halyn_core::log::debug(kLogTarget, "calendar auth-status helper failed; reporting unknown",
                         {{"error", answer.error().message}});
  return "unknown";
}

}  // namespace halyn_integrations::calendar::backend

namespace halyn_integrations::calendar {

IntegrationResult<CalendarListing> list_calendars() { return backend::list_calendars(); }

IntegrationResult<EventListing> list_events(const halyn_core::DateTime& start, const halyn_core::DateTime& end,
                                            std::vector<std::string> calendar_ids) {
  return backend::list_events(start, end, std::move(calendar_ids));
}

IntegrationResult<EventMutationResult> create_event(const EventCreateInput& input) {
  return backend::create_event(input);
}

IntegrationResult<EventMutationResult> update_event(const EventUpdateInput& input) {
  return backend::update_event(input);
}

IntegrationResult<EventMutationResult> delete_event(std::string_view event_id) {
  return backend::run_swift<EventMutationResult>({"delete", std::string(event_id)});
}

std::string authorization_status() { return backend::authorization_status(); }

}  // namespace halyn_integrations::calendar
