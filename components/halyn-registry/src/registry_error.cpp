#include "halyn/registry/registry_error.hpp"

#include "halyn/core/text.hpp"

namespace halyn_registry {

RegistryError wrap_error(std::type_identity<RegistryErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(RegistryErrc::io, e.message).keep_cause(e);
}

RegistryError wrap_error(std::type_identity<RegistryErrc>, const halyn_core::json::JsonError& e) {
  return halyn_core::make_error(RegistryErrc::json, e.message).keep_cause(e);
}

RegistryError invalid_name(std::string_view name) {
  return halyn_core::make_error(RegistryErrc::invalid_name, halyn_core::debug_quoted(name));
}

}  // namespace halyn_registry
