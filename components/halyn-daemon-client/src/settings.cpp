#include "halyn/daemon_client/settings.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace halyn_daemon_client {
namespace {

std::shared_mutex namespace_lock;
std::optional<std::string> namespace_override;

std::mutex executable_lock;
std::optional<std::filesystem::path> executable;

std::string trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<std::string> memory_namespace() {
  {
    std::shared_lock lock(namespace_lock);
    if (namespace_override) return namespace_override;
  }
  const char* env = std::getenv("HALYN_MEMORY_NAMESPACE");
  if (env == nullptr) return std::nullopt;
  std::string trimmed = trim(env);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> set_memory_namespace(std::optional<std::string> ns) {
  std::string trimmed = ns ? trim(*ns) : std::string();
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
