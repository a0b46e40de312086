// The secret methods on HalynRuntime: the secret store by (service, key),
// run on the calling thread with the interpreter lock held.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/ffi_common/secrets.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/py_text.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace secrets = halyn_ffi_common::secrets;
using halyn_core::SecretText;
using halyn_core::json::Json;

const auto kSecretPut = method("HalynRuntime.secret_put", arg<std::string>("key"), arg<std::string>("value"),
                               opt<std::string>("service"));
const auto kSecretGet = method("HalynRuntime.secret_get", arg<std::string>("key"), opt<std::string>("service"));
const auto kSecretDelete = method("HalynRuntime.secret_delete", arg<std::string>("key"), opt<std::string>("service"));
const auto kSecretStatus = method("HalynRuntime.secret_status", arg<std::string>("key"), opt<std::string>("service"));
const auto kSecretList = method("HalynRuntime.secret_list");
const auto kSecretAvailable = method("HalynRuntime.secret_available");

// The result as compact JSON text, or the RuntimeError of the failure.
py::str json_text(secrets::SecretsResult<Json> result) {
  if (!result) raise_bridge_error(halyn_ffi_common::BridgeError(result.error()));
  return to_py_str(halyn_core::json::write(*result));
}

py::str secret_put(HalynRuntime&, std::string key, std::string value, std::optional<std::string> service) {
  SecretText secret(std::move(value));
  return json_text(secrets::put(service, key, secret));
}

py::str secret_get(HalynRuntime&, std::string key, std::optional<std::string> service) {
  auto text = secrets::get(service, key);
  if (!text) raise_bridge_error(halyn_ffi_common::BridgeError(text.error()));
  return to_py_str(text->reveal());
}

py::str secret_delete(HalynRuntime&, std::string key, std::optional<std::string> service) {
  return json_text(secrets::remove(service, key));
}

py::str secret_status(HalynRuntime&, std::string key, std::optional<std::string> service) {
  return json_text(secrets::status(service, key));
}

py::str secret_list(HalynRuntime&) { return to_py_str(halyn_core::json::write(secrets::list())); }

py::str secret_available(HalynRuntime&) { return to_py_str(halyn_core::json::write(secrets::is_available())); }

}  // namespace

void bind_secret_methods(RuntimeClass& cls) {
  def_method(cls, kSecretPut,
             "Store the UTF-8 `value` under (service, key) in the system's secret store, replacing any "
             "earlier one, and list the name in the state root's secret index. Returns "
             "{\"key\", \"service\", \"stored\": true} as compact JSON text; service None is \"halyn\". "
             "Raises RuntimeError with the reserved-name text for a daemon-owned credential, or with "
             "the store's error object as JSON text.",
             secret_put);
  def_method(cls, kSecretGet,
             "Read the secret at (service, key): {\"key\", \"service\", \"value\"} as compact JSON text. "
             "Raises RuntimeError like secret_put (a missing entry gives the \"not_found\" object).",
             secret_get);
  def_method(cls, kSecretDelete,
             "Delete the secret at (service, key) (a missing one counts as deleted) and drop its name "
             "from the index: {\"deleted\": true, \"key\", \"service\"}. Raises RuntimeError like "
             "secret_put.",
             secret_delete);
  def_method(cls, kSecretStatus,
             "Whether a secret exists at (service, key), without reading it: {\"exists\", \"key\", "
             "\"service\"}. Raises RuntimeError like secret_put.",
             secret_status);
  def_method(cls, kSecretList,
             "The names stored through secret_put, sorted by service then key, each with its live "
             "existence check (null when the check failed): {\"secrets\": [...]}. Never raises and "
             "never reads a value.",
             secret_list);
  def_method(cls, kSecretAvailable,
             "Whether a usable secret store exists on this host: {\"available\", \"reason\"?} as "
             "compact JSON text. Never raises.",
             secret_available);
}

}  // namespace halyn_ffi_python
