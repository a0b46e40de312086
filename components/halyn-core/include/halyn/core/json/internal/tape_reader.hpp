// The TapeReader calls a typed read makes once per value, defined inline so
// that codecs walking a TapeReader (which is final) bind and inline them.
// The calls a read makes rarely are in json_tape_reader.cpp.
#pragma once

#include <optional>
#include <string_view>

#include "halyn/core/json/internal/tape.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_core::json {

inline Status TapeReader::finish() {
  if (next_ != tape_->size() || !ends_.empty()) return astray();
  return {};
}

[[gnu::always_inline]] inline Read<Kind> TapeReader::peek() {
  using Type = internal::Tape::Type;
  if (next_ >= tape_->size()) return astray();
  switch (tape_->node(next_).type) {
    case Type::null: return Kind::null;
    case Type::boolean: return Kind::boolean;
    case Type::unsigned_integer:
    case Type::signed_integer:
    case Type::floating: return Kind::number;
    case Type::string: return Kind::string;
    case Type::array: return Kind::array;
    case Type::object: return Kind::object;
  }
  return astray();
}

inline Status TapeReader::read_null(std::string_view expected) {
  if (next_ >= tape_->size()) return astray();
  const internal::Tape::Node& n = tape_->node(next_);
  if (n.type != internal::Tape::Type::null) return std::unexpected(invalid_type(expected));
  next_ = n.end;
  return {};
}

inline Read<bool> TapeReader::read_bool(std::string_view expected) {
  if (next_ >= tape_->size()) return astray();
  const internal::Tape::Node& n = tape_->node(next_);
  if (n.type != internal::Tape::Type::boolean) return std::unexpected(invalid_type(expected));
  next_ = n.end;
  return n.flag;
}

inline Read<Number> TapeReader::read_number(std::string_view expected) {
  using Type = internal::Tape::Type;
  if (next_ >= tape_->size()) return astray();
  const internal::Tape::Node& n = tape_->node(next_);
  switch (n.type) {
    case Type::unsigned_integer: next_ = n.end; return Number::of_unsigned(n.u);
    case Type::signed_integer: next_ = n.end; return Number::of_signed(n.i);
    case Type::floating: next_ = n.end; return Number::of_float(n.f);
    default: return std::unexpected(invalid_type(expected));
  }
}

inline Read<std::string_view> TapeReader::read_string(std::string_view expected) {
  if (next_ >= tape_->size()) return astray();
  const internal::Tape::Node& n = tape_->node(next_);
  if (n.type != internal::Tape::Type::string) return std::unexpected(invalid_type(expected));
  next_ = n.end;
  return tape_->string(n);
}

inline Status TapeReader::read_any_into(Json& out) {
  if (next_ >= tape_->size()) return astray();
  tape_->build(next_, out);
  next_ = tape_->node(next_).end;
  return {};
}

inline std::optional<internal::TapeScalar> TapeReader::next_scalar() {
  using Type = internal::Tape::Type;
  if (next_ >= tape_->size()) return std::nullopt;
  const internal::Tape::Node& n = tape_->node(next_);
  if (n.type == Type::array || n.type == Type::object) return std::nullopt;
  next_ = n.end;
  return internal::TapeScalar(*tape_, n);
}

inline Status TapeReader::skip() {
  if (next_ >= tape_->size()) return astray();
  next_ = tape_->node(next_).end;
  return {};
}

[[gnu::always_inline]] inline Status TapeReader::enter(bool object, std::string_view expected) {
  if (next_ >= tape_->size()) return astray();
  const internal::Tape::Node& n = tape_->node(next_);
  if (n.type != (object ? internal::Tape::Type::object : internal::Tape::Type::array))
    return std::unexpected(invalid_type(expected));
  ends_.push_back(n.end);
  length_ = n.span.size;
  ++next_;
  return {};
}

[[gnu::always_inline]] inline Status TapeReader::leave(bool after_fault) {
  if (ends_.empty()) return astray();
  const std::size_t end = ends_.back();
  ends_.pop_back();
  const bool whole = next_ == end;
  next_ = end;
  if (!whole && !after_fault) return astray();
  return {};
}

inline Status TapeReader::begin_array(std::string_view expected) { return enter(false, expected); }

inline Read<bool> TapeReader::next_element() {
  if (ends_.empty()) return astray();
  return next_ < ends_.back();
}

inline Status TapeReader::end_array(bool after_fault) { return leave(after_fault); }

inline Status TapeReader::begin_object(std::string_view expected) { return enter(true, expected); }

inline Read<std::optional<std::string_view>> TapeReader::next_key() {
  if (ends_.empty()) return astray();
  if (next_ >= ends_.back()) return std::optional<std::string_view>{};
  const internal::Tape::Node& key = tape_->node(next_);
  ++next_;
  return std::optional<std::string_view>(tape_->string(key));
}

inline std::string_view TapeReader::next_key_view() {
  if (ends_.empty() || next_ >= ends_.back()) return {};
  const internal::Tape::Node& key = tape_->node(next_);
  ++next_;
  return tape_->string(key);
}

// A unit-only enumeration's text, or an object of that text as its only key
// with a null value.
inline Read<std::size_t> TapeReader::read_variant(const VariantNames& names) {
  if (next_ >= tape_->size()) return astray();
  const internal::Tape::Node& n = tape_->node(next_);
  std::size_t name_node = next_;
  if (n.type == internal::Tape::Type::object) {
    if (n.span.size != 1 || tape_->node(next_ + 2).type != internal::Tape::Type::null) return astray();
    name_node = next_ + 1;
  } else if (n.type != internal::Tape::Type::string) {
    return astray();
  }
  const std::string_view name = tape_->string(tape_->node(name_node));
  const auto index = names.find(name);
  if (!index) return std::unexpected(variant_fault(name, names.names));
  next_ = n.end;
  return *index;
}

inline Status TapeReader::begin_member() { return {}; }

inline Status TapeReader::end_object(bool after_fault) { return leave(after_fault); }

}  // namespace halyn_core::json
