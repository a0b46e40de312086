// Process-wide settings read by every DaemonClient of the process.
//
// Both are safe to read and write from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halyn_daemon_client {

// The memory namespace in effect: the explicit override when one is set, else
// HALYN_MEMORY_NAMESPACE trimmed when that is non-empty, else none. It is sent
// with `session.auth`, so a change applies to the next connection.
std::optional<std::string> memory_namespace();

// Trims `ns`; none or blank clears the override, anything else replaces it.
// Returns `memory_namespace()` after the change.
std::optional<std::string> set_memory_namespace(std::optional<std::string> ns);

// The interpreter that loaded the module, named by the version-skew notice.
// Set at most once: later calls are ignored, and an empty path never sets it.
void set_client_executable(const std::filesystem::path& path);
std::optional<std::filesystem::path> client_executable();

}  // namespace halyn_daemon_client
