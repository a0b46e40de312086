#include "halyn/ffi_common/secret_access.hpp"

#include <utility>

#include "halyn/core/json.hpp"
#include "halyn/secrets/lookup.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const secrets::SecretsError& e) {
  BridgeError error(BridgeErrc::runtime_error, e.message);
  error.keep_cause(e);
  return error;
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::secrets {

using halyn_core::SecretText;
using halyn_core::json::Json;
using halyn_secrets::SecretErrc;
using halyn_secrets::SecretError;
using halyn_secrets::SecretRef;

halyn_secrets::SecretStore& store_of(const Backends& backends) {
  return backends.store ? *backends.store : halyn_secrets::system_secret_store();
}

std::string effective_service(const std::optional<std::string>& service) {
  return service ? *service : std::string(halyn_secrets::kDefaultService);
}

SecretsResult<SecretRef> make_ref(const std::optional<std::string>& service, std::string_view key) {
  SecretRef ref(effective_service(service), std::string(key));
  if (halyn_secrets::is_daemon_private_secret(ref.service, ref.key)) {
    return halyn_core::fail(SecretsErrc::reserved_private_secret);
  }
  return ref;
}

SecretsError store_failure(const SecretError& error) {
  return halyn_core::make_error(SecretsErrc::store, json_err(error).to_json_text()).keep_cause(error);
}

halyn_core::ErrorObject json_err(const SecretError& error) {
  halyn_core::ErrorObject object{.code = std::string(halyn_secrets::error_code(error.kind)), .message = error.message};
  switch (error.kind) {
    case SecretErrc::access_denied: object.message = "secret store access denied"; break;
    case SecretErrc::user_cancelled: object.message = "secret store access cancelled"; break;
    case SecretErrc::helper_timed_out: object.message = "secret store helper timed out"; break;
    case SecretErrc::not_found: object.context = Json{{"key", error.key}, {"service", error.service}}; break;
    case SecretErrc::unavailable:
    case SecretErrc::backend:
    case SecretErrc::invalid_json: break;
  }
  return object;
}

SecretsResult<SecretText> read_raw(const std::optional<std::string>& service, std::string_view key,
                                   const Backends& backends) {
  HALYN_ASSIGN_OR_RETURN(SecretRef ref, make_ref(service, key));
  auto value = halyn_secrets::read_via_operator_broker_or_keychain(ref, store_of(backends));
  if (!value) return std::unexpected(store_failure(value.error()));
  return std::move(*value);
}

}  // namespace halyn_ffi_common::secrets
