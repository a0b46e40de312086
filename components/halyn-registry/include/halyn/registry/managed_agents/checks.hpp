// The checks an agent's record passes before the supervisor stores it
// or runs its command, and the two operations that keep the supervisor's
// files owner-private.
//
// Each check fails with the first rule broken, in the order the functions
// below list them; none collects several reasons. Files are reached through
// the `FileSystem` seam.
//
// Thread-safety: no state; any thread, at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/registry/managed_agents/supervisor_error.hpp"

namespace halyn_registry::managed_agents {

// Commands may not lie under these world-writable directories. The test is
// on the command text itself, byte for byte: links and "." components are
// not resolved, so "/TMP/tool" and "/private/var/tmp/tool" pass it.
inline constexpr std::string_view kScratchPrefixes[] = {"/tmp/", "/private/tmp/", "/var/tmp/", "/dev/shm/"};

// The peer-name rule (halyn/peers/peer_name.hpp), as `InvalidId`.
halyn_core::Result<void, SupervisorError> validate_id(std::string_view id);

// In order: not empty; absolute; no ".." component; not under a scratch
// prefix; its metadata readable (links followed); a regular file; some
// execute bit set. Whether this user may execute it is not tested further.
halyn_core::Result<void, SupervisorError> validate_command(std::string_view command,
                                                           halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Turns a bare program name into a path by a search of `PATH`: empty entries
// are skipped, and the first entry under which the name exists ends the
// search whether or not that candidate then passes validate_command (a
// relative entry gives a relative candidate, which fails it). The path comes
// back as formed, not made canonical.
halyn_core::Result<std::string, SupervisorError> resolve_interpreter(
    std::string_view name, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// A missing path is left alone. Otherwise the path itself (a link is not
// followed) must be a regular file, "private manifest is not a regular file:
// {path}" if not, and its permission bits become exactly 0600. Failures are
// `io`.
halyn_core::Result<void, SupervisorError> repair_private_file(
    const std::filesystem::path& path, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Creates the directory and its missing ancestors, then sets the permission
// bits of what the path names (a final link followed) to exactly 0700.
// Failures are `io`.
halyn_core::Result<void, SupervisorError> ensure_private_directory(
    const std::filesystem::path& path, halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_registry::managed_agents
