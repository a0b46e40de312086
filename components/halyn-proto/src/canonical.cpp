#include "halyn/proto/canonical.hpp"

#include <openssl/evp.h>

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

halyn_core::Result<std::string, CanonicalError> sha256_of_text(std::string_view text) {
  // The canonical text lives only until it is hashed: this thread's buffer
  // keeps its storage for the next digest, up to a modest size.
  constexpr std::size_t kKeptBytes = std::size_t{1} << 22;
  thread_local std::string canonical;
  canonical.clear();
  auto written = write_checked(canonical, text);
  std::string digest;
  if (written) digest = sha256_hex(canonical);
  if (canonical.capacity() > kKeptBytes) canonical = {};
  if (!written) return std::unexpected(std::move(written.error()));
  return digest;
}

namespace {

// Fetched once for the process: passing EVP_sha256() makes every digest look
// the algorithm up in the provider tables again, which costs more than
// hashing a short text.
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return method;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256_method(), nullptr) != 1)
    throw std::runtime_error("SHA-256 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(length) * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace halyn_proto::canonical
