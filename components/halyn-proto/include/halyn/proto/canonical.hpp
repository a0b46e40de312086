// Canonical JSON (RFC 8785) and the content digest built on it.
//
// Digests must come out the same on every machine and in every language that
// reads the same data, so numbers are checked before writing: RFC 8785 writes
// every number as an IEEE 754 double, and instead of being rounded, an
// integer value beyond ±(2^53 − 1) or a float that is not finite is refused.
// The JSON reader reads an integer too large for 64 bits as a float (as the
// daemon does), so such a number arrives here as a float and is written in
// its shortest double form, not refused. A record's 32-bit float is the
// double its compact text says (json::as_written), as in the record's
// generic value, so a record and its value give one text. A string or
// member name that is not well-formed UTF-8 is refused too: the writers of
// halyn-core write such a text in its lossy form, and two texts that differ
// must not share a digest. Booleans and nulls are not restricted.
//
//   canonical::check(value)   -> nothing, or the refusal (what json(value)
//                                would refuse, without writing the text)
//   canonical::json(value)    -> canonical text, or the refusal
//   canonical::sha256(value)  -> 64 lower-case hexadecimal characters of the
//                                SHA-256 of that text, or the refusal
//   canonical::value_sha256(record)
//                             -> what sha256(json::to_value(record)) gives (the
//                                digest, or the refusal of the record's
//                                generic value, checked in that value's
//                                order), without building the value
//   canonical::json_of_text(text), canonical::sha256_of_text(text)
//                             -> the same for the value JSON text holds, read
//                                with the JSON reader's rules but without
//                                building the value; text that does not read
//                                fails with the reader's fault
//
// `value` is a Json value or anything with a JSON codec (a record, a string
// map of values, a list of records), taken in its JSON form.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_proto::canonical {

enum class CanonicalErrc { failed, unreadable };

constexpr std::string_view error_format(CanonicalErrc e) {
  switch (e) {
    case CanonicalErrc::failed: return "RFC 8785 canonicalization failed: {}";
    case CanonicalErrc::unreadable: return "{}";  // the JSON reader's own text
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(CanonicalErrc) { return halyn_core::FailureClass::invalid_input; }

using CanonicalError = halyn_core::Error<CanonicalErrc>;

// The texts of the number check, placed into the text above.
inline constexpr std::string_view kUnsafeInteger =
    "integer outside the interoperable safe integer range -9007199254740991..=9007199254740991";
inline constexpr std::string_view kInvalidFloat = "invalid float value";
inline constexpr std::string_view kNotUtf8 = "text that is not UTF-8";

inline constexpr std::uint64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

// Walks a value as it is written, producing nothing, and keeps the first
// number that is not interoperable or text that is not UTF-8.
class InteroperableNumberValidator final : public halyn_core::json::Writer {
 public:
  // The check's text for the first offending number, if any.
  const std::optional<std::string_view>& error() const { return error_; }

  void null() override {}
  void boolean(bool) override {}
  void unsigned_integer(std::uint64_t value) override;
  void signed_integer(std::int64_t value) override;
  void floating(double value) override;
  void string(std::string_view value) override;
  void begin_array() override {}
  void end_array() override {}
  void begin_object() override {}
  void key(std::string_view key) override;
  void end_object() override {}
  void value(const halyn_core::json::Json& value) override;

 private:
  void refuse(std::string_view text) {
    if (!error_) error_ = text;
  }
  std::optional<std::string_view> error_;
};

// Appends the RFC 8785 text of what a codec writes into it, checking its
// numbers on the way as InteroperableNumberValidator does: the same text, and
// the same first refusal, as writing the codec's value and then that value,
// without building the value. Each object's members are written as they come
// and put in order when the object closes; a key given twice keeps the value
// given last. After a refusal the text is incomplete.
class TextWriter final : public halyn_core::json::Writer {
 public:
  // The containers a writer keeps between its calls; a writer may borrow
  // them to spare their allocations (one writer at a time).
  struct Stacks;
  explicit TextWriter(std::string& out);
  // With `key_order`, records are asked for their fields in key order
  // (orders_members): the same text without sorting their members, but the
  // numbers then come, and are checked, in that order too, so a caller that
  // reports the first refusal in written order checks them beforehand.
  TextWriter(std::string& out, Stacks& stacks, bool key_order = false);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // The check's text for the first offending number, if any.
  const std::optional<std::string_view>& error() const { return numbers_.error(); }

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
  void plain_key(std::string_view key) override;
  void end_object() override;
  void value(const halyn_core::json::Json& value) override;
  bool orders_members() const override { return key_order_; }

 private:
  void separate();
  // Records the member that `key` opens; its quoted text is written next.
  void open_member(std::string_view key);
  std::string_view key_of(std::size_t member) const;

  std::string& out_;
  InteroperableNumberValidator numbers_;
  std::unique_ptr<Stacks> own_;
  Stacks& stacks_;
  bool key_order_ = false;
};

struct TextWriter::Stacks {
  // Where a member's text and its unescaped key sit: `out[begin, end)`
  // ("key":value, no comma) and `keys[key_begin, key_end)`.
  struct Member {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t key_begin = 0;
    std::size_t key_end = 0;
  };
  struct Open {
    std::size_t start = 0;  // the bracket's position in the text
    std::size_t first_member = 0;
    std::size_t keys_start = 0;
    bool object = false;
    bool empty = true;
    bool ascending = true;
  };
  std::vector<Open> open;
  std::vector<Member> members;
  std::string keys;
  std::vector<std::size_t> order;  // scratch of end_object
  std::string sorted;              // scratch of end_object
};

// The RFC 8785 text of a value whose numbers are already known to pass.
std::string write_unchecked(const halyn_core::json::Json& value);

using Sha256Digest = std::array<unsigned char, 32>;

// The SHA-256 digest of `bytes`.
Sha256Digest sha256_digest(std::string_view bytes);

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The lower-case hexadecimal SHA-256 of write_unchecked(value).
std::string sha256_unchecked(const halyn_core::json::Json& value);

template <class T, class C = halyn_core::json::Codec<T>>
halyn_core::Result<void, CanonicalError> check(const T& value, const C& codec = C{}) {
  InteroperableNumberValidator validator;
  codec.write(validator, value);
  if (validator.error()) return halyn_core::fail(CanonicalErrc::failed, *validator.error());
  return {};
}

namespace detail {
// What writes a value into a writer, without its type.
struct Written {
  const void* value;
  const void* codec;
  void (*write)(const void* value, const void* codec, halyn_core::json::Writer& writer);
};
template <class T, class C>
Written written(const T& value, const C& codec) {
  return {&value, &codec, [](const void* v, const void* c, halyn_core::json::Writer& w) {
            static_cast<const C*>(c)->write(w, *static_cast<const T*>(v));
          }};
}
template <class T>
constexpr bool kStreamed = !std::is_same_v<T, halyn_core::json::Json>;

halyn_core::Result<std::string, CanonicalError> json_of(Written written);
halyn_core::Result<std::string, CanonicalError> sha256_of(Written written);
halyn_core::Result<std::string, CanonicalError> value_sha256_of(Written written);
}  // namespace detail

template <class T, class C = halyn_core::json::Codec<T>>
halyn_core::Result<std::string, CanonicalError> json(const T& value, const C& codec = C{}) {
  if constexpr (detail::kStreamed<T>) {
    return detail::json_of(detail::written(value, codec));
  } else {
    HALYN_TRY(check(value, codec));
    if constexpr (std::is_same_v<T, halyn_core::json::Json>) {
      return write_unchecked(value);
    } else {
      return write_unchecked(halyn_core::json::to_value(value, codec));
    }
  }
}

halyn_core::Result<std::string, CanonicalError> json_of_text(std::string_view text);
halyn_core::Result<std::string, CanonicalError> sha256_of_text(std::string_view text);

template <class T, class C = halyn_core::json::Codec<T>>
halyn_core::Result<std::string, CanonicalError> sha256(const T& value, const C& codec = C{}) {
  if constexpr (detail::kStreamed<T>) {
    return detail::sha256_of(detail::written(value, codec));
  } else {
    HALYN_TRY(check(value, codec));
    if constexpr (std::is_same_v<T, halyn_core::json::Json>) {
      return sha256_unchecked(value);
    } else {
      return sha256_unchecked(halyn_core::json::to_value(value, codec));
    }
  }
}

// The digest of a record's generic value: the text written straight from the
// record, which is the value's text whenever its numbers pass. A refusal is
// the value's own (its first offending number in the value's key order, a
// record's non-finite float made null by the value), so that is looked up on
// the value, which is built only then.
template <class T, class C = halyn_core::json::Codec<T>>
  requires detail::kStreamed<T>
halyn_core::Result<std::string, CanonicalError> value_sha256(const T& value, const C& codec = C{}) {
  return detail::value_sha256_of(detail::written(value, codec));
}

}  // namespace halyn_proto::canonical
