// Records, enumerations and tagged unions: each declared once, next to its
// type, and read and written through json_codec.hpp.
//
// A RECORD is a struct plus one `json_record` function in the struct's own
// namespace (found by argument-dependent lookup):
//
//   struct Action {
//     std::string id;
//     ActionType type{};
//     std::optional<std::string> tool;
//     halyn_core::json::JsonMap parameters;
//     std::uint32_t max_retries = 3;
//     std::optional<std::uint64_t> timeout_ms;
//   };
//
//   inline const auto& json_record(std::type_identity<Action>) {
//     using namespace halyn_core::json;
//     static const Record<Action> record("Action", {
//         field("id", &Action::id).or_else(halyn_core::short_id),
//         field("type", &Action::type),                          // required
//         field("tool", &Action::tool),                          // optional
//         field("parameters", &Action::parameters).or_default(),
//         field("max_retries", &Action::max_retries).or_default(),
//         field("timeout_ms", &Action::timeout_ms),
//     });
//     return record;
//   }
//
// Then: json::read<Action>(text), json::read_value<Action>(value),
// json::write(action), json::to_value(action); an Action member, vector or
// map of another record reads and writes through the same declaration.
//
// Field kinds, by what happens when the key is absent:
//   field(key, &T::m)                 required: "missing field `key`"
//   field(key, &T::m).or_default()    keeps the value a default-constructed T
//                                     holds (write the default as the member's
//                                     initialiser: `std::uint32_t max_retries = 3;`)
//   field(key, &T::m).or_else(make)   m = make() (fresh ids, the current time)
//   field(key, &T::opt)               for a std::optional member: absent or
//                                     null reads as none; none is left out when
//                                     written (.null_when_none() writes null)
// Modifiers:
//   .with(codec)          reads and writes the member (the value inside, for
//                         an optional) with a codec of its own, for example
//                         a range-checked integer (see json_codec.hpp)
//   .omit_when_empty()    left out on writing when m.empty()
//   .omit_if(pred)        left out on writing when pred(m) (a flag written
//                         only when true: .omit_if([](bool b) { return !b; }))
//   .also_accepts(alias)  read under a second key too; both given is
//                         "duplicate field `key`" (the main key)
//   .counted_in_array()   a field that is not required still has to be
//                         reached by a positional array (below)
// Record options, chained on the temporary before it is stored:
//   static const Record<T> record = Record<T>("T", {...}).deny_unknown_fields();
//   .deny_unknown_fields()  an unknown key fails with "unknown field `k`,
//                           expected ..." instead of being skipped
//   .deny_array_form()      an array is "invalid type: sequence, expected
//                           struct T", as any other value but an object
//   .deny_array_form(text)  the same, with `text` in place of "struct T"
//                           for every value that is not an object
//   .finish(check)          runs after a full read: fills fields derived from
//                           others, or refuses with custom_fault(text)
//
// Reading, in both object and array form:
// - Object: keys in any order, matched exactly; a field key given twice is
//   "duplicate field `k`"; unknown keys are skipped and dropped. Null is
//   accepted only by optional fields (elsewhere it is an invalid type).
// - Array (unless the record denies that form): the field values in
//   declaration order; trailing fields that are not required (nor counted in
//   the array) may be left off; an array that ends before a required or
//   counted field is "invalid length i,
//   expected struct T with n elements" (i the field's index); extra elements
//   fail ("trailing characters" in text, "invalid length, expected fewer
//   elements in array" from a value).
// - Any other JSON type: "invalid type: ..., expected struct T".
// Writing gives an object with the keys in declaration order.
//
// An ENUMERATION (unit variants, written as their text):
//
//   enum class ActionType { tool_call, state_write, state_read, assertion };
//   inline const auto& json_enum(std::type_identity<ActionType>) {
//     static const halyn_core::json::Enumeration<ActionType> e({
//         {ActionType::tool_call, "tool_call"}, {ActionType::state_write, "state_write"},
//         {ActionType::state_read, "state_read"}, {ActionType::assertion, "assertion"}});
//     return e;
//   }
//
// It reads from its exact text or from {"text": null}; any other text is
// "unknown variant `x`, expected one of `tool_call`, ...". enum_text(value)
// and enum_from_text<E>(text) give the text outside JSON.
//
// A TAGGED UNION (an object carrying its kind in a tag key, for example
// "type", "role" or "op") is a std::variant of records, or a struct derived
// from one:
//
//   struct Compensation : std::variant<ActionRef, InverseCall> { using variant::variant; };
//   inline const auto& json_tagged(std::type_identity<Compensation>) {
//     using namespace halyn_core::json;
//     static const Tagged<Compensation> t("Compensation", "type", {
//         alternative<ActionRef>("action_ref"), alternative<InverseCall>("inverse_call")});
//     return t;
//   }
//
// Written as {"type":"action_ref", ...the record's fields}. Read from an
// object (the tag anywhere among the keys) or from an array [tag, field
// values...]; a missing tag is "missing field `type`", an unknown tag
// "unknown variant `x`, expected ...", a tag given twice "duplicate field
// `type`", any other JSON type "invalid type: ..., expected internally tagged
// enum Compensation". The other members are read as the kind's record (an
// empty record serves for a kind without fields); name that record
// "variant Compensation::Tool" for its faults to read "struct variant
// Compensation::Tool". Faults inside the kind's record carry the place of
// the enclosing container's end, and too many array elements read
// "invalid length n, expected m elements in sequence".
//
// A type whose JSON form is none of these declares a codec of its own with
// `json_codec(std::type_identity<T>)` (see the end of this file).
//
// Thread-safety: declarations are immutable after construction and may be
// used from any number of threads.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "halyn/core/json_codec.hpp"

namespace halyn_core::json {

// Declared here, defined in json/internal/record.hpp; the comment above is
// their documentation.
template <class T, class M, class C>
class Field;
// `key` must outlive the declaration (a string literal).
template <class T, class M>
auto field(std::string_view key, M T::*member);

// The declaration of a record type T: its name (for faults) and its fields in
// declaration order.
template <class T>
class Record;

template <class T>
concept DeclaredRecord = requires { json_record(std::type_identity<T>{}); };

template <DeclaredRecord T>
struct Codec<T> {
  template <AnyReader R>
  static Status read(R& r, T& out) {
    return json_record(std::type_identity<T>{}).read(r, out);
  }
  static void write(Writer& w, const T& value) { json_record(std::type_identity<T>{}).write(w, value); }
};

// ---------------------------------------------------------------------------
// Enumerations.

// The texts of an enumeration, in declaration order. `text` must outlive the
// declaration (string literals).
template <class E>
class Enumeration;

template <class E>
concept DeclaredEnum = requires { json_enum(std::type_identity<E>{}); };

template <DeclaredEnum E>
struct Codec<E> {
  template <AnyReader R>
  static Status read(R& r, E& out) {
    return json_enum(std::type_identity<E>{}).read(r, out);
  }
  static void write(Writer& w, E value) { json_enum(std::type_identity<E>{}).write(w, value); }
};

template <DeclaredEnum E>
std::string_view enum_text(E value) {
  return json_enum(std::type_identity<E>{}).text(value);
}

template <DeclaredEnum E>
std::optional<E> enum_from_text(std::string_view text) {
  return json_enum(std::type_identity<E>{}).parse(text);
}

// ---------------------------------------------------------------------------
// Tagged unions.

template <class T>
struct Alternative;
// One kind of a tagged union: the tag text and the record type it holds.
template <DeclaredRecord A>
struct AlternativeOf;
template <DeclaredRecord A>
AlternativeOf<A> alternative(std::string_view tag);

template <class T>
class Tagged;

template <class T>
concept DeclaredTagged = requires { json_tagged(std::type_identity<T>{}); };

template <DeclaredTagged T>
struct Codec<T> {
  static Status read(Reader& r, T& out) { return json_tagged(std::type_identity<T>{}).read(r, out); }
  static void write(Writer& w, const T& value) { json_tagged(std::type_identity<T>{}).write(w, value); }
};

// A type with a JSON form of its own (read through a private wire record,
// say) declares its codec the same way:
//   inline ProposalResultCodec json_codec(std::type_identity<ProposalResult>) { return {}; }
template <class T>
concept DeclaredCodec = requires { json_codec(std::type_identity<T>{}); };

template <DeclaredCodec T>
struct Codec<T> {
  static Status read(Reader& r, T& out) { return json_codec(std::type_identity<T>{}).read(r, out); }
  static void write(Writer& w, const T& value) { json_codec(std::type_identity<T>{}).write(w, value); }
};

}  // namespace halyn_core::json

#include "halyn/core/json/internal/record.hpp"  // IWYU pragma: export
