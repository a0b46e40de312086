// The free-form details of one event: string keys to JSON values, held in one
// flat vector sorted by key (byte order), which is the order the event's JSON
// line writes them in and its digest reads them in. A map of a few members
// costs one allocation for all of them instead of one per member.
//
// It reads and answers like the string map it stands for: `find`, `at`,
// `operator[]` (a missing key added as null), `emplace` (an existing key kept),
// `insert_or_assign`, iteration in key order. A braced list keeps the first
// of a repeated key, as a map's list does. JSON form: an object, written in
// key order; read as a map is (a key given twice keeps its last value).
//
// Thread-safety: a value type.
#pragma once

#include "halyn/core/record.hpp"

namespace halyn_eventlog {

// The members sit in a generic JSON object's own container.
class EventData : public halyn_core::json::Json::object_t {
 public:
  using Members = halyn_core::json::Json::object_t;
  using Members::Members;

  EventData() = default;
  // Maps built elsewhere convert on the way into the log.
  EventData(const halyn_core::json::JsonMap& map);  // NOLINT(google-explicit-constructor)
  EventData(halyn_core::json::JsonMap&& map);       // NOLINT(google-explicit-constructor)

  friend bool operator==(const EventData& a, const EventData& b) {
    return static_cast<const Members&>(a) == static_cast<const Members&>(b);
  }
  friend bool operator==(const EventData& a, const halyn_core::json::JsonMap& b);
};

struct EventDataCodec {
  static halyn_core::json::Status read(halyn_core::json::Reader& r, EventData& out);
  static void write(halyn_core::json::Writer& w, const EventData& data);
};

inline EventDataCodec json_codec(std::type_identity<EventData>) { return {}; }

}  // namespace halyn_eventlog
