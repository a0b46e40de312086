// Lenient reads of JSON members: a member that is missing, or of the wrong
// type, reads as absent, never as a fault. For documents read for what they
// carry and skipped over where they do not carry it (provider replies and
// events, optional fields of a handshake, a token file); a document whose
// shape is a contract goes through the record codec (record.hpp) instead.
//
// Every function takes a pointer that may be null (the absent member of an
// earlier read), so reads chain: `string_of(member(member(root, "a"), "b"))`.
//
// Thread-safety: pure functions over values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "halyn/core/json.hpp"

namespace halyn_core::json {

// The member `key` of `value` when `value` is an object that has it.
inline const Json* member(const Json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto& members = value->get_ref<const Json::object_t&>();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}
inline const Json* member(const Json& value, std::string_view key) { return member(&value, key); }

// Members in turn: path {"a", "b"} is value.a.b.
inline const Json* member_path(const Json* value, std::initializer_list<std::string_view> path) {
  for (std::string_view key : path) value = member(value, key);
  return value;
}
inline const Json* member_path(const Json& value, std::initializer_list<std::string_view> path) {
  return member_path(&value, path);
}

// The first element of a non-empty array.
inline const Json* first_element(const Json* value) {
  if (value == nullptr || !value->is_array() || value->empty()) return nullptr;
  return &(*value)[0];
}

inline bool is_non_empty_array(const Json* value) { return value != nullptr && value->is_array() && !value->empty(); }

// A JSON integer from 0 to 2^64-1, else nothing.
inline std::optional<std::uint64_t> count_if_any(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}
// The same, 0 when there is none.
inline std::uint64_t count(const Json* value) { return count_if_any(value).value_or(0); }
// Any JSON number (integer or float) as a double, else nothing.
inline std::optional<double> number_if_any(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

inline std::optional<std::string_view> string_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// The text of the member `key` of `object` when it is a string.
inline std::optional<std::string_view> string_member(const Json& object, std::string_view key) {
  return string_of(member(object, key));
}

inline std::optional<std::string_view> non_empty_string(const Json* value) {
  auto text = string_of(value);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace halyn_core::json
