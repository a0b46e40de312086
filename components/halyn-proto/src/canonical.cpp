#include "halyn/proto/canonical.hpp"

#include <openssl/sha.h>

#include <cmath>
#include <stdexcept>

#include "halyn/core/json_canonical.hpp"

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

void InteroperableNumberValidator::value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned: unsigned_integer(value.get<std::uint64_t>()); return;
    case Json::value_t::number_integer: signed_integer(value.get<std::int64_t>()); return;
    case Json::value_t::number_float: floating(value.get<double>()); return;
    case Json::value_t::array:
      for (const auto& element : value.get_ref<const Json::array_t&>()) this->value(element);
      return;
    case Json::value_t::object:
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) this->value(member);
      return;
    default: return;
  }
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

// A canonical text that lives only until it is hashed: this thread's buffer,
// which keeps its storage for the next digest, up to a modest size.
class ScratchText {
 public:
  ScratchText() : text_(buffer()) { text_.clear(); }
  ~ScratchText() {
    constexpr std::size_t kKeptBytes = std::size_t{1} << 22;
    if (text_.capacity() > kKeptBytes) text_ = {};
  }
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;
  std::string& text() { return text_; }

 private:
  static std::string& buffer() {
    thread_local std::string text;
    return text;
  }
  std::string& text_;
};

}  // namespace

halyn_core::Result<std::string, CanonicalError> sha256_of_text(std::string_view text) {
  ScratchText canonical;
  HALYN_TRY(write_checked(canonical.text(), text));
  return sha256_hex(canonical.text());
}

std::string sha256_unchecked(const Json& value) {
  ScratchText canonical;
  halyn_core::json::write_canonical(canonical.text(), value);
  return sha256_hex(canonical.text());
}

std::string sha256_hex(std::string_view bytes) {
  // The high-level one-shot digest allocates and frees a context and the
  // provider's state on every call, which costs more than hashing the short
  // texts most digests are of. The low-level functions (marked deprecated in
  // favour of it) keep the context on the stack and run the same block code.
  unsigned char digest[SHA256_DIGEST_LENGTH];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA256_CTX context;
  const bool hashed = SHA256_Init(&context) == 1 && SHA256_Update(&context, bytes.data(), bytes.size()) == 1 &&
                      SHA256_Final(digest, &context) == 1;
#pragma GCC diagnostic pop
  if (!hashed) throw std::runtime_error("SHA-256 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * SHA256_DIGEST_LENGTH, '0');
  for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace halyn_proto::canonical
