// Fixtures of the credential tests: tokens whose claims the code reads, and
// an in-memory secret store that runs a hook before each read (another
// process writing meanwhile) and can deny access.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "halyn/core/base64.hpp"
#include "halyn/secrets/secret_store.hpp"
#include "state_test_support.hpp"

namespace credential_test_support {

using halyn_core::encode_base64url;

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
