// The records of the calendar integration: what the EventKit helper prints
// (the listings, `EventMutationResult`), what Python asks for
// (`EventCreateInput`, `EventUpdateInput`) and what Python is given back.
//
// Helper replies are read with json::read<T>(whole output): a JSON object
// only, unknown keys dropped, nothing but white space after it. The inputs
// are read from an object or from an array of the field values in declared
// order, and go to the helper as json::write: compact, declared order, every
// key present, null when absent. Records go to Python as json::to_value:
// absent optionals as null, except `Attendee`'s optionals and
// `Event::status`, which are left out.
//
// Date-times are read from RFC 3339 text with an explicit offset into UTC
// and written in UTC with "Z" and a fraction only when there is one.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/record.hpp"
#include "halyn/integrations/availability.hpp"

namespace halyn_integrations::calendar {

struct Calendar {
  std::string id;
  std::string title;
  // The title of the account or source that holds it.
  std::optional<std::string> source;
  // "#" and six upper-case hexadecimal digits.
  std::optional<std::string> color;
  bool writable = false;  // required in a reply
};

struct Attendee {
  std::optional<std::string> name;
  // Bare, without "mailto:".
  std::optional<std::string> email;
  std::optional<std::string> status;
  std::optional<std::string> role;
  bool is_current_user = false;
};

struct Event {
  std::string id;
  std::string calendar_id;
  std::string title;
  halyn_core::DateTime start;
  halyn_core::DateTime end;
  bool all_day = false;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::vector<Attendee> attendees;
  std::optional<std::string> status;
};

struct CalendarListing : Availability {
  std::vector<Calendar> calendars;
};

struct EventListing : Availability {
  std::vector<Event> events;
};

// No availability members.
struct EventMutationResult {
  bool ok = false;
  // As stored after a create or update; none after a delete or a failure.
  std::optional<Event> event;
  // The helper's short text ("event_not_found"); none on success.
  std::optional<std::string> reason;
};

struct EventCreateInput {
  std::string calendar_id;
  std::string title;
  halyn_core::DateTime start;
  halyn_core::DateTime end;
  bool all_day = false;  // null is refused
  // Empty sets none, as does a url that is not valid.
  std::optional<std::string> notes;
  std::optional<std::string> location;
  std::optional<std::string> url;
};

// An absent member leaves the stored value unchanged; an empty text clears it.
struct EventUpdateInput {
  std::string event_id;
  std::optional<std::string> title;
  std::optional<halyn_core::DateTime> start;
  std::optional<halyn_core::DateTime> end;
  std::optional<bool> all_day;
  std::optional<std::string> notes;
  std::optional<std::string> location;
  std::optional<std::string> url;
};

const halyn_core::json::Record<Calendar>& json_record(std::type_identity<Calendar>);
const halyn_core::json::Record<Attendee>& json_record(std::type_identity<Attendee>);
const halyn_core::json::Record<Event>& json_record(std::type_identity<Event>);
const halyn_core::json::Record<CalendarListing>& json_record(std::type_identity<CalendarListing>);
const halyn_core::json::Record<EventListing>& json_record(std::type_identity<EventListing>);
const halyn_core::json::Record<EventMutationResult>& json_record(std::type_identity<EventMutationResult>);
const halyn_core::json::Record<EventCreateInput>& json_record(std::type_identity<EventCreateInput>);
const halyn_core::json::Record<EventUpdateInput>& json_record(std::type_identity<EventUpdateInput>);

}  // namespace halyn_integrations::calendar
