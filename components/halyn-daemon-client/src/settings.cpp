#include "halyn/daemon_client/settings.hpp"

#include <mutex>
#include <shared_mutex>

#include "halyn/core/text.hpp"
#include "halyn/core/env.hpp"

namespace halyn_daemon_client {
namespace {

std::shared_mutex namespace_lock;
std::optional<std::string> namespace_override;

std::mutex executable_lock;
std::optional<std::filesystem::path> executable;

}  // namespace

std::optional<std::string> memory_namespace() {
  {
    std::shared_lock lock(namespace_lock);
    if (namespace_override) return namespace_override;
  }
  auto env = halyn_core::env_text("HALYN_MEMORY_NAMESPACE");
  if (!env) return std::nullopt;
  std::string_view trimmed = halyn_core::trim_whitespace(*env);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> set_memory_namespace(std::optional<std::string> ns) {
  std::string trimmed = ns ? std::string(halyn_core::trim_whitespace(*ns)) : std::string();
  {
    std::unique_lock lock(namespace_lock);
    if (trimmed.empty()) {
      namespace_override.reset();
    } else {
      namespace_override = std::move(trimmed);
    }
  }
  return memory_namespace();
}

void set_client_executable(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::lock_guard lock(executable_lock);
  if (!executable) executable = path;
}

std::optional<std::filesystem::path> client_executable() {
  std::lock_guard lock(executable_lock);
  return executable;
}

}  // namespace halyn_daemon_client
