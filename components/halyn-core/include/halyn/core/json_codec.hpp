// Reading and writing typed values as JSON.
//
// A `Codec<T>` reads a T from a `Reader` and writes it to a `Writer`. Readers
// exist over JSON text (`TextReader`, whose faults end with
// " at line L column C") and over an already parsed value (`ValueReader`, no
// position); both apply the same rules, so a type is read the same way from
// either. Writers produce compact text or a `Json` value; a text that is not
// well-formed UTF-8 is written as its lossy form (json.hpp, append_quoted),
// so every written document reads back.
//
// Entry points:
//   json::read<T>(text)          -> Result<T, JsonError>  (whole text, blanks around allowed)
//   json::read_value<T>(value)   -> Result<T, JsonError>
//   json::read<T>(text, kSecretBearing), json::read_value<T>(value, kSecretBearing)
//                                -> the same, faults withholding string values
//   json::write(x)               -> std::string           (compact)
//   json::write_pretty(x)        -> std::string           (two-space indented)
//   json::to_value(x)            -> Json
//
// Codecs exist here for bool, the integer types (range-checked), float,
// double, std::string, SecretText (its bytes, for token records), Json,
// std::optional, std::vector and string-keyed std::map / std::unordered_map
// (a key given twice keeps its last value).
// Records, enumerations and tagged unions are declared with record.hpp; date-
// times come from datetime.hpp.
//
// Writing a custom codec: a type with
//     Status read(Reader& r, T& out) const;   // `out` is value-initialised
//     void write(Writer& w, const T& value) const;
// Read the next value with one of the Reader calls; report a value that does
// not fit with `r.fail(invalid_value(...))` right after reading it, so that
// text readers place the fault after the value, where it was found.
//
// Thread-safety: codecs are stateless; a Reader or Writer is used by one
// thread at a time.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"

namespace halyn_core::json {

// A reading fault on its way out. Text readers give it the place where it
// was found; faults of fit found inside a container get the place at the
// container's end, and faults from a parsed value have none.
struct Fault {
  JsonErrc kind = JsonErrc::data;
  std::string text;
  std::size_t line = 0;  // 0 while no place is known
  std::size_t column = 0;
  // The record members the fault lies in, outermost first and joined by
  // ".", as readers that withhold string values name them; empty otherwise.
  std::string member;

  // The text, then " in member `m`" when a member is named, then " at line L
  // column C" when the place is known.
  std::string message() const;
  JsonError error() const { return JsonError{kind, message()}; }
};

template <class T>
using Read = std::expected<T, Fault>;
using Status = std::expected<void, Fault>;

// Faults of fit, with the system's wording. `unexpected` describes the value
// found (see describe()), `expected` what the reader wanted.
Fault invalid_type(std::string_view unexpected, std::string_view expected);
Fault invalid_value(std::string_view unexpected, std::string_view expected);
Fault invalid_length(std::size_t length, std::string_view expected);
Fault missing_field(std::string_view name);
Fault duplicate_field(std::string_view name);
Fault unknown_field(std::string_view name, std::span<const std::string_view> fields);
Fault unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// A fault with a text of its own (for example a date-time that does not parse).
Fault custom_fault(std::string text);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no fields" /
// "there are no variants" when empty.
std::string one_of(std::span<const std::string_view> names, std::string_view none = "there are no variants");

// A JSON number as read: non-negative integers are unsigned, negative
// integers signed, anything with a fraction or exponent a double.
struct Number {
  enum class Type : std::uint8_t { unsigned_integer, signed_integer, floating };
  Type type = Type::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  static Number of_unsigned(std::uint64_t v) { return {Type::unsigned_integer, v, 0, 0}; }
  static Number of_signed(std::int64_t v) { return {Type::signed_integer, 0, v, 0}; }
  static Number of_float(double v) { return {Type::floating, 0, 0, v}; }
};

// How faults name a value found: "integer `5`", "floating point `1.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe(const Number& number);
std::string describe_string(std::string_view text);
std::string describe_bool(bool value);
std::string describe(const Json& value);

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

// How a reader's faults show a string value of the document. Documents that
// carry secrets (sign-in state, token responses, stored credentials) are read
// with the values withheld: a token may sit in the wrong member, and a
// fault's text travels into error messages and logs. Such faults name the
// member and what was expected instead ("invalid type: string, expected u64
// in member `active.expires_at`"); an unknown variant is not quoted either.
enum class StringValues : std::uint8_t { quoted, withheld };

struct ReadOptions {
  StringValues strings = StringValues::quoted;
};

// The reading mode of secret-bearing documents.
inline constexpr ReadOptions kSecretBearing{.strings = StringValues::withheld};

namespace internal {

// A name's length and first four bytes in one word: names whose words
// differ differ, so a lookup compares the bytes of few names, and of none
// up to four bytes long.
inline std::uint64_t name_signature(std::string_view name) {
  std::uint32_t head = 0;
  if (name.size() >= 4) {
    std::memcpy(&head, name.data(), 4);
  } else {
    for (std::size_t i = 0; i < name.size(); ++i) head |= std::uint32_t{static_cast<unsigned char>(name[i])} << (8 * i);
  }
  return std::uint64_t{name.size()} << 32 | head;
}

// The signatures of `names`, in their order.
inline std::vector<std::uint64_t> name_signatures(std::span<const std::string_view> names) {
  std::vector<std::uint64_t> out;
  out.reserve(names.size());
  for (const std::string_view name : names) out.push_back(name_signature(name));
  return out;
}

// Whether `name`, whose signature is `signature`, is `key`, whose signature
// is `key_signature`. The bytes after the first four are compared inline, in
// words, the last word overlapping the one before rather than a byte loop
// for the tail: names are short, and a matching signature mostly means a
// matching name.
inline bool same_name(std::string_view name, std::uint64_t signature, std::string_view key,
                      std::uint64_t key_signature) {
  if (signature != key_signature) return false;
  const std::size_t n = key.size();
  if (n <= 4) return true;
  const char* a = name.data();
  const char* b = key.data();
  if (n <= 8) {
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, a + n - 4, 4);
    std::memcpy(&y, b + n - 4, 4);
    return x == y;
  }
  const auto same_word = [&](std::size_t at) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    return x == y;
  };
  for (std::size_t i = 4; i + 8 < n; i += 8) {
    if (!same_word(i)) return false;
  }
  return same_word(n - 8);
}

// The first of `names` equal to `key`; `signatures` are theirs.
inline std::optional<std::size_t> find_name(std::span<const std::string_view> names,
                                            std::span<const std::uint64_t> signatures, std::string_view key) {
  const std::uint64_t signature = name_signature(key);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (same_name(names[i], signatures[i], key, signature)) return i;
  }
  return std::nullopt;
}

}  // namespace internal

// The names an enumeration accepts, with the precomputed "expected" text.
struct VariantNames {
  std::vector<std::string_view> names;
  std::string expected;  // one_of(names)

  explicit VariantNames(std::vector<std::string_view> all);
  std::optional<std::size_t> find(std::string_view name) const {
    return internal::find_name(names, signatures_, name);
  }

 private:
  std::vector<std::uint64_t> signatures_;  // of names
};

// The source a codec reads from. Calls mirror the shape of JSON: read one
// scalar, or enter a container and walk it. Every read_* takes the text
// naming what the codec expects, used when the next value has another type.
class Reader {
 public:
  explicit Reader(ReadOptions options = {}) : options_(options) {}
  virtual ~Reader() = default;

  const ReadOptions& options() const { return options_; }
  bool withholds_strings() const { return options_.strings == StringValues::withheld; }
  // How a fault names the string value `text` found: describe_string(text),
  // or "string" when values are withheld.
  std::string describe_found(std::string_view text) const;
  // unknown_variant(name, variants), the name left out when values are withheld.
  Fault variant_fault(std::string_view name, std::span<const std::string_view> variants) const;
  // `fault`, found in member `name` of a record, naming it when values are
  // withheld (inner members were named already, so the name goes first).
  Fault in_member(std::string_view name, Fault fault) const;

  // Type of the next value, consuming nothing but blanks.
  virtual Read<Kind> peek() = 0;

  virtual Status read_null(std::string_view expected) = 0;
  virtual Read<bool> read_bool(std::string_view expected) = 0;
  virtual Read<Number> read_number(std::string_view expected) = 0;
  // The view stays valid until the next call on this reader.
  virtual Read<std::string_view> read_string(std::string_view expected) = 0;
  // Any value, as a generic JSON value.
  virtual Read<Json> read_any() = 0;
  // Consumes the next value, whatever it is.
  virtual Status skip() = 0;

  // Arrays: begin_array, then next_element() before each element until it
  // gives false, then end_array(false). After a fault inside the array call
  // end_array(true) (it consumes the closing bracket when it is next) and
  // then place() the fault.
  virtual Status begin_array(std::string_view expected) = 0;
  virtual Read<bool> next_element() = 0;
  virtual Status end_array(bool after_fault) = 0;
  // Right after begin_array: how many elements the array holds, when the
  // reader knows it without reading them (0 when it does not).
  virtual std::size_t length_hint() const { return 0; }

  // Objects: begin_object, then next_key() until it gives no key; after each
  // key, either begin_member() and read the member's value, or fail. End as
  // for arrays.
  virtual Status begin_object(std::string_view expected) = 0;
  virtual Read<std::optional<std::string_view>> next_key() = 0;
  virtual Status begin_member() = 0;
  virtual Status end_object(bool after_fault) = 0;

  // A unit-only enumeration: its text as a string, or an object whose only
  // key is the text and whose value is null. Gives the index in `names`.
  virtual Read<std::size_t> read_variant(const VariantNames& names) = 0;

  // The invalid-type fault for the next value (consuming it when scalar).
  virtual Fault invalid_type(std::string_view expected) = 0;

  // Gives a fault that has no place yet the reader's current place.
  virtual void place(Fault& fault) const = 0;

  // place(fault) as an unexpected value, for `return r.fail(...)`.
  std::unexpected<Fault> fail(Fault fault) const {
    place(fault);
    return std::unexpected(std::move(fault));
  }

 private:
  ReadOptions options_;
};

// The sink a codec writes to.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  virtual void signed_integer(std::int64_t value) = 0;
  virtual void floating(double value) = 0;  // not finite: null
  // A 32-bit float is the number its shortest text says (as_written in
  // json.hpp), so a value or canonical text built from a record agrees with
  // the record's compact text; text writers write that text directly.
  virtual void floating32(float value) { floating(as_written(value)); }
  virtual void string(std::string_view value) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view key) = 0;
  // A key known to need no escape (a record's field names, checked when it
  // is declared): text writers copy it without looking for one.
  virtual void plain_key(std::string_view key) { this->key(key); }
  virtual void end_object() = 0;
  virtual void value(const Json& value) = 0;
  // Whether the writer puts an object's members in key order whatever order
  // they come in: a record then gives its fields in that order, which spares
  // the writer the sort.
  virtual bool orders_members() const { return false; }
};

// ---------------------------------------------------------------------------
// Readers and writers.

// Reads one JSON text. The 512th container nested in others is refused
// ("recursion limit exceeded"). The limit bounds the stack of every reader,
// writer, copy and destructor that walks a value or record recursively, and
// must stay above the deepest documents the engines accept: a workflow
// document nests four containers per sub-workflow, and so does its run
// result, and a checkpoint of a run through 31 nested sub-workflows (the
// most a run takes) must read back.
class TextReader final : public Reader {
 public:
  static constexpr int kMaxDepth = 512;

  explicit TextReader(std::string_view text, ReadOptions options = {}) : Reader(options), text_(text) {}

  // After the value: only blanks may follow.
  Status finish();

  Read<Kind> peek() override;
  Status read_null(std::string_view expected) override;
  Read<bool> read_bool(std::string_view expected) override;
  Read<Number> read_number(std::string_view expected) override;
  Read<std::string_view> read_string(std::string_view expected) override;
  Read<Json> read_any() override;
  Status skip() override;
  Status begin_array(std::string_view expected) override;
  Read<bool> next_element() override;
  Status end_array(bool after_fault) override;
  Status begin_object(std::string_view expected) override;
  Read<std::optional<std::string_view>> next_key() override;
  Status begin_member() override;
  Status end_object(bool after_fault) override;
  Read<std::size_t> read_variant(const VariantNames& names) override;
  Fault invalid_type(std::string_view expected) override;
  void place(Fault& fault) const override;

 private:
  int peek_byte();  // after blanks; -1 at the end
  Fault fault_at(std::size_t index, JsonErrc kind, std::string_view text) const;
  Fault error(JsonErrc kind, std::string_view text) const;       // at the consumed part
  Fault peek_error(JsonErrc kind, std::string_view text) const;  // at the next byte
  Status enter();                                                // depth check
  Status parse_ident(std::string_view rest);
  Read<Number> parse_number(bool positive);
  Read<double> parse_float(std::size_t start, bool positive);
  Status ignore_number();
  Read<std::string_view> parse_string(bool keep);
  Status parse_escape(bool validate);
  Read<std::uint16_t> hex4();
  Read<Json> parse_any();
  Read<std::size_t> variant_name(const VariantNames& names);

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_left_ = kMaxDepth;
  std::vector<bool> first_;  // per open container: no member read yet
  std::string scratch_;
};

namespace internal {
class Tape;
class TapeScalar;
}  // namespace internal

// Reads one JSON text through a tape of it (json/internal/tape.hpp): the
// rules of TextReader at a fraction of the cost. Its faults carry no place:
// a read that fails is read again by TextReader, whose fault the caller
// reports. read<T>() does exactly that. The codecs of this layer walk it as
// itself rather than through Reader, so its calls bind and inline
// (json/internal/tape_reader.hpp).
class TapeReader final : public Reader {
 public:
  explicit TapeReader(std::string_view text, ReadOptions options = {});
  ~TapeReader() override;
  TapeReader(const TapeReader&) = delete;
  TapeReader& operator=(const TapeReader&) = delete;

  // The text is one well-formed value, blanks around it, within the depth
  // TextReader accepts and with no number the tape leaves to TextReader;
  // when false, nothing else may be called.
  bool ready() const { return tape_ != nullptr; }
  // After the value: nothing of it may be left unread.
  Status finish();

  Read<Kind> peek() override;
  Status read_null(std::string_view expected) override;
  Read<bool> read_bool(std::string_view expected) override;
  Read<Number> read_number(std::string_view expected) override;
  Read<std::string_view> read_string(std::string_view expected) override;
  Read<Json> read_any() override;
  Status skip() override;
  Status begin_array(std::string_view expected) override;
  Read<bool> next_element() override;
  Status end_array(bool after_fault) override;
  std::size_t length_hint() const override { return length_; }
  Status begin_object(std::string_view expected) override;
  Read<std::optional<std::string_view>> next_key() override;
  Status begin_member() override;
  Status end_object(bool after_fault) override;
  Read<std::size_t> read_variant(const VariantNames& names) override;
  Fault invalid_type(std::string_view expected) override;
  void place(Fault&) const override {}

  // next_element() and next_key() for the codecs of this layer, which call
  // them once per element and member: a plain bool or view is cheaper to
  // give back than an expected. The key has no data after the object's last
  // member. Outside any container they give false and no key, and the
  // end_array or end_object that follows fails.
  bool more_elements() const { return !ends_.empty() && next_ < ends_.back(); }
  std::string_view next_key_view();
  // read_any() straight into `out`, for Codec<Json>.
  Status read_any_into(Json& out);
  // The value at the cursor, passed over, when it is no container: a Json is
  // made from it in the place that keeps it. Empty (the cursor stays) for a
  // container, which read_any_into reads.
  std::optional<internal::TapeScalar> next_scalar();

 private:
  // The shape of the text differs from what the codec walks; TextReader,
  // reading again, names the fault.
  static std::unexpected<Fault> astray();
  Status enter(bool object, std::string_view expected);
  Status leave(bool after_fault);

  internal::Tape* tape_ = nullptr;  // the thread's, held until destruction
  std::size_t next_ = 0;            // node of the next value or key
  std::vector<std::size_t> ends_;   // node after each open container
  std::size_t length_ = 0;          // of the array entered last
};

// Reads an already parsed value (or the members of an object buffered as a
// list, which keeps keys given twice).
class ValueReader final : public Reader {
 public:
  using Members = std::vector<std::pair<std::string, Json>>;

  // Values buffered while reading a tagged union: elements left over read
  // "invalid length n, expected m elements in sequence".
  enum Buffered { buffered };

  explicit ValueReader(const Json& root, ReadOptions options = {}) : Reader(options), current_(&root) {}
  ValueReader(const Json& root, Buffered, ReadOptions options = {})
      : Reader(options), current_(&root), buffered_(true) {}
  explicit ValueReader(const Members& members, ReadOptions options = {})
      : Reader(options), members_root_(&members), buffered_(true) {}

  Read<Kind> peek() override;
  Status read_null(std::string_view expected) override;
  Read<bool> read_bool(std::string_view expected) override;
  Read<Number> read_number(std::string_view expected) override;
  Read<std::string_view> read_string(std::string_view expected) override;
  Read<Json> read_any() override;
  Status skip() override;
  Status begin_array(std::string_view expected) override;
  Read<bool> next_element() override;
  Status end_array(bool after_fault) override;
  Status begin_object(std::string_view expected) override;
  Read<std::optional<std::string_view>> next_key() override;
  Status begin_member() override;
  Status end_object(bool after_fault) override;
  Read<std::size_t> read_variant(const VariantNames& names) override;
  Fault invalid_type(std::string_view expected) override;
  void place(Fault&) const override {}

 private:
  struct Frame {
    const Json* node = nullptr;
    const Members* members = nullptr;
    std::size_t index = 0;
    Json::const_iterator it;
  };
  const Json* current_ = nullptr;
  const Members* members_root_ = nullptr;  // pending root given as members
  bool buffered_ = false;
  std::vector<Frame> frames_;
};

// Compact text: no blanks; a key given to key() must be followed by a value.
// `out` holds the text written so far after every call.
class TextWriter final : public Writer {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}
  void null() override;
  void boolean(bool value) override;
  void unsigned_integer(std::uint64_t value) override;
  void signed_integer(std::int64_t value) override;
  void floating(double value) override;
  void floating32(float value) override;
  void string(std::string_view value) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view key) override;
  void plain_key(std::string_view key) override;
  void end_object() override;
  void value(const Json& value) override;
  // Writes again, as the next value, the `size` bytes of `out` from `begin`:
  // one whole value this writer wrote earlier.
  void repeat_written(std::size_t begin, std::size_t size);

 private:
  void separate() {
    if (pending_comma_) out_.push_back(',');
    pending_comma_ = true;
  }
  // The separator owed, then `n` bytes that `fill` writes at the place it is
  // given: one room check per token, no zero-filling.
  template <class Fill>
  void put(std::size_t n, Fill fill);
  std::string& out_;
  bool pending_comma_ = false;
};

// Indented text for people to read: each element and member on a line of
// its own, two spaces deeper than its container, ": " after a key; an empty
// array or object written "[]" / "{}" on its member's line; no final newline.
// Records keep their declared member order and generic values their sorted
// order, as in the compact form, whose escaping and numbers this shares.
class PrettyTextWriter final : public Writer {
 public:
  explicit PrettyTextWriter(std::string& out) : out_(out) {}
  void null() override;
  void boolean(bool value) override;
  void unsigned_integer(std::uint64_t value) override;
  void signed_integer(std::int64_t value) override;
  void floating(double value) override;
  void floating32(float value) override;
  void string(std::string_view value) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view key) override;
  void end_object() override;
  void value(const Json& value) override;

 private:
  // The separator and line break owed before the next value or key.
  void before_value();
  void close(char bracket);
  std::string& out_;
  // Per open container: whether it has a member yet.
  std::vector<bool> has_members_;
  bool after_key_ = false;
};

// Builds a Json value (objects sorted, as every generic value is; a key
// given twice keeps the value given last).
class ValueWriter final : public Writer {
 public:
  Json take() { return std::move(root_); }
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
  void value(const Json& value) override;
  bool orders_members() const override { return true; }

 private:
  // An open container: its members (keys empty in an array) are
  // stack_[base..]; whether an object's keys have come strictly ascending
  // so far; its own key in the object around it.
  struct Open {
    std::size_t base = 0;
    bool object = false;
    bool ascending = true;
    std::string key;
  };
  void put(Json value);
  Json root_;
  std::vector<Open> open_;
  std::vector<std::pair<std::string, Json>> stack_;
  std::vector<std::size_t> order_;  // scratch of end_object
  std::string key_;
};

// Writes a generic value as compact text, object keys in ascending order.
void write_value(std::string& out, const Json& value);

// ---------------------------------------------------------------------------
// Codecs of the common types.

template <class T>
struct Codec;  // specialised per type; records and enumerations in record.hpp

template <class T>
concept HasCodec = requires { sizeof(Codec<T>); };

template <class R>
concept AnyReader = std::derived_from<R, Reader>;

namespace internal {
// The reader a codec of this layer walks: a TapeReader as itself, any other
// through the Reader interface, so that a codec is compiled for those two
// readers only.
template <AnyReader R>
auto& walked(R& r) {
  if constexpr (std::is_same_v<R, TapeReader>) {
    return r;
  } else {
    return static_cast<Reader&>(r);
  }
}

// next_element() and next_key() by the cheapest call of the reader: gives
// false after the container's last element or member, else true (with the
// key).
template <class R>
Read<bool> next_element(R& r) {
  if constexpr (std::is_same_v<R, TapeReader>) {
    return r.more_elements();
  } else {
    return r.next_element();
  }
}
template <class R>
Read<bool> next_key(R& r, std::string_view& key) {
  if constexpr (std::is_same_v<R, TapeReader>) {
    key = r.next_key_view();
    return key.data() != nullptr;
  } else {
    HALYN_ASSIGN_OR_RETURN(const std::optional<std::string_view> next, r.next_key());
    if (!next) return false;
    key = *next;
    return true;
  }
}
}  // namespace internal

// Any JSON value, kept as it is (an object's key given twice keeps its last value).
template <>
struct Codec<Json> {
  template <AnyReader R>
  static Status read(R& r, Json& out) {
    if constexpr (std::is_same_v<R, TapeReader>) {
      return r.read_any_into(out);
    } else {
      HALYN_ASSIGN_OR_RETURN(out, r.read_any());
      return {};
    }
  }
  static void write(Writer& w, const Json& v) { w.value(v); }
};

// The codecs of the common types above are defined in
// json/internal/codecs.hpp; the building blocks a declaration may name:
//   OptionalCodec<Inner>  null or absent reads as none, a value by Inner
//   SequenceCodec<Inner>  a JSON array, element by element with Inner
//   MapCodec<Inner>       a JSON object as a map from its keys; a key given
//                         twice keeps its last value
//   ObjectCodec           a JSON object kept whole as a Json value (the
//                         free-form members of records); any other value
//                         is "invalid type: ..., expected a map"
template <class Inner>
struct OptionalCodec;
template <class Inner>
struct SequenceCodec;
template <class Inner>
struct MapCodec;
struct ObjectCodec;

// The string map of free-form JSON values that records hold. Its nodes and
// bucket arrays come from the per-thread block cache that Json's containers
// use (json/internal/node_allocator.hpp); hash and equality are the standard
// ones, so a map's iteration order is what std::unordered_map gives.
using JsonMap = std::unordered_map<std::string, Json, std::hash<std::string>, std::equal_to<std::string>,
                                   internal::NodeAllocator<std::pair<const std::string, Json>>>;

// A list of strings that records hold (an action's declared keys), its array
// from the same per-thread block cache: a proposal read from text holds a
// thousand of them, mostly of one or two keys, made and freed together.
using StringList = std::vector<std::string, internal::NodeAllocator<std::string>>;

// ---------------------------------------------------------------------------
// Entry points.

template <class T, class C = Codec<T>>
Result<T, JsonError> read(std::string_view text, ReadOptions options, const C& codec = C{}) {
  {
    TapeReader tape(text, options);
    if (tape.ready()) {
      T out{};
      if (codec.read(tape, out) && tape.finish()) return out;
    }
  }
  TextReader reader(text, options);
  T out{};
  if (auto s = codec.read(reader, out); !s) return std::unexpected(s.error().error());
  if (auto s = reader.finish(); !s) return std::unexpected(s.error().error());
  return out;
}

template <class T, class C = Codec<T>>
  requires(!std::is_same_v<C, ReadOptions>)
Result<T, JsonError> read(std::string_view text, const C& codec = C{}) {
  return read<T>(text, ReadOptions{}, codec);
}

template <class T, class C = Codec<T>>
Result<T, JsonError> read_value(const Json& value, ReadOptions options, const C& codec = C{}) {
  ValueReader reader(value, options);
  T out{};
  if (auto s = codec.read(reader, out); !s) return std::unexpected(s.error().error());
  return out;
}

template <class T, class C = Codec<T>>
  requires(!std::is_same_v<C, ReadOptions>)
Result<T, JsonError> read_value(const Json& value, const C& codec = C{}) {
  return read_value<T>(value, ReadOptions{}, codec);
}

// Parses JSON text into a generic value.
inline Result<Json, JsonError> parse(std::string_view text) { return read<Json>(text); }

template <class T, class C = Codec<T>>
std::string write(const T& value, const C& codec = C{}) {
  std::string out;
  TextWriter writer(out);
  codec.write(writer, value);
  return out;
}

template <class T, class C = Codec<T>>
std::string write_pretty(const T& value, const C& codec = C{}) {
  std::string out;
  PrettyTextWriter writer(out);
  codec.write(writer, value);
  return out;
}

template <class T, class C = Codec<T>>
Json to_value(const T& value, const C& codec = C{}) {
  ValueWriter writer;
  codec.write(writer, value);
  return writer.take();
}

// A map of free-form values as one object, its members copied straight in
// and sorted once: the generic writer would copy each value once more, on
// paths that convert a map for every action.
Json to_value(const JsonMap& map);

// Puts a map's members into an empty object's own container (or a type
// built on it), appended as the map holds them and sorted once: inserted one
// by one in key order, each would shift those after it, and a map of a
// thousand keys would pay that a thousand times.
void take_members(Json::object_t& members, const JsonMap& map);
void take_members(Json::object_t& members, JsonMap&& map);

}  // namespace halyn_core::json

#include "halyn/core/json/internal/tape_reader.hpp"  // IWYU pragma: export
#include "halyn/core/json/internal/codecs.hpp"       // IWYU pragma: export
