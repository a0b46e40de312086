// TOML documents as JSON values, for settings files people write by hand.
//
// Reading maps a document onto the value model: a table is an object, an
// array an array, a string, boolean or float itself, an integer a JSON
// integer (non-negative ones unsigned, as the JSON reader gives them), and a
// date, time or date-time the string of its TOML form ("1979-05-27",
// "07:32:00", "1979-05-27T07:32:00Z"). A float that is not finite has no JSON
// form and is refused.
//
// Writing is the reverse: the value must be an object (a document is a
// table). Within each table, the members that are not tables come first as
// `key = value` lines, then each table member as its own `[a.b]` section and
// each array of tables as `[[a.b]]` sections; a record keeps its declared
// member order within those two groups, a generic value its sorted order.
// Tables inside other arrays are written inline. Null has no TOML form, nor
// an integer above the signed 64-bit range: both are refused, naming where
// they are. The text ends with a newline; an empty document is empty text.
//
// Nesting is bounded, as the JSON reader bounds it: the document is level 1
// and each table or array inside it one level deeper; reading refuses a
// document that reaches level kMaxDepth ("recursion limit exceeded at line L
// column C"), writing refuses such a value. So every document read has a JSON
// text that reads back, and neither direction recurses deeper than the bound
// whatever the input.
//
//   auto document = halyn_core::toml::read(text);        // Result<Json, TomlError>
//   auto text = halyn_core::toml::write(value);          // Result<std::string, TomlError>
//   auto text = halyn_core::toml::write_record(context); // any type with a json codec
//
// Thread-safety: every function here is pure.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_core::toml {

enum class TomlErrc {
  syntax,        // the parser's description, line, column
  data,          // a record reader's fault, line, column
  no_json_form,  // what, where
  no_toml_form,  // what, where
  not_a_table,   // what the value to write is
  too_deep,      // where the value at level kMaxDepth is
};

// The first level refused (see above): the JSON reader's.
// Settings files written by hand nest a few levels; the bound stays well
// within the JSON reader's, so every document read has a JSON text that
// reads back.
inline constexpr int kMaxDepth = 128;
static_assert(kMaxDepth <= json::TextReader::kMaxDepth);

constexpr std::string_view error_format(TomlErrc e) {
  switch (e) {
    case TomlErrc::syntax: return "{} at line {} column {}";
    case TomlErrc::data: return "{} at line {} column {}";
    case TomlErrc::no_json_form: return "{} at '{}' has no JSON form";
    case TomlErrc::no_toml_form: return "{} at '{}' has no TOML form";
    case TomlErrc::not_a_table: return "a TOML document is a table, not {}";
    case TomlErrc::too_deep: return "recursion limit exceeded at '{}'";
  }
  return "";
}

constexpr FailureClass failure_class(TomlErrc) { return FailureClass::invalid_input; }

using TomlError = Error<TomlErrc>;

// Parses a whole TOML document.
Result<json::Json, TomlError> read(std::string_view text);

// A place in a document's text: line from 1, column from 1 in characters.
struct Place {
  std::size_t line = 1;
  std::size_t column = 1;
};

// The place of byte `offset` of `text`.
Place place_of(std::string_view text, std::size_t offset);

// A document with where each member of its tables starts in the text (the
// value of a `key = value` pair, the first key naming a table), by dotted
// path ("transport.kind"). Members of arrays are not placed.
struct PlacedDocument {
  json::Json document;
  std::map<std::string, Place, std::less<>> places;

  // The place of `member` (a dotted path), else of the nearest member
  // enclosing it, else line 1 column 1.
  Place place(std::string_view member) const;
};

Result<PlacedDocument, TomlError> read_placed(std::string_view text);

// Reads a record (or any type with a json codec) from a TOML document, all
// or nothing. A fault of the record's reader comes back as `data` with the
// reader's text and the place of the member at fault.
template <class T>
Result<T, TomlError> read_record(std::string_view text) {
  HALYN_ASSIGN_OR_RETURN(PlacedDocument placed, read_placed(text));
  auto value = json::read_value<T>(placed.document);
  if (value) return std::move(*value);
  // Read again with string values withheld, which names the member at fault.
  json::ValueReader withheld(placed.document, json::kSecretBearing);
  T ignored{};
  std::string member;
  if (auto again = json::Codec<T>::read(withheld, ignored); !again) member = again.error().member;
  const Place place = placed.place(member);
  return fail(TomlErrc::data, value.error().message, place.line, place.column);
}

// Writes `document`, an object, as a TOML document.
Result<std::string, TomlError> write(const json::Json& document);

// The writer's quoting, for documents laid out by hand: `text` as a TOML
// basic string (the escapes TOML names, \uXXXX for other control
// characters), `key` bare when it can be and quoted otherwise, appended to
// `out`. Text that is not UTF-8 is refused as `no_toml_form` at `path`.
Result<void, TomlError> append_string(std::string& out, std::string_view text, std::string_view path);
Result<void, TomlError> append_key(std::string& out, std::string_view key, std::string_view path);

// Collects what a codec writes, in the order it writes it, and lays it out
// as a TOML document. Used by write_record; one document per writer.
class DocumentWriter final : public json::Writer {
 public:
  DocumentWriter();
  ~DocumentWriter() override;
  DocumentWriter(const DocumentWriter&) = delete;
  DocumentWriter& operator=(const DocumentWriter&) = delete;

  void null() override;
  void boolean(bool value) override;
  void unsigned_integer(std::uint64_t value) override;
  void signed_integer(std::int64_t value) override;
  void floating(double value) override;
  void string(std::string_view value) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view key) override;
  void end_object() override;
  void value(const json::Json& value) override;

  // The document's text, once the codec has written one whole value.
  Result<std::string, TomlError> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes a record (or any value with a json codec) as a TOML document, its
// members in the order the codec writes them.
template <class T, class C = json::Codec<T>>
Result<std::string, TomlError> write_record(const T& value, const C& codec = C{}) {
  DocumentWriter writer;
  codec.write(writer, value);
  return writer.finish();
}

}  // namespace halyn_core::toml
