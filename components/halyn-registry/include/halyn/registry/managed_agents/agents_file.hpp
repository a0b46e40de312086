// "agents.json": the supervisor's list of agent records, owner-private
// (mode 0600 in a directory of mode 0700), replaced as a whole on every
// change so that a reader sees the old list or the new one, never a mix.
//
// The written layout is two-space indented JSON, every member and element on
// a line of its own, [] and {} inline, no line break after the final brace.
//
// Thread-safety: no lock of its own. The agent table serialises its writes;
// concurrent writers (other processes included) each publish a whole file
// and the last rename wins.
#pragma once

#include <filesystem>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/registry/managed_agents/records.hpp"
#include "halyn/registry/managed_agents/supervisor_error.hpp"

namespace halyn_registry::managed_agents {

// The agent records in file order. A path whose metadata cannot be read (a
// missing file, mostly) gives an empty list; one that is not a regular file
// (a link included) is `io`; a mode other than 0600 is repaired first; text
// that does not read as a Manifest is `json`.
halyn_core::Result<std::vector<AgentSpec>, SupervisorError> load_manifest(
    const std::filesystem::path& path, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Replaces the file at `path` with `manifest`: its parent made private, the
// new content written beside it, synced and renamed over it with mode 0600
// whatever the umask, then checked as a private file. A path without a parent
// is `io` ("manifest path has no parent") and creates nothing. A failure
// before the rename leaves the old file as it was and no temporary behind.
halyn_core::Result<void, SupervisorError> write_json_atomic(
    const std::filesystem::path& path, const Manifest& manifest,
    halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_registry::managed_agents
