#include "halyn/ffi_common/registry.hpp"

#include <vector>

#include "halyn/core/file_system.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_registry::RegistryError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::registry {

using halyn_registry::AgentRegistry;
using halyn_registry::RegistryErrc;

BridgeResult<AgentRegistry> open(std::optional<std::string_view> registry_path) {
  if (!registry_path) {
    HALYN_ASSIGN_OR_RETURN(AgentRegistry opened, AgentRegistry::user_default());
    return opened;
  }
  std::filesystem::path directory(*registry_path);
  if (auto made = halyn_core::create_directories(halyn_core::default_file_system(), directory); !made) {
    return std::unexpected(BridgeError(halyn_core::make_error(RegistryErrc::io, made.error().message)));
  }
  return AgentRegistry(std::move(directory));
}

BridgeResult<std::string> register_agent(std::string_view entry_json, std::optional<std::string_view> registry_path) {
  auto entry = halyn_core::json::read<halyn_registry::AgentEntry>(entry_json);
  if (!entry) {
    return std::unexpected(BridgeError(
        BridgeErrc::runtime_error,
        halyn_core::make_error(JsonIoErrc::invalid_json, "AgentEntry", entry.error().message).message));
  }
  HALYN_ASSIGN_OR_RETURN(const AgentRegistry opened, open(registry_path));
  HALYN_TRY(opened.register_entry(std::move(*entry)));
  return std::string("null");
}

BridgeResult<std::string> agent_heartbeat(std::string_view name, std::optional<std::string_view> registry_path) {
  HALYN_ASSIGN_OR_RETURN(const AgentRegistry opened, open(registry_path));
  HALYN_ASSIGN_OR_RETURN(const bool refreshed, opened.heartbeat(name));
  return std::string(refreshed ? R"({"refreshed":true})" : R"({"refreshed":false})");
}

BridgeResult<std::string> unregister_agent(std::string_view name, std::optional<std::string_view> registry_path) {
  HALYN_ASSIGN_OR_RETURN(const AgentRegistry opened, open(registry_path));
  HALYN_TRY(opened.unregister(name));
  return std::string("null");
}

BridgeResult<std::string> list_agents(std::optional<std::string_view> registry_path) {
  HALYN_ASSIGN_OR_RETURN(const AgentRegistry opened, open(registry_path));
  HALYN_ASSIGN_OR_RETURN(const auto entries, opened.list());
  return halyn_core::json::write(entries);
}

BridgeResult<std::string> reap_stale_agents(std::uint64_t max_age_secs,
                                            std::optional<std::string_view> registry_path) {
  HALYN_ASSIGN_OR_RETURN(const AgentRegistry opened, open(registry_path));
  HALYN_ASSIGN_OR_RETURN(const auto removed, opened.reap_stale(max_age_secs));
  return halyn_core::json::write(removed);
}

}  // namespace halyn_ffi_common::registry
