// The agent registry: a directory of small JSON files in which running agents
// announce themselves, one file "<name>.json" per agent name.
//
// An agent registers once, sends heartbeats while it lives and unregisters
// when it ends; any process may list the entries, and a reaper removes those
// whose last heartbeat is older than an age the caller chooses. Nothing
// expires by itself. The registry keeps nothing in memory but its directory;
// it is independent of the managed-agent supervisor (its own record, status
// values and error).
//
// Every entry file is replaced whole by a rename, so a reader sees the old
// entry or the new, never a mix. Each write goes through its own temporary
// file, created exclusively and never through a link, so two writers of one
// name cannot tear each other's entry and a link planted in a shared
// directory redirects nothing. Writes are not synced: heartbeats are
// frequent, and an entry lost in a crash is announced again by its agent.
// `heartbeat` reads, changes and rewrites an entry without a lock: of two
// overlapping writes of one name, the later rename wins.
//
// Thread-safety: no state beyond the directory path; every operation may run
// on any thread and in any process at once. The file system and clock given
// must outlive the registry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/record.hpp"
#include "halyn/registry/registry_error.hpp"

namespace halyn_registry {

// What an agent reports of itself; the registry stores it and acts on none.
enum class ReportedStatus { running, idle, errored, stopping };

inline const auto& json_enum(std::type_identity<ReportedStatus>) {
  static const halyn_core::json::Enumeration<ReportedStatus> e({{ReportedStatus::running, "running"},
                                                                {ReportedStatus::idle, "idle"},
                                                                {ReportedStatus::errored, "errored"},
                                                                {ReportedStatus::stopping, "stopping"}});
  return e;
}

// The content of one entry file. Read from an object or from an array of the
// members in declared order (the first two present); written with every
// member, the absent optional ones as null.
struct AgentEntry {
  std::string name;
  std::string dashboard_url;
  ReportedStatus status = ReportedStatus::idle;
  std::optional<std::string> display_name;
  std::optional<std::string> capability;
  std::optional<std::uint16_t> port;
  std::optional<std::uint32_t> pid;
  // Whole seconds since the Unix epoch; 0 means not given.
  std::uint64_t registered_at = 0;
  std::uint64_t last_heartbeat_at = 0;

  friend bool operator==(const AgentEntry&, const AgentEntry&) = default;
};

inline const auto& json_record(std::type_identity<AgentEntry>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<AgentEntry> record(
      "AgentEntry", {
                        field("name", &AgentEntry::name),
                        field("dashboard_url", &AgentEntry::dashboard_url),
                        field("status", &AgentEntry::status).or_default(),
                        field("display_name", &AgentEntry::display_name).null_when_none(),
                        field("capability", &AgentEntry::capability).null_when_none(),
                        field("port", &AgentEntry::port).null_when_none(),
                        field("pid", &AgentEntry::pid).null_when_none(),
                        field("registered_at", &AgentEntry::registered_at).or_default(),
                        field("last_heartbeat_at", &AgentEntry::last_heartbeat_at).or_default(),
                    });
  return record;
}

// The registry's name rule: not empty, only ASCII letters, digits, "-", "_"
// and ".", and neither "." nor "..". Names become file names byte for byte.
bool is_valid_agent_name(std::string_view name);

// An entry as its file holds it: two-space indented, no final line break.
std::string entry_file_text(const AgentEntry& entry);

// Writes one entry file at `path` through a temporary file beside it and a
// rename; `path` must have a parent directory.
RegistryResult<void> write_json_atomic(halyn_core::FileSystem& fs, const std::filesystem::path& path,
                                       const AgentEntry& entry);

class AgentRegistry {
 public:
  // The registry on `directory`, which the caller has created.
  explicit AgentRegistry(std::filesystem::path directory,
                         halyn_core::FileSystem& fs = halyn_core::default_file_system(),
                         const halyn_core::WallClock& clock = halyn_core::system_clock_source());

  // The registry on "registry" under the state root, created with its
  // missing ancestors. `home_unresolved` when there is no state root.
  static RegistryResult<AgentRegistry> user_default(
      halyn_core::FileSystem& fs = halyn_core::default_file_system(),
      const halyn_core::WallClock& clock = halyn_core::system_clock_source());

  const std::filesystem::path& directory() const { return directory_; }

  // directory/<name>.json, or `invalid_name`.
  RegistryResult<std::filesystem::path> entry_path(std::string_view name) const;

  // Creates or replaces the entry of `entry.name`. A `registered_at` of 0
  // becomes now, then a `last_heartbeat_at` of 0 becomes `registered_at`.
  RegistryResult<void> register_entry(AgentEntry entry) const;

  // Renews only `last_heartbeat_at` of an existing entry: true; false when
  // the name has no entry (nothing is written). A malformed entry is `json`
  // and stays as it was.
  RegistryResult<bool> heartbeat(std::string_view name) const;

  // Every readable entry of a file named "*.json", sorted stably by name
  // bytes; files that cannot be read or parsed are skipped without a word.
  // The file name and the name inside are not compared.
  RegistryResult<std::vector<AgentEntry>> list() const;

  // Removes the entry of `name`; a name without an entry is success.
  RegistryResult<void> unregister(std::string_view name) const;

  // Removes the entries whose last heartbeat lies before now − `max_age`
  // (floored at 0), re-reading each just before removing it so that a
  // heartbeat that arrived since the listing keeps the entry. Answers the
  // removed names in ascending order; a failed removal is logged and the
  // others go on.
  RegistryResult<std::vector<std::string>> reap_stale(std::uint64_t max_age) const;

 private:
  std::filesystem::path directory_;
  halyn_core::FileSystem* fs_;
  const halyn_core::WallClock* clock_;
};

}  // namespace halyn_registry
