#include "halyn/proto/canonical.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "halyn/core/json_canonical.hpp"
#include "halyn/core/text.hpp"

namespace halyn_proto::canonical {

using halyn_core::json::Json;

void InteroperableNumberValidator::unsigned_integer(std::uint64_t value) {
  if (value > kMaxSafeInteger) refuse(kUnsafeInteger);
}

void InteroperableNumberValidator::signed_integer(std::int64_t value) {
  if (value < -static_cast<std::int64_t>(kMaxSafeInteger) || value > static_cast<std::int64_t>(kMaxSafeInteger))
    refuse(kUnsafeInteger);
}

void InteroperableNumberValidator::floating(double value) {
  if (!std::isfinite(value)) refuse(kInvalidFloat);
}

void InteroperableNumberValidator::string(std::string_view value) {
  if (!halyn_core::is_utf8(value)) refuse(kNotUtf8);
}

void InteroperableNumberValidator::key(std::string_view key) { string(key); }

void InteroperableNumberValidator::value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: string(value.get_ref<const std::string&>()); return;
    case Json::value_t::number_unsigned: unsigned_integer(value.get<std::uint64_t>()); return;
    case Json::value_t::number_integer: signed_integer(value.get<std::int64_t>()); return;
    case Json::value_t::number_float: floating(value.get<double>()); return;
    case Json::value_t::array:
      for (const auto& element : value.get_ref<const Json::array_t&>()) this->value(element);
      return;
    case Json::value_t::object:
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        string(key);
        this->value(member);
      }
      return;
    default: return;
  }
}

TextWriter::TextWriter(std::string& out) : out_(out), own_(std::make_unique<Stacks>()), stacks_(*own_) {}

TextWriter::TextWriter(std::string& out, Stacks& stacks, bool key_order)
    : out_(out), stacks_(stacks), key_order_(key_order) {
  stacks_.open.clear();
  stacks_.members.clear();
  stacks_.keys.clear();
}

TextWriter::~TextWriter() = default;

void TextWriter::separate() {
  if (stacks_.open.empty() || stacks_.open.back().object) return;
  Stacks::Open& array = stacks_.open.back();
  if (!array.empty) out_.push_back(',');
  array.empty = false;
}

std::string_view TextWriter::key_of(std::size_t member) const {
  const Stacks::Member& m = stacks_.members[member];
  return std::string_view(stacks_.keys).substr(m.key_begin, m.key_end - m.key_begin);
}

void TextWriter::null() {
  separate();
  out_ += "null";
}

void TextWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  numbers_.unsigned_integer(value);
  separate();
  out_ += fmt::format_int(value).c_str();
}

void TextWriter::signed_integer(std::int64_t value) {
  numbers_.signed_integer(value);
  separate();
  out_ += fmt::format_int(value).c_str();
}

void TextWriter::floating(double value) {
  numbers_.floating(value);
  separate();
  if (std::isfinite(value)) {
    halyn_core::json::append_ecmascript_number(out_, value);
  } else {
    out_ += "null";
  }
}

void TextWriter::string(std::string_view value) {
  numbers_.string(value);
  separate();
  halyn_core::json::append_quoted(out_, value);
}

void TextWriter::value(const Json& value) {
  numbers_.value(value);
  separate();
  halyn_core::json::write_canonical(out_, value);
}

void TextWriter::begin_array() {
  separate();
  stacks_.open.push_back(Stacks::Open{.start = out_.size(), .object = false});
  out_.push_back('[');
}

void TextWriter::end_array() {
  out_.push_back(']');
  stacks_.open.pop_back();
}

void TextWriter::begin_object() {
  separate();
  stacks_.open.push_back(Stacks::Open{
      .start = out_.size(), .first_member = stacks_.members.size(), .keys_start = stacks_.keys.size(), .object = true});
  out_.push_back('{');
}

void TextWriter::key(std::string_view key) {
  numbers_.key(key);
  open_member(key);
  halyn_core::json::append_quoted(out_, key);
  out_.push_back(':');
}

void TextWriter::plain_key(std::string_view key) {
  open_member(key);
  out_.push_back('"');
  out_ += key;
  out_ += "\":";
}

void TextWriter::open_member(std::string_view key) {
  Stacks::Open& object = stacks_.open.back();
  auto& members = stacks_.members;
  if (members.size() > object.first_member) {
    members.back().end = out_.size();
    if (object.ascending && !halyn_core::json::utf16_before(key_of(members.size() - 1), key)) {
      object.ascending = false;
    }
    out_.push_back(',');
  }
  const std::size_t key_begin = stacks_.keys.size();
  stacks_.keys += key;
  members.push_back(Stacks::Member{.begin = out_.size(), .end = 0, .key_begin = key_begin, .key_end = stacks_.keys.size()});
}

void TextWriter::end_object() {
  const Stacks::Open object = stacks_.open.back();
  stacks_.open.pop_back();
  auto& members = stacks_.members;
  const std::size_t first = object.first_member;
  if (members.size() > first) members.back().end = out_.size();
  if (object.ascending) {
    out_.push_back('}');
  } else {
    // Stable, so that of a key given twice the last given comes last and
    // is the one kept.
    auto& order = stacks_.order;
    order.clear();
    for (std::size_t m = first; m < members.size(); ++m) order.push_back(m);
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
      return halyn_core::json::utf16_before(key_of(a), key_of(b));
    });
    auto& sorted = stacks_.sorted;
    sorted.clear();
    sorted.push_back('{');
    bool written = false;
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k + 1 < order.size() && key_of(order[k + 1]) == key_of(order[k])) continue;
      if (written) sorted.push_back(',');
      written = true;
      const Stacks::Member& member = members[order[k]];
      sorted.append(out_, member.begin, member.end - member.begin);
    }
    sorted.push_back('}');
    out_.resize(object.start);
    out_ += sorted;
  }
  members.resize(first);
  stacks_.keys.resize(object.keys_start);
}

std::string write_unchecked(const Json& value) {
  std::string out;
  halyn_core::json::write_canonical(out, value);
  return out;
}

namespace {

halyn_core::Result<void, CanonicalError> write_checked(std::string& out, std::string_view text) {
  out.reserve(text.size());
  InteroperableNumberValidator validator;
  if (auto s = halyn_core::json::write_canonical_text(out, text, validator); !s) {
    return halyn_core::fail(CanonicalErrc::unreadable, s.error().message);
  }
  if (validator.error()) return halyn_core::fail(CanonicalErrc::failed, *validator.error());
  return {};
}

}  // namespace

halyn_core::Result<std::string, CanonicalError> json_of_text(std::string_view text) {
  std::string out;
  HALYN_TRY(write_checked(out, text));
  return out;
}

namespace {

// This thread's `T`, lent to one user at a time and kept for the next, unless
// `trim` finds it grown past a modest size and lets it go.
template <class T, void (*trim)(T&)>
class Scratch {
 public:
  Scratch() : value_(kept()) {}
  ~Scratch() { trim(value_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T& get() { return value_; }

 private:
  static T& kept() {
    thread_local T value;
    return value;
  }
  T& value_;
};

// A canonical text that lives only until it is hashed: it keeps its storage
// for the next digest.
void trim_text(std::string& text) {
  constexpr std::size_t kKeptBytes = std::size_t{1} << 22;
  if (text.capacity() > kKeptBytes) {
    text = {};
  } else {
    text.clear();
  }
}
using ScratchText = Scratch<std::string, trim_text>;

// A writer's containers, kept for the next text.
void trim_stacks(TextWriter::Stacks& stacks) {
  constexpr std::size_t kKeptEntries = std::size_t{1} << 12;
  if (stacks.members.capacity() > kKeptEntries || stacks.keys.capacity() > 16 * kKeptEntries ||
      stacks.sorted.capacity() > 256 * kKeptEntries) {
    stacks = {};
  }
}
using ScratchStacks = Scratch<TextWriter::Stacks, trim_stacks>;

}  // namespace

halyn_core::Result<std::string, CanonicalError> sha256_of_text(std::string_view text) {
  ScratchText canonical;
  HALYN_TRY(write_checked(canonical.get(), text));
  return sha256_hex(canonical.get());
}

std::string sha256_unchecked(const Json& value) {
  ScratchText canonical;
  halyn_core::json::write_canonical(canonical.get(), value);
  return sha256_hex(canonical.get());
}

namespace detail {

namespace {

// The numbers are checked in the order the codec gives them unasked, which
// is the order of the first refusal; the text is then written with the
// fields of records in key order, which spares sorting every record object.
halyn_core::Result<void, CanonicalError> write_to(std::string& out, Written written) {
  InteroperableNumberValidator numbers;
  written.write(written.value, written.codec, numbers);
  if (numbers.error()) return halyn_core::fail(CanonicalErrc::failed, *numbers.error());
  ScratchStacks stacks;
  TextWriter writer(out, stacks.get(), true);
  written.write(written.value, written.codec, writer);
  return {};
}

}  // namespace

halyn_core::Result<std::string, CanonicalError> json_of(Written written) {
  std::string out;
  HALYN_TRY(write_to(out, written));
  return out;
}

halyn_core::Result<std::string, CanonicalError> sha256_of(Written written) {
  ScratchText canonical;
  HALYN_TRY(write_to(canonical.get(), written));
  return sha256_hex(canonical.get());
}

halyn_core::Result<std::string, CanonicalError> value_sha256_of(Written written) {
  {
    ScratchText canonical;
    ScratchStacks stacks;
    // Records in key order: the order their generic value holds their
    // members in, so no record object is sorted.
    TextWriter writer(canonical.get(), stacks.get(), true);
    written.write(written.value, written.codec, writer);
    if (!writer.error()) return sha256_hex(canonical.get());
  }
  // The writer met the numbers with string maps in their own order, and a
  // value holds a record's non-finite float as null: what is refused, and
  // first, is the value's to say.
  halyn_core::json::ValueWriter builder;
  written.write(written.value, written.codec, builder);
  return halyn_proto::canonical::sha256(builder.take());
}

}  // namespace detail

Sha256Digest sha256_digest(std::string_view bytes) {
  // The high-level one-shot digest allocates and frees a context and the
  // provider's state on every call, which costs more than hashing the short
  // texts most digests are of. The low-level functions (marked deprecated in
  // favour of it) keep the context on the stack and run the same block code.
  Sha256Digest digest;
  static_assert(std::tuple_size_v<Sha256Digest> == SHA256_DIGEST_LENGTH);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA256_CTX context;
  const bool hashed = SHA256_Init(&context) == 1 && SHA256_Update(&context, bytes.data(), bytes.size()) == 1 &&
                      SHA256_Final(digest.data(), &context) == 1;
#pragma GCC diagnostic pop
  if (!hashed) throw std::runtime_error("SHA-256 digest failed");
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  return halyn_core::hex_text(sha256_digest(bytes));
}

}  // namespace halyn_proto::canonical
