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

#include <memory>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_core::toml {

enum class TomlErrc {
  syntax,        // the parser's description, line, column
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

// Writes `document`, an object, as a TOML document.
Result<std::string, TomlError> write(const json::Json& document);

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
