#include "halyn/bundle/signature.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

#include "halyn/core/base64.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"

namespace halyn_bundle {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
constexpr std::string_view kNotAPoint = "public key is not a point of the Ed25519 curve";
constexpr std::string_view kMismatch = "signature does not match the manifest";

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

// Whether the 32 bytes encode a point of edwards25519 as the check decodes
// it: y is the low 255 bits (little-endian, taken modulo p) and a point
// exists when x^2 = (y^2 - 1) / (d y^2 + 1) has a root. The sign bit picks
// one of the two roots and so never makes a key fail.
bool is_curve_point(std::string_view key) {
  unsigned char y_bytes[kKeyBytes];
  for (std::size_t i = 0; i < kKeyBytes; ++i) y_bytes[i] = static_cast<unsigned char>(key[i]);
  y_bytes[31] &= 0x7f;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p = bn(), d = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), x2 = bn(), e = bn(), r = bn(), one = bn();
  if (!ctx || !p || !d || !y || !y2 || !u || !v || !x2 || !e || !r || !one) return false;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_one(one.get());
  Bn num = bn(), den = bn();
  BN_set_word(num.get(), 121665);
  BN_sub(num.get(), p.get(), num.get());
  BN_set_word(den.get(), 121666);
  BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get());
  BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());

  BN_lebin2bn(y_bytes, kKeyBytes, y.get());
  BN_nnmod(y.get(), y.get(), p.get(), ctx.get());
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
  // d is not a square, so d y^2 + 1 is never zero.
  if (BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) == nullptr) return false;
  BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get());
  if (BN_is_zero(x2.get())) return true;
  // Euler's criterion: x2 is a square exactly when x2^((p-1)/2) is 1.
  BN_sub(e.get(), p.get(), one.get());
  BN_rshift1(e.get(), e.get());
  BN_mod_exp(r.get(), x2.get(), e.get(), p.get(), ctx.get());
  return BN_is_one(r.get());
}

// OpenSSL's check is the plain one: it refuses s >= L and nothing of small
// order, and compares the encoding of [s]B - [k]A with R.
bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

halyn_core::Result<std::string, BundleError> canonical_manifest_bytes(const AgentManifest& manifest) {
  if (const auto* process = std::get_if<ExternalProcessTransport>(&manifest.transport)) {
    if (process->cwd && !halyn_core::is_utf8(*process->cwd)) {
      return halyn_core::fail(BundleErrc::json, "path contains invalid UTF-8 characters");
    }
  }
  if (!manifest.publisher || !manifest.publisher->signature) return halyn_core::json::write(manifest);
  AgentManifest unsigned_copy = manifest;
  unsigned_copy.publisher->signature.reset();
  return halyn_core::json::write(unsigned_copy);
}

halyn_core::Result<std::string, std::string> decode_base64(std::string_view text) {
  auto bytes = halyn_core::decode_base64(text);
  if (!bytes) return std::unexpected(std::string("not padded standard base64"));
  return std::move(*bytes);
}

halyn_core::Result<void, BundleError> verify_signature(const AgentManifest& manifest) {
  using halyn_core::fail;
  if (!manifest.publisher) return fail(BundleErrc::missing_publisher);
  const PublisherInfo& publisher = *manifest.publisher;
  if (!publisher.key_id) return fail(BundleErrc::key_malformed, "missing key_id");
  if (!publisher.signature) return fail(BundleErrc::signature, "missing signature");
  const auto key = decode_base64(*publisher.key_id);
  if (!key) return fail(BundleErrc::key_malformed, "key_id base64: " + key.error());
  if (key->size() != kKeyBytes) return fail(BundleErrc::key_malformed, "key_id must be 32 bytes");
  if (!is_curve_point(*key)) return fail(BundleErrc::key_malformed, kNotAPoint);
  const auto signature = decode_base64(*publisher.signature);
  if (!signature) return fail(BundleErrc::signature, "signature base64: " + signature.error());
  if (signature->size() != kSignatureBytes) return fail(BundleErrc::signature, "signature must be 64 bytes");
  HALYN_ASSIGN_OR_RETURN(const std::string message, canonical_manifest_bytes(manifest));
  if (!ed25519_verify(*key, *signature, message)) return fail(BundleErrc::signature, kMismatch);
  return {};
}

}  // namespace halyn_bundle
