#include "halyn/eventlog/event_data.hpp"

#include <algorithm>

namespace halyn_eventlog {

namespace json = halyn_core::json;

EventData::EventData(const json::JsonMap& map) { json::take_members(*this, map); }
EventData::EventData(json::JsonMap&& map) { json::take_members(*this, std::move(map)); }

bool operator==(const EventData& a, const json::JsonMap& b) {
  if (a.size() != b.size()) return false;
  return std::ranges::all_of(a, [&](const EventData::value_type& member) {
    auto it = b.find(member.first);
    return it != b.end() && it->second == member.second;
  });
}

json::Status EventDataCodec::read(json::Reader& r, EventData& out) {
  json::JsonMap map;
  if (auto s = json::Codec<json::JsonMap>{}.read(r, map); !s) return s;
  out = EventData(std::move(map));
  return {};
}

void EventDataCodec::write(json::Writer& w, const EventData& data) {
  w.begin_object();
  for (const auto& [key, value] : data) {
    w.key(key);
    w.value(value);
  }
  w.end_object();
}

}  // namespace halyn_eventlog
