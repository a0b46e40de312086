// Lenient reads on the parse tape (json/internal/tape.hpp): the members a
// reader wants are looked up where they lie in the tape of the text, and no
// Json value is built unless the reader keeps a value whole. The reads
// answer as json_access.hpp's do on the value the same text parses to: a key
// given twice is its last, a member of the wrong type reads as absent,
// counts are JSON integers from 0 to 2^64-1.
//
// `with_root(text, read)` calls `read` with the text's root, a `TapeValue`
// when the tape reads the text, else (numbers the tape leaves to the careful
// reader) a `const Json*` of the parsed value; nothing is called when the
// text is no JSON. Readers are written once, as templates over the two, with
// the free functions below and json_access.hpp's.
//
// Thread-safety: a TapeValue is valid while the tape that gave it is held
// (inside the call of `with_root`), on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "halyn/core/json.hpp"
#include "halyn/core/json/internal/tape.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_core::json {

using Tape = internal::Tape;

class TapeValue {
 public:
  TapeValue() = default;
  TapeValue(const Tape& tape, std::size_t at) : tape_(&tape), at_(at) {}

  explicit operator bool() const { return tape_ != nullptr; }
  const Tape::Node& node() const { return tape_->node(at_); }
  Tape::Type type() const { return node().type; }
  // The value after this one's subtree among its container's, for walks.
  TapeValue following() const { return TapeValue(*tape_, node().end); }
  // A container's first element, or first key for an object.
  TapeValue first_inside() const { return TapeValue(*tape_, at_ + 1); }
  std::string_view text() const { return tape_->string(node()); }
  Json to_json() const { return tape_->to_json(at_); }

 private:
  const Tape* tape_ = nullptr;
  std::size_t at_ = 0;
};

inline TapeValue member(TapeValue value, std::string_view key) {
  if (!value || value.type() != Tape::Type::object) return {};
  TapeValue found;
  TapeValue name = value.first_inside();
  for (std::uint32_t i = 0; i < value.node().span.size; ++i) {
    const TapeValue item = name.following();
    if (name.text() == key) found = item;
    name = item.following();
  }
  return found;
}

inline TapeValue member_path(TapeValue value, std::initializer_list<std::string_view> path) {
  for (std::string_view key : path) value = member(value, key);
  return value;
}

inline bool is_non_empty_array(TapeValue value) {
  return value && value.type() == Tape::Type::array && value.node().span.size != 0;
}

inline TapeValue first_element(TapeValue value) {
  if (!is_non_empty_array(value)) return {};
  return value.first_inside();
}

// Calls `visit(element)` for each element of an array.
template <class Visit>
void for_each_element(TapeValue array, Visit&& visit) {
  TapeValue element = first_element(array);
  for (std::uint32_t i = 0; element && i < array.node().span.size; ++i) {
    visit(element);
    element = element.following();
  }
}

inline std::optional<std::uint64_t> count_if_any(TapeValue value) {
  if (!value) return std::nullopt;
  const Tape::Node& n = value.node();
  if (n.type == Tape::Type::unsigned_integer) return n.u;
  if (n.type == Tape::Type::signed_integer && n.i >= 0) return static_cast<std::uint64_t>(n.i);
  return std::nullopt;
}

inline std::uint64_t count(TapeValue value) { return count_if_any(value).value_or(0); }

inline std::optional<std::string_view> string_of(TapeValue value) {
  if (!value || value.type() != Tape::Type::string) return std::nullopt;
  return value.text();
}

inline std::optional<std::string_view> non_empty_string(TapeValue value) {
  auto text = string_of(value);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

inline Json value_of(TapeValue value) { return value.to_json(); }

template <class Visit>
void for_each_element(const Json* array, Visit&& visit) {
  if (array == nullptr || !array->is_array()) return;
  for (const Json& element : *array) visit(&element);
}

inline Json value_of(const Json* value) { return *value; }

template <class Read>
void with_root(std::string_view text, Read&& read) {
  {
    internal::TapeLease tape;
    std::size_t end = 0;
    if (tape->read(text, end, TextReader::kMaxDepth)) {
      while (end < text.size() && internal::is_blank(text[end])) ++end;
      if (end == text.size()) {
        read(TapeValue(*tape, 0));
        return;
      }
    }
  }
  auto parsed = parse(text);
  if (parsed) read(static_cast<const Json*>(&*parsed));
}

}  // namespace halyn_core::json
