#include "halyn/integrations/calendar/records.hpp"

namespace halyn_integrations::calendar {

using halyn_core::json::field;
using halyn_core::json::Record;

const Record<Calendar>& json_record(std::type_identity<Calendar>) {
  static const Record<Calendar> record("Calendar", {
      field("id", &Calendar::id),
      field("title", &Calendar::title),
      field("source", &Calendar::source).null_when_none(),
      field("color", &Calendar::color).null_when_none(),
      field("writable", &Calendar::writable),
  });
  return record;
}

const Record<Attendee>& json_record(std::type_identity<Attendee>) {
  static const Record<Attendee> record("Attendee", {
      field("name", &Attendee::name),
      field("email", &Attendee::email),
      field("status", &Attendee::status),
      field("role", &Attendee::role),
      field("is_current_user", &Attendee::is_current_user).or_default(),
  });
  return record;
}

const Record<Event>& json_record(std::type_identity<Event>) {
  static const Record<Event> record("Event", {
      field("id", &Event::id),
      field("calendar_id", &Event::calendar_id),
      field("title", &Event::title),
      field("start", &Event::start),
      field("end", &Event::end),
      field("all_day", &Event::all_day).or_default(),
      field("location", &Event::location).null_when_none(),
      field("notes", &Event::notes).null_when_none(),
      field("attendees", &Event::attendees).or_default(),
      field("status", &Event::status),
  });
  return record;
}

const Record<CalendarListing>& json_record(std::type_identity<CalendarListing>) {
  static const Record<CalendarListing> record =
      listing_record<CalendarListing>("CalendarListing", {field("calendars", &CalendarListing::calendars)});
  return record;
}

const Record<EventListing>& json_record(std::type_identity<EventListing>) {
  static const Record<EventListing> record =
      listing_record<EventListing>("EventListing", {field("events", &EventListing::events)});
  return record;
}

const Record<EventMutationResult>& json_record(std::type_identity<EventMutationResult>) {
  static const Record<EventMutationResult> record = Record<EventMutationResult>(
      "EventMutationResult", {
                                 field("ok", &EventMutationResult::ok),
                                 field("event", &EventMutationResult::event).null_when_none(),
                                 field("reason", &EventMutationResult::reason).null_when_none(),
                             })
                                                        .deny_array_form();
  return record;
}

const Record<EventCreateInput>& json_record(std::type_identity<EventCreateInput>) {
  static const Record<EventCreateInput> record("EventCreateInput", {
      field("calendar_id", &EventCreateInput::calendar_id),
      field("title", &EventCreateInput::title),
      field("start", &EventCreateInput::start),
      field("end", &EventCreateInput::end),
      field("all_day", &EventCreateInput::all_day).or_default(),
      field("notes", &EventCreateInput::notes).null_when_none(),
      field("location", &EventCreateInput::location).null_when_none(),
      field("url", &EventCreateInput::url).null_when_none(),
  });
  return record;
}

const Record<EventUpdateInput>& json_record(std::type_identity<EventUpdateInput>) {
  static const Record<EventUpdateInput> record("EventUpdateInput", {
      field("event_id", &EventUpdateInput::event_id),
      field("title", &EventUpdateInput::title).null_when_none(),
      field("start", &EventUpdateInput::start).null_when_none(),
      field("end", &EventUpdateInput::end).null_when_none(),
      field("all_day", &EventUpdateInput::all_day).null_when_none(),
      field("notes", &EventUpdateInput::notes).null_when_none(),
      field("location", &EventUpdateInput::location).null_when_none(),
      field("url", &EventUpdateInput::url).null_when_none(),
  });
  return record;
}

}  // namespace halyn_integrations::calendar
