// TapeReader: the Reader calls walked over a tape instead of the text.
//
// What must stay true: a read that succeeds here gives exactly what
// TextReader gives for the same text, since read<T>() takes it as final.
// Anything TextReader would refuse fails here too (with a fault that only
// makes the caller read again), and faults of fit keep their texts for
// codecs that look at a fault before passing it on.
#include "halyn/core/json/internal/tape.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_core::json {
namespace {

using internal::Tape;
using Type = Tape::Type;

Number number_of(const Tape::Node& n) {
  switch (n.type) {
    case Type::unsigned_integer: return Number::of_unsigned(n.u);
    case Type::signed_integer: return Number::of_signed(n.i);
    default: return Number::of_float(n.f);
  }
}

// The shape of the text differs from what the codec walks; TextReader,
// reading again, names the fault.
std::unexpected<Fault> astray() { return std::unexpected(Fault{JsonErrc::syntax, "trailing characters"}); }

}  // namespace

TapeReader::TapeReader(std::string_view text) {
  Tape* tape = Tape::acquire();
  if (tape == nullptr) return;
  std::size_t index = 0;
  bool read = tape->read(text, index, TextReader::kMaxDepth);
  while (read && index < text.size() && internal::is_blank(text[index])) ++index;
  if (!read || index != text.size()) {
    Tape::release(tape);
    return;
  }
  tape_ = tape;
}

TapeReader::~TapeReader() { Tape::release(tape_); }

Status TapeReader::finish() {
  if (next_ != tape_->size() || !ends_.empty()) return astray();
  return {};
}

Read<Kind> TapeReader::peek() {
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

Fault TapeReader::invalid_type(std::string_view expected) {
  if (next_ >= tape_->size()) return astray().error();
  const Tape::Node& n = tape_->node(next_);
  switch (n.type) {
    case Type::array: return json::invalid_type("sequence", expected);
    case Type::object: return json::invalid_type("map", expected);
    default: break;
  }
  next_ = n.end;
  switch (n.type) {
    case Type::null: return json::invalid_type("null", expected);
    case Type::boolean: return json::invalid_type(describe_bool(n.flag), expected);
    case Type::string: return json::invalid_type(describe_string(tape_->string(n)), expected);
    default: return json::invalid_type(describe(number_of(n)), expected);
  }
}

Status TapeReader::read_null(std::string_view expected) {
  if (next_ >= tape_->size()) return astray();
  const Tape::Node& n = tape_->node(next_);
  if (n.type != Type::null) return std::unexpected(invalid_type(expected));
  next_ = n.end;
  return {};
}

Read<bool> TapeReader::read_bool(std::string_view expected) {
  if (next_ >= tape_->size()) return astray();
  const Tape::Node& n = tape_->node(next_);
  if (n.type != Type::boolean) return std::unexpected(invalid_type(expected));
  next_ = n.end;
  return n.flag;
}

Read<Number> TapeReader::read_number(std::string_view expected) {
  if (next_ >= tape_->size()) return astray();
  const Tape::Node& n = tape_->node(next_);
  if (n.type != Type::unsigned_integer && n.type != Type::signed_integer && n.type != Type::floating)
    return std::unexpected(invalid_type(expected));
  next_ = n.end;
  return number_of(n);
}

Read<std::string_view> TapeReader::read_string(std::string_view expected) {
  if (next_ >= tape_->size()) return astray();
  const Tape::Node& n = tape_->node(next_);
  if (n.type != Type::string) return std::unexpected(invalid_type(expected));
  next_ = n.end;
  return tape_->string(n);
}

Read<Json> TapeReader::read_any() {
  if (next_ >= tape_->size()) return astray();
  Json value = tape_->to_json(next_);
  next_ = tape_->node(next_).end;
  return value;
}

Status TapeReader::skip() {
  if (next_ >= tape_->size()) return astray();
  next_ = tape_->node(next_).end;
  return {};
}

Status TapeReader::enter(bool object, std::string_view expected) {
  if (next_ >= tape_->size()) return astray();
  const Tape::Node& n = tape_->node(next_);
  if (n.type != (object ? Type::object : Type::array)) return std::unexpected(invalid_type(expected));
  ends_.push_back(n.end);
  length_ = n.size;
  ++next_;
  return {};
}

Status TapeReader::leave(bool after_fault) {
  if (ends_.empty()) return astray();
  const std::size_t end = ends_.back();
  ends_.pop_back();
  const bool whole = next_ == end;
  next_ = end;
  if (!whole && !after_fault) return astray();
  return {};
}

Status TapeReader::begin_array(std::string_view expected) { return enter(false, expected); }

Read<bool> TapeReader::next_element() {
  if (ends_.empty()) return astray();
  return next_ < ends_.back();
}

Status TapeReader::end_array(bool after_fault) { return leave(after_fault); }

Status TapeReader::begin_object(std::string_view expected) { return enter(true, expected); }

Read<std::optional<std::string_view>> TapeReader::next_key() {
  if (ends_.empty()) return astray();
  if (next_ >= ends_.back()) return std::optional<std::string_view>{};
  const Tape::Node& key = tape_->node(next_);
  ++next_;
  return std::optional<std::string_view>(tape_->string(key));
}

Status TapeReader::begin_member() { return {}; }

Status TapeReader::end_object(bool after_fault) { return leave(after_fault); }

// A unit-only enumeration's text, or an object of that text as its only key
// with a null value.
Read<std::size_t> TapeReader::read_variant(const VariantNames& names) {
  if (next_ >= tape_->size()) return astray();
  const Tape::Node& n = tape_->node(next_);
  std::size_t name_node = next_;
  if (n.type == Type::object) {
    if (n.size != 1 || tape_->node(next_ + 2).type != Type::null) return astray();
    name_node = next_ + 1;
  } else if (n.type != Type::string) {
    return astray();
  }
  const std::string_view name = tape_->string(tape_->node(name_node));
  const auto index = names.find(name);
  if (!index) return std::unexpected(unknown_variant(name, names.names));
  next_ = n.end;
  return *index;
}

}  // namespace halyn_core::json
