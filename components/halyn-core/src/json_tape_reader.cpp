// TapeReader: the Reader calls walked over a tape instead of the text; the
// ones made once per value are inline in json/internal/tape_reader.hpp.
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

}  // namespace

std::unexpected<Fault> TapeReader::astray() { return std::unexpected(Fault{JsonErrc::syntax, "trailing characters"}); }

TapeReader::TapeReader(std::string_view text, ReadOptions options) : Reader(options) {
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
    case Type::string: return json::invalid_type(describe_found(tape_->string(n)), expected);
    default: return json::invalid_type(describe(number_of(n)), expected);
  }
}

Read<Json> TapeReader::read_any() {
  if (next_ >= tape_->size()) return astray();
  Json value = tape_->to_json(next_);
  next_ = tape_->node(next_).end;
  return value;
}

}  // namespace halyn_core::json
