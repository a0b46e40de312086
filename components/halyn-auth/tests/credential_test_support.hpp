// Fixtures of the credential tests: tokens whose claims the code reads, and
// an in-memory secret store that runs a hook before each read (another
// process writing meanwhile) and can deny access.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "halyn/secrets/secret_store.hpp"
#include "state_test_support.hpp"

namespace credential_test_support {

// Unpadded base64url of `bytes`.
inline std::string encode_base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kAlphabet[(bits >> held) & 0x3F];
    }
  }
  if (held > 0) out += kAlphabet[(bits << (6 - held)) & 0x3F];
  return out;
}

// A three-segment token whose payload is `claims` (JSON text).
inline std::string token_with_claims(std::string_view claims) { return "h." + encode_base64url(claims) + ".s"; }

class HookedSecrets final : public halyn_secrets::SecretStore {
 public:
  state_test_support::MemorySecrets inner;
  // Called with the number of the read (1 for the first).
  std::function<void(int)> before_get;
  int gets = 0;
  bool denied = false;

  halyn_secrets::SecretResult<halyn_core::SecretText> get(const halyn_secrets::SecretRef& ref) override {
    ++gets;
    if (before_get) before_get(gets);
    if (denied) return halyn_core::fail(halyn_secrets::SecretErrc::access_denied, "user denied");
    return inner.get(ref);
  }
  halyn_secrets::SecretResult<void> put(const halyn_secrets::SecretRef& ref,
                                        const halyn_core::SecretText& value) override {
    return inner.put(ref, value);
  }
  halyn_secrets::SecretResult<void> remove(const halyn_secrets::SecretRef& ref) override { return inner.remove(ref); }
  halyn_secrets::SecretResult<halyn_secrets::SecretStatus> status(const halyn_secrets::SecretRef& ref) override {
    return inner.status(ref);
  }
};

}  // namespace credential_test_support
