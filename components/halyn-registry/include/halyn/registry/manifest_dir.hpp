// The manifest directory: one agent manifest per agent, kept as
// D/<id>/"manifest.toml", and the conversions between a manifest and the
// supervisor's `AgentSpec`.
//
// Layout and modes: every agent directory is 0700 and every manifest 0600,
// repaired on each load and write. A subdirectory without a regular
// "manifest.toml" is not an agent: it is neither loaded nor reaped. A
// manifest is known by its `agent.id`; only reaping goes by directory name.
// A write publishes a whole file or nothing (a temporary beside the target,
// synced and renamed), so a reader never meets half a manifest.
//
// What cannot be used is skipped with a warning (target
// `halyn_registry::manifest`) instead of failing the load: a directory or
// manifest whose modes cannot be repaired, an unreadable or malformed
// manifest. A manifest whose signature does not verify still loads, with a
// warning of its own.
//
// Thread-safety: no state and no lock. Callers order their writes and reaps
// (the supervisor runs them under its persist lock); concurrent writers of
// one agent each publish a whole file and the last rename wins.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "halyn/bundle/agent_manifest.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/registry/managed_agents/records.hpp"
#include "halyn/registry/managed_agents/supervisor_error.hpp"

namespace halyn_registry::manifest {

using halyn_bundle::AgentManifest;
using managed_agents::AgentSpec;
using managed_agents::SupervisorError;

inline constexpr std::string_view kLogTarget = "halyn_registry::manifest";
inline constexpr std::string_view kManifestFileName = "manifest.toml";

// Every manifest of `dir`, sorted stably by the bytes of `agent.id`. A `dir`
// that does not exist gives an empty list silently; one that cannot be
// listed is `io`. Each subdirectory is made 0700 before its manifest is
// looked for.
halyn_core::Result<std::vector<AgentManifest>, SupervisorError> load_manifest_dir(
    const std::filesystem::path& dir, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Stores `manifest` as dir/<agent.id>/"manifest.toml" (0700 directory, 0600
// file whatever the umask) and answers that path. An id that fails the
// peer-name rule is `invalid_id` before anything is touched; a manifest with
// no TOML form is `invalid` ("serialize manifest: ...") before any file is
// created; a non-regular file at the path (a link included) is `io`.
halyn_core::Result<std::filesystem::path, SupervisorError> write_manifest(
    const std::filesystem::path& dir, const AgentManifest& manifest,
    halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Removes every agent directory of `dir` (one holding a regular
// "manifest.toml") whose name is not in `keep`, and answers the names
// removed in listing order. A link in place of a directory is removed as a
// link; its target is left alone. Never fails: failures are logged.
std::vector<std::string> reap_stale(const std::filesystem::path& dir, const std::set<std::string>& keep,
                                    halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Whether the supervisor runs this manifest: an external-process transport
// that sets a command or names no health URL.
bool is_supervisable(const AgentManifest& manifest);

// The spec of an external-process manifest: pure data, both or neither of
// `command` and `interpreter` are `invalid`; an interpreter is resolved on
// PATH; the allow-list comes back normalised. The program is checked before
// the allow-list. A command is not validated here (upsert does that).
halyn_core::Result<AgentSpec, SupervisorError> to_agent_spec(
    const AgentManifest& manifest, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// The manifest of a spec: only the agent's id and name and an
// external-process transport carrying the `AgentSpec`'s members, `command`
// always present.
AgentManifest from_legacy_spec(const AgentSpec& spec);

}  // namespace halyn_registry::manifest
