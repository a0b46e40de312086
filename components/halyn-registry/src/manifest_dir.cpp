#include "halyn/registry/manifest_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "halyn/bundle/signature.hpp"
#include "halyn/core/atomic_file.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/registry/managed_agents/checks.hpp"
#include "halyn/registry/method_allowlist.hpp"
#include "path_text.hpp"

namespace halyn_registry::manifest {
namespace {

namespace log = halyn_core::log;
using halyn_bundle::ExternalProcessTransport;
using halyn_core::FileSystem;
using halyn_core::Result;
using managed_agents::SupervisorErrc;

// The two restart policies convert value for value.
static_assert(static_cast<int>(halyn_bundle::RestartPolicy::never) ==
              static_cast<int>(managed_agents::RestartPolicy::never));
static_assert(static_cast<int>(halyn_bundle::RestartPolicy::on_failure) ==
              static_cast<int>(managed_agents::RestartPolicy::on_failure));
static_assert(static_cast<int>(halyn_bundle::RestartPolicy::always) ==
              static_cast<int>(managed_agents::RestartPolicy::always));

// What `path` names, a final link followed; none when it cannot be looked up.
std::optional<mode_t> type_following(FileSystem& fs, const std::filesystem::path& path) {
  auto fd = fs.open(halyn_core::kWorkingDirectory, path, O_PATH | O_CLOEXEC);
  if (!fd) return std::nullopt;
  auto metadata = fs.stat(fd->get());
  if (!metadata) return std::nullopt;
  return metadata->st_mode & S_IFMT;
}

// The names of `dir` in the order its listing gives them.
halyn_core::FsResult<std::vector<std::string>> listing(FileSystem& fs, const std::filesystem::path& dir) {
  HALYN_ASSIGN_OR_RETURN(auto fd,
                         fs.open(halyn_core::kWorkingDirectory, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  HALYN_ASSIGN_OR_RETURN(auto entries, fs.list_entries(fd.get()));
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

log::Field path_field(std::string name, const std::filesystem::path& path) {
  return {std::move(name), path_text(path)};
}

void skip(std::string_view message, log::Field where, std::string_view error) {
  log::warn(kLogTarget, message, {std::move(where), {"error", std::string(error)}});
}

// A field counts as set when present and not empty.
bool is_set(const std::optional<std::string>& value) { return value && !value->empty(); }

// One agent directory's manifest, or none (after its warning) when it cannot
// be used.
std::optional<AgentManifest> load_one(FileSystem& fs, const std::filesystem::path& agent_dir) {
  if (auto repaired = managed_agents::ensure_private_directory(agent_dir, fs); !repaired) {
    skip("skipping manifest in a directory whose permissions could not be repaired", path_field("dir", agent_dir),
         repaired.error().message);
    return std::nullopt;
  }
  const std::filesystem::path manifest_path = agent_dir / kManifestFileName;
  if (type_following(fs, manifest_path) != S_IFREG) return std::nullopt;
  if (auto repaired = managed_agents::repair_private_file(manifest_path, fs); !repaired) {
    skip("skipping manifest.toml whose permissions could not be repaired", path_field("manifest", manifest_path),
         repaired.error().message);
    return std::nullopt;
  }
  auto text = [&]() -> halyn_core::FsResult<std::string> {
    HALYN_ASSIGN_OR_RETURN(auto fd, halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, manifest_path,
                                                                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return halyn_core::read_to_end(fs, fd.get());
  }();
  if (!text || !halyn_core::is_utf8(*text)) {
    skip("skipping unreadable manifest.toml", path_field("manifest", manifest_path),
         text ? "stream did not contain valid UTF-8" : text.error().message);
    return std::nullopt;
  }
  auto manifest = AgentManifest::from_toml_str(*text);
  if (!manifest) {
    skip("skipping malformed manifest.toml", path_field("manifest", manifest_path), manifest.error().message);
    return std::nullopt;
  }
  if (manifest->publisher) {
    if (auto verified = halyn_bundle::verify_signature(*manifest); !verified) {
      log::warn(kLogTarget, "manifest signature did not verify (phase 2 warn-only; phase 3 will reject)",
                {path_field("manifest", manifest_path),
                 {"agent_id", manifest->agent.id},
                 {"error", verified.error().message}});
    }
  }
  return std::move(*manifest);
}

// At the first manifest write through `fs` into `dir`, every agent's
// directory loses what writers that died before publishing left in it: an
// agent whose manifest is not written again would keep them for ever.
void sweep_dead_writers_once(FileSystem& fs, const std::filesystem::path& dir) {
  if (!fs.first_write_of(dir)) return;
  auto names = listing(fs, dir);
  if (!names) return;
  const halyn_core::TemporaryNames temporaries = halyn_core::atomic_write_temporaries();
  for (const std::string& name : *names) {
    const std::filesystem::path agent_dir = dir / name;
    const auto metadata = fs.stat_at(halyn_core::kWorkingDirectory, agent_dir);
    if (metadata && S_ISDIR(metadata->st_mode)) halyn_core::remove_stale_temporaries(fs, agent_dir, temporaries);
  }
}

}  // namespace

Result<std::vector<AgentManifest>, SupervisorError> load_manifest_dir(const std::filesystem::path& dir,
                                                                      FileSystem& fs) {
  if (!type_following(fs, dir)) return std::vector<AgentManifest>{};
  HALYN_ASSIGN_OR_RETURN(const auto names, listing(fs, dir));
  std::vector<AgentManifest> manifests;
  for (const std::string& name : names) {
    const std::filesystem::path agent_dir = dir / name;
    if (type_following(fs, agent_dir) != S_IFDIR) continue;
    if (auto manifest = load_one(fs, agent_dir)) manifests.push_back(std::move(*manifest));
  }
  std::stable_sort(manifests.begin(), manifests.end(),
                   [](const AgentManifest& a, const AgentManifest& b) { return a.agent.id < b.agent.id; });
  return manifests;
}

Result<std::filesystem::path, SupervisorError> write_manifest(const std::filesystem::path& dir,
                                                              const AgentManifest& manifest, FileSystem& fs) {
  HALYN_TRY(managed_agents::validate_id(manifest.agent.id));
  sweep_dead_writers_once(fs, dir);
  const std::filesystem::path agent_dir = dir / manifest.agent.id;
  HALYN_TRY(managed_agents::ensure_private_directory(agent_dir, fs));
  const std::filesystem::path path = agent_dir / kManifestFileName;
  HALYN_TRY(managed_agents::repair_private_file(path, fs));
  auto text = AgentManifest::to_toml_string(manifest);
  if (!text) return halyn_core::fail(SupervisorErrc::invalid, "serialize manifest: " + text.error().message);
  HALYN_TRY(halyn_core::write_file_atomically(
      fs, path, *text, halyn_core::AtomicWriteOptions{.permissions = 0600, .exact_permissions = true}));
  HALYN_TRY(managed_agents::repair_private_file(path, fs));
  return path;
}

std::vector<std::string> reap_stale(const std::filesystem::path& dir, const std::set<std::string>& keep,
                                    FileSystem& fs) {
  std::vector<std::string> removed;
  auto names = listing(fs, dir);
  if (!names) return removed;
  for (const std::string& name : *names) {
    const std::filesystem::path agent_dir = dir / name;
    if (type_following(fs, agent_dir) != S_IFDIR) continue;
    if (!halyn_core::is_utf8(name) || keep.contains(name)) continue;
    if (type_following(fs, agent_dir / kManifestFileName) != S_IFREG) continue;
    // remove_tree removes a link at the path as a link, never entering it.
    if (auto gone = halyn_core::remove_tree(fs, agent_dir); !gone) {
      skip("reaping stale manifest dir failed", path_field("dir", agent_dir), gone.error().message);
      continue;
    }
    removed.push_back(name);
  }
  return removed;
}

bool is_supervisable(const AgentManifest& manifest) {
  const auto* transport = std::get_if<ExternalProcessTransport>(&manifest.transport);
  return transport != nullptr && (is_set(transport->command) || !is_set(transport->health_url));
}

Result<AgentSpec, SupervisorError> to_agent_spec(const AgentManifest& manifest, FileSystem& fs) {
  const std::string& id = manifest.agent.id;
  const auto* transport = std::get_if<ExternalProcessTransport>(&manifest.transport);
  if (transport == nullptr) {
    return halyn_core::fail(SupervisorErrc::invalid,
                            "agent `" + id +
                                "` is a pure_data bundle; supervisor cannot spawn it. Pure-data agents are loaded "
                                "by the runtime in a later phase.");
  }
  std::string command;
  if (is_set(transport->command) && is_set(transport->interpreter)) {
    return halyn_core::fail(SupervisorErrc::invalid,
                            "agent `" + id +
                                "` sets both `command` and `interpreter`; set either `command` (absolute) or "
                                "`interpreter` (PATH-resolved), not both");
  }
  if (is_set(transport->command)) {
    command = *transport->command;
  } else if (is_set(transport->interpreter)) {
    HALYN_ASSIGN_OR_RETURN(const std::string resolved,
                           managed_agents::resolve_interpreter(*transport->interpreter, fs));
    command = halyn_core::to_utf8_lossy(resolved);
  } else {
    return halyn_core::fail(SupervisorErrc::invalid,
                            "agent `" + id +
                                "` has transport.kind=external_process but no `command` or `interpreter`; "
                                "health_url-only entries are tracked but not spawned by the supervisor in this "
                                "phase.");
  }
  std::optional<std::vector<std::string>> allowlist = transport->method_allowlist;
  if (auto rejected = method_allowlist::normalize_method_allowlist(allowlist)) {
    return std::unexpected(managed_agents::invalid_method_allowlist(*rejected));
  }
  AgentSpec spec;
  spec.work_context = transport->work_context;
  spec.id = id;
  spec.name = manifest.agent.name;
  spec.command = std::move(command);
  spec.args = transport->args;
  spec.cwd = transport->cwd;
  spec.env = transport->env;
  spec.restart = static_cast<managed_agents::RestartPolicy>(transport->restart);
  spec.max_restarts = transport->max_restarts;
  spec.backoff_secs = transport->backoff_secs;
  spec.auto_start = transport->auto_start;
  spec.token = transport->token;
  spec.method_allowlist = std::move(allowlist);
  spec.capabilities = transport->capabilities;
  return spec;
}

AgentManifest from_legacy_spec(const AgentSpec& spec) {
  ExternalProcessTransport transport;
  transport.work_context = spec.work_context;
  transport.command = spec.command;
  transport.args = spec.args;
  transport.cwd = spec.cwd;
  transport.env = spec.env;
  transport.restart = static_cast<halyn_bundle::RestartPolicy>(spec.restart);
  transport.max_restarts = spec.max_restarts;
  transport.backoff_secs = spec.backoff_secs;
  transport.auto_start = spec.auto_start;
  transport.token = spec.token;
  transport.method_allowlist = spec.method_allowlist;
  transport.capabilities = spec.capabilities;
  AgentManifest manifest;
  manifest.agent.id = spec.id;
  manifest.agent.name = spec.name;
  manifest.transport = std::move(transport);
  return manifest;
}

}  // namespace halyn_registry::manifest
