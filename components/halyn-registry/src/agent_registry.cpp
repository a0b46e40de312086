#include "halyn/registry/agent_registry.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/home/home.hpp"

namespace halyn_registry {
namespace {

constexpr std::string_view kLogTarget = "halyn_registry";

using halyn_core::FileSystem;
using halyn_core::kWorkingDirectory;

// Whether `path` names something, links followed to their end; a dangling
// link or an unreadable name counts as nothing there.
bool names_something(FileSystem& fs, const std::filesystem::path& path) {
  auto fd = fs.open(kWorkingDirectory, path, O_PATH | O_CLOEXEC);
  return fd && fs.stat(fd->get());
}

halyn_core::FsResult<std::string> read_whole_file(FileSystem& fs, const std::filesystem::path& path) {
  HALYN_ASSIGN_OR_RETURN(auto fd, halyn_core::open_regular_file(fs, kWorkingDirectory, path, O_RDONLY | O_CLOEXEC));
  return halyn_core::read_to_end(fs, fd.get());
}

RegistryResult<AgentEntry> read_entry_text(std::string_view text) {
  HALYN_ASSIGN_OR_RETURN(AgentEntry entry, halyn_core::json::read<AgentEntry>(text));
  return entry;
}

}  // namespace

bool is_valid_agent_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::ranges::all_of(name, [](char c) { return halyn_core::is_ascii_alnum(c) || c == '-' || c == '_' || c == '.'; });
}

std::string entry_file_text(const AgentEntry& entry) { return halyn_core::json::write_pretty(entry); }

RegistryResult<void> write_json_atomic(FileSystem& fs, const std::filesystem::path& path, const AgentEntry& entry) {
  if (!path.has_parent_path()) {
    return halyn_core::fail(RegistryErrc::io, "registry path has no parent");
  }
  const std::string text = entry_file_text(entry);
  // One file per agent, many never written again: the directory is swept of
  // dead writers' temporaries at its first write, not only a target's own.
  halyn_core::remove_stale_temporaries_once(fs, path.parent_path(), halyn_core::atomic_write_temporaries());
  HALYN_TRY(halyn_core::write_file_atomically(fs, path, text, halyn_core::AtomicWriteOptions{.durable = false}));
  return {};
}

AgentRegistry::AgentRegistry(std::filesystem::path directory, FileSystem& fs, const halyn_core::WallClock& clock)
    : directory_(std::move(directory)), fs_(&fs), clock_(&clock) {}

RegistryResult<AgentRegistry> AgentRegistry::user_default(FileSystem& fs, const halyn_core::WallClock& clock) {
  auto root = halyn_home::root();
  if (!root) return halyn_core::fail(RegistryErrc::home_unresolved);
  std::filesystem::path directory = *root / "registry";
  HALYN_TRY(halyn_core::create_directories(fs, directory));
  return AgentRegistry(std::move(directory), fs, clock);
}

RegistryResult<std::filesystem::path> AgentRegistry::entry_path(std::string_view name) const {
  if (!is_valid_agent_name(name)) return std::unexpected(invalid_name(name));
  return directory_ / (std::string(name) + ".json");
}

RegistryResult<void> AgentRegistry::register_entry(AgentEntry entry) const {
  HALYN_ASSIGN_OR_RETURN(const auto path, entry_path(entry.name));
  if (entry.registered_at == 0) entry.registered_at = halyn_core::unix_seconds(*clock_);
  if (entry.last_heartbeat_at == 0) entry.last_heartbeat_at = entry.registered_at;
  return write_json_atomic(*fs_, path, entry);
}

RegistryResult<bool> AgentRegistry::heartbeat(std::string_view name) const {
  const std::uint64_t now = halyn_core::unix_seconds(*clock_);
  HALYN_ASSIGN_OR_RETURN(const auto path, entry_path(name));
  if (!names_something(*fs_, path)) return false;
  HALYN_ASSIGN_OR_RETURN(const std::string text, read_whole_file(*fs_, path));
  HALYN_ASSIGN_OR_RETURN(AgentEntry entry, read_entry_text(text));
  entry.last_heartbeat_at = now;
  HALYN_TRY(write_json_atomic(*fs_, path, entry));
  return true;
}

RegistryResult<std::vector<AgentEntry>> AgentRegistry::list() const {
  HALYN_ASSIGN_OR_RETURN(const auto names, fs_->list(directory_));
  std::vector<AgentEntry> entries;
  for (const std::string& file_name : names) {
    if (std::filesystem::path(file_name).extension() != ".json") continue;
    auto text = read_whole_file(*fs_, directory_ / file_name);
    if (!text) continue;
    auto entry = halyn_core::json::read<AgentEntry>(*text);
    if (entry) entries.push_back(std::move(*entry));
  }
  std::ranges::stable_sort(entries, {}, &AgentEntry::name);
  return entries;
}

RegistryResult<void> AgentRegistry::unregister(std::string_view name) const {
  HALYN_ASSIGN_OR_RETURN(const auto path, entry_path(name));
  if (!names_something(*fs_, path)) return {};
  HALYN_TRY(fs_->remove(kWorkingDirectory, path));
  return {};
}

RegistryResult<std::vector<std::string>> AgentRegistry::reap_stale(std::uint64_t max_age) const {
  const std::uint64_t now = halyn_core::unix_seconds(*clock_);
  const std::uint64_t cutoff = halyn_core::saturating::sub(now, max_age);
  HALYN_ASSIGN_OR_RETURN(const auto entries, list());
  std::vector<std::string> removed;
  for (const AgentEntry& listed : entries) {
    if (listed.last_heartbeat_at >= cutoff) continue;
    auto path = entry_path(listed.name);
    if (!path) continue;
    auto text = read_whole_file(*fs_, *path);
    if (!text) continue;
    // A heartbeat written since the listing keeps the entry; one that no
    // longer parses is stale for good.
    auto current = halyn_core::json::read<AgentEntry>(*text);
    if (current && current->last_heartbeat_at >= cutoff) continue;
    auto gone = fs_->remove(kWorkingDirectory, *path);
    if (gone) {
      removed.push_back(listed.name);
    } else if (gone.error().os_code != ENOENT) {
      halyn_core::log::warn(kLogTarget, "halyn-registry: failed to reap stale entry",
                            {{"agent", listed.name}, {"path", path->string()}, {"error", gone.error().message}});
    }
  }
  return removed;
}

}  // namespace halyn_registry
