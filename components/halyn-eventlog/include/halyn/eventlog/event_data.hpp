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

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_eventlog {

class EventData {
 public:
  using value_type = std::pair<std::string, halyn_core::json::Json>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  EventData() = default;
  EventData(std::initializer_list<value_type> members);
  // Maps built elsewhere convert on the way into the log.
  EventData(const halyn_core::json::JsonMap& map);  // NOLINT(google-explicit-constructor)
  EventData(halyn_core::json::JsonMap&& map);       // NOLINT(google-explicit-constructor)

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  void reserve(std::size_t n) { members_.reserve(n); }
  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // Throws std::out_of_range for a missing key.
  halyn_core::json::Json& at(std::string_view key);
  const halyn_core::json::Json& at(std::string_view key) const;
  halyn_core::json::Json& operator[](std::string_view key);

  std::pair<iterator, bool> emplace(std::string key, halyn_core::json::Json value);
  std::pair<iterator, bool> insert_or_assign(std::string key, halyn_core::json::Json value);
  std::size_t erase(std::string_view key);

  friend bool operator==(const EventData& a, const EventData& b) { return a.members_ == b.members_; }
  friend bool operator==(const EventData& a, const halyn_core::json::JsonMap& b);

 private:
  iterator lower_bound(std::string_view key);
  const_iterator lower_bound(std::string_view key) const;

  std::vector<value_type> members_;
};

struct EventDataCodec {
  static halyn_core::json::Status read(halyn_core::json::Reader& r, EventData& out);
  static void write(halyn_core::json::Writer& w, const EventData& data);
};

inline EventDataCodec json_codec(std::type_identity<EventData>) { return {}; }

}  // namespace halyn_eventlog
