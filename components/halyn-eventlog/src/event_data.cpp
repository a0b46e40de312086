#include "halyn/eventlog/event_data.hpp"

#include <algorithm>
#include <stdexcept>

namespace halyn_eventlog {

namespace json = halyn_core::json;

namespace {

bool key_before(const EventData::value_type& member, std::string_view key) { return member.first < key; }

template <class Map>
std::vector<EventData::value_type> sorted_members(Map&& map) {
  std::vector<EventData::value_type> members;
  members.reserve(map.size());
  for (auto& [key, value] : map) {
    if constexpr (std::is_rvalue_reference_v<Map&&>) {
      members.emplace_back(key, std::move(value));
    } else {
      members.emplace_back(key, value);
    }
  }
  std::ranges::sort(members, {}, &EventData::value_type::first);
  return members;
}

}  // namespace

EventData::EventData(std::initializer_list<value_type> members) : members_(members) {
  std::ranges::stable_sort(members_, {}, &value_type::first);
  auto repeated = std::ranges::unique(members_, {}, &value_type::first);
  members_.erase(repeated.begin(), repeated.end());
}

EventData::EventData(const json::JsonMap& map) : members_(sorted_members(map)) {}
EventData::EventData(json::JsonMap&& map) : members_(sorted_members(std::move(map))) {}

EventData::iterator EventData::lower_bound(std::string_view key) {
  return std::lower_bound(members_.begin(), members_.end(), key, key_before);
}

EventData::const_iterator EventData::lower_bound(std::string_view key) const {
  return std::lower_bound(members_.begin(), members_.end(), key, key_before);
}

EventData::iterator EventData::find(std::string_view key) {
  auto it = lower_bound(key);
  return it != members_.end() && it->first == key ? it : members_.end();
}

EventData::const_iterator EventData::find(std::string_view key) const {
  auto it = lower_bound(key);
  return it != members_.end() && it->first == key ? it : members_.end();
}

json::Json& EventData::at(std::string_view key) {
  auto it = find(key);
  if (it == members_.end()) throw std::out_of_range("event data has no key '" + std::string(key) + "'");
  return it->second;
}

const json::Json& EventData::at(std::string_view key) const {
  auto it = find(key);
  if (it == members_.end()) throw std::out_of_range("event data has no key '" + std::string(key) + "'");
  return it->second;
}

json::Json& EventData::operator[](std::string_view key) { return emplace(std::string(key), json::Json()).first->second; }

std::pair<EventData::iterator, bool> EventData::emplace(std::string key, json::Json value) {
  auto it = lower_bound(key);
  if (it != members_.end() && it->first == key) return {it, false};
  return {members_.emplace(it, std::move(key), std::move(value)), true};
}

std::pair<EventData::iterator, bool> EventData::insert_or_assign(std::string key, json::Json value) {
  auto it = lower_bound(key);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return {it, false};
  }
  return {members_.emplace(it, std::move(key), std::move(value)), true};
}

std::size_t EventData::erase(std::string_view key) {
  auto it = find(key);
  if (it == members_.end()) return 0;
  members_.erase(it);
  return 1;
}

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
