// How the secret bridges reach the secret store (halyn/secrets/): their
// failures with the fixed texts, the store a call runs against, the address
// rule that refuses the daemon's own credentials, and the read of one value.
// The secret operations (secrets.hpp) are built on these; any other bridge
// that needs one stored value (a browser script's session bundle) reads it
// with `read_raw`.
//
// An absent service is the default "halyn" (an empty one is a service like
// any other). A store failure's text is the compact `json_err` object.
//
// Thread-safety: every function may be called from any thread; a read
// blocks on the store (a tool run).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "halyn/core/error.hpp"
#include "halyn/core/error_object.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_ffi_common::secrets {

enum class SecretsErrc {
  reserved_private_secret,
  store,  // the compact text of the store error's `json_err` object
};

constexpr std::string_view error_format(SecretsErrc e) {
  switch (e) {
    case SecretsErrc::reserved_private_secret:
      return "reserved_private_secret: this daemon-owned credential metadata is available only through its "
             "dedicated connection surface";
    case SecretsErrc::store: return "{}";
  }
  return "";
}

// A store failure keeps the class of the store error it carries.
constexpr halyn_core::FailureClass failure_class(SecretsErrc e) {
  return e == SecretsErrc::reserved_private_secret ? halyn_core::FailureClass::permission_denied
                                                   : halyn_core::FailureClass::internal;
}

using SecretsError = halyn_core::Error<SecretsErrc>;

template <class T>
using SecretsResult = halyn_core::Result<T, SecretsError>;

// What the operations run against; the process's own when left null.
struct Backends {
  halyn_secrets::SecretStore* store = nullptr;  // system_secret_store()
  halyn_core::FileSystem* file_system = nullptr;  // default_file_system()
};

// The store of `backends`: its own, else the system's.
halyn_secrets::SecretStore& store_of(const Backends& backends);

// `service`, or the default service when absent.
std::string effective_service(const std::optional<std::string>& service);

// The address, unless the daemon keeps it to itself (reserved_private_secret).
SecretsResult<halyn_secrets::SecretRef> make_ref(const std::optional<std::string>& service, std::string_view key);

// The error object of a store failure: "code" the kind's stable code,
// "message" its display text (without the detail for access_denied,
// user_cancelled and helper_timed_out), "context" {"key", "service"} for
// not_found.
halyn_core::ErrorObject json_err(const halyn_secrets::SecretError& error);

// A store failure as `store`, its text the compact `json_err` object and its
// class kept.
SecretsError store_failure(const halyn_secrets::SecretError& error);

// The value itself.
SecretsResult<halyn_core::SecretText> read_raw(const std::optional<std::string>& service, std::string_view key,
                                               const Backends& backends = {});

}  // namespace halyn_ffi_common::secrets

namespace halyn_ffi_common {

// Both failures are raised as RuntimeError.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const secrets::SecretsError& e);

}  // namespace halyn_ffi_common
