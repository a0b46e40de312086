#include "ed25519_check.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

namespace halyn_bundle::detail {
namespace {

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

// The field prime p = 2^255 - 19 and the curve constant d = -121665 / 121666
// mod p, made once.
struct CurveConstants {
  Bn p = bn();
  Bn d = bn();

  CurveConstants() {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    Bn num = bn(), den = bn();
    BN_set_word(num.get(), 121665);
    BN_sub(num.get(), p.get(), num.get());
    BN_set_word(den.get(), 121666);
    BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get());
    BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());
  }
};

const CurveConstants& curve() {
  static const CurveConstants constants;
  return constants;
}

}  // namespace

// Whether the 32 bytes encode a point of edwards25519 as the check decodes
// it: y is the low 255 bits (little-endian, taken modulo p) and a point
// exists when x^2 = u / v, u = y^2 - 1, v = d y^2 + 1, has a root. u / v is a
// square exactly when u v is (v is never zero: d is not a square), and the
// Jacobi symbol tells that without an exponentiation. The sign bit picks one
// of the two roots and so never makes a key fail.
bool is_curve_point(std::string_view key) {
  unsigned char y_bytes[kKeyBytes];
  for (std::size_t i = 0; i < kKeyBytes; ++i) y_bytes[i] = static_cast<unsigned char>(key[i]);
  y_bytes[31] &= 0x7f;
  const CurveConstants& c = curve();
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn y = bn(), y2 = bn(), u = bn(), v = bn(), uv = bn();
  if (!ctx || !y || !y2 || !u || !v || !uv) return false;
  BN_lebin2bn(y_bytes, kKeyBytes, y.get());
  BN_nnmod(y.get(), y.get(), c.p.get(), ctx.get());
  BN_mod_sqr(y2.get(), y.get(), c.p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), BN_value_one(), c.p.get(), ctx.get());
  BN_mod_mul(v.get(), c.d.get(), y2.get(), c.p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), BN_value_one(), c.p.get(), ctx.get());
  BN_mod_mul(uv.get(), u.get(), v.get(), c.p.get(), ctx.get());
  return BN_kronecker(uv.get(), c.p.get(), ctx.get()) != -1;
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

}  // namespace halyn_bundle::detail
