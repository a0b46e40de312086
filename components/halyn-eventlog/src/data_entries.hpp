// Exact checks of one entry of an event's data, shared by the analyses: a
// missing entry or one of another JSON type never matches.
#pragma once

#include <string>
#include <string_view>

#include "halyn/eventlog/event.hpp"

namespace halyn_eventlog::detail {

inline bool string_entry_is(const Event& event, const std::string& key, std::string_view expected) {
  auto found = event.data.find(key);
  return found != event.data.end() && found->second.is_string() &&
         found->second.get_ref<const std::string&>() == expected;
}

inline bool bool_entry_is(const Event& event, const std::string& key, bool expected) {
  auto found = event.data.find(key);
  return found != event.data.end() && found->second.is_boolean() && found->second.get<bool>() == expected;
}

}  // namespace halyn_eventlog::detail
