#include "state_journal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/log.hpp"

namespace halyn_state::detail {
namespace {

using halyn_core::FileSystem;
using halyn_core::Result;

constexpr std::string_view kLogTarget = "halyn_state";

// Numbers the replacement files of every store in the process.
std::atomic<std::uint64_t> next_replacement_temp_id{0};

// Deletes the replacement file unless it was published.
class TempFileCleanup {
 public:
  TempFileCleanup(FileSystem& fs, std::filesystem::path path) : fs_(fs), path_(std::move(path)) {}
  ~TempFileCleanup() {
    if (armed_) (void)fs_.remove(halyn_core::kWorkingDirectory, path_);
  }
  TempFileCleanup(const TempFileCleanup&) = delete;
  TempFileCleanup& operator=(const TempFileCleanup&) = delete;

  void disarm() { armed_ = false; }

 private:
  FileSystem& fs_;
  std::filesystem::path path_;
  bool armed_ = true;
};

void warn(std::string_view message, const std::filesystem::path& journal, std::string_view error) {
  halyn_core::log::warn(kLogTarget, message, {{"journal", journal.string()}, {"error", std::string(error)}});
}

std::uint64_t nanoseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

Result<ReplacementTemp, RestoreError> create_replacement_temp(FileSystem& fs, const std::filesystem::path& journal,
                                                              std::uint64_t nanoseconds,
                                                              std::atomic<std::uint64_t>& counter) {
  const std::filesystem::path name = journal.filename();
  if (name.empty()) return halyn_core::fail(RestoreErrc::journal_path_has_no_file_name);
  const std::filesystem::path directory = halyn_core::parent_or_current(journal);
  // A restore killed before its rename leaves its replacement behind: the
  // next restore of this journal removes those of processes that are gone.
  halyn_core::remove_stale_temporaries(fs, directory, fmt::format(".{}.restore.", name.string()), 2);
  const auto pid = static_cast<long long>(::getpid());
  for (int attempt = 0; attempt < kReplacementNameAttempts; ++attempt) {
    const std::uint64_t number = counter.fetch_add(1);
    std::filesystem::path path =
        directory / fmt::format(".{}.restore.{}.{}.{}.tmp", name.string(), pid, nanoseconds, number);
    auto opened = fs.open(halyn_core::kWorkingDirectory, path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (opened) return ReplacementTemp{std::move(path), std::move(*opened)};
    if (opened.error().os_code != EEXIST) return std::unexpected(RestoreError(opened.error()));
  }
  return halyn_core::fail(RestoreErrc::no_unique_replacement_name, kReplacementNameAttempts);
}

Result<ReplacementTemp, RestoreError> create_replacement_temp(FileSystem& fs, const std::filesystem::path& journal) {
  return create_replacement_temp(fs, journal, nanoseconds_since_epoch(), next_replacement_temp_id);
}

StateJournal::StateJournal(JournalOptions options)
    : fs_(*options.file_system),
      path_(std::move(options.path)),
      injector_(std::move(options.restore_failure_injector)) {}

halyn_core::FsResult<JournalWriter*> StateJournal::writer() {
  if (!writer_) {
    HALYN_ASSIGN_OR_RETURN(JournalWriter opened, JournalWriter::open_existing(fs_, path_));
    writer_.emplace(std::move(opened));
  }
  return &*writer_;
}

Result<void, RestoreError> StateJournal::consult(RestoreFailurePoint point) {
  if (!injector_) return {};
  return injector_->check(point);
}

Result<void, RestoreError> StateJournal::sync_directory() {
  HALYN_TRY(consult(RestoreFailurePoint::parent_directory_sync));
  HALYN_TRY(halyn_core::sync_parent_directory(fs_, path_));
  return {};
}

void StateJournal::append_line(std::string_view line) {
  auto opened = writer();
  if (!opened) {
    warn("StateStore journal writer reopen failed", path_, opened.error().message);
    return;
  }
  JournalWriter& out = **opened;
  auto written = out.write(line);
  if (written) written = out.write("\n");
  if (!written) {
    warn("StateStore journal append failed", path_, written.error().message);
    return;
  }
  (void)out.flush();
}

Result<void, StateError> StateJournal::reconcile() {
  if (!durability_unknown_) return {};
  auto reconciled = [&]() -> Result<void, RestoreError> {
    HALYN_ASSIGN_OR_RETURN(JournalWriter * out, writer());
    HALYN_TRY(out->flush());
    HALYN_TRY(fs_.sync(out->fd()));
    return sync_directory();
  }();
  if (!reconciled) return halyn_core::fail(StateErrc::mutation_refused, reconciled.error().message);
  durability_unknown_.reset();
  return {};
}

Result<RestoreOutcome, RestoreError> StateJournal::replace_with_snapshot(const StateMap& entries,
                                                                         const std::vector<StateTransition>& transitions,
                                                                         const VersionMap& versions) {
  HALYN_ASSIGN_OR_RETURN(JournalWriter * old_writer, writer());
  HALYN_TRY(old_writer->flush());
  HALYN_ASSIGN_OR_RETURN(const struct stat journal_status, fs_.stat(old_writer->fd()));

  HALYN_ASSIGN_OR_RETURN(ReplacementTemp temp, create_replacement_temp(fs_, path_));
  TempFileCleanup cleanup(fs_, temp.path);
  JournalWriter replacement(fs_, std::move(temp.fd));

  std::unordered_map<std::string_view, const StateTransition*> last_record;
  for (const StateTransition& record : transitions) last_record[record.key] = &record;
  std::vector<const StateMap::value_type*> ordered;
  ordered.reserve(entries.size());
  for (const auto& entry : entries) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->first < b->first; });

  std::optional<halyn_core::DateTime> now;
  std::string line;
  for (const auto* entry : ordered) {
    StateTransition snapshot_line;
    snapshot_line.key = entry->first;
    snapshot_line.new_value = entry->second;
    if (auto found = last_record.find(entry->first); found != last_record.end()) {
      snapshot_line.action_id = found->second->action_id;
      snapshot_line.timestamp = found->second->timestamp;
      snapshot_line.ttl_secs = found->second->ttl_secs;
    } else {
      if (!now) now = halyn_core::DateTime::now();
      snapshot_line.action_id = "restore";
      snapshot_line.timestamp = *now;
    }
    if (auto version = versions.find(entry->first); version != versions.end()) snapshot_line.version = version->second;
    line = halyn_core::json::write(snapshot_line);
    line.push_back('\n');
    HALYN_TRY(replacement.write(line));
  }
  HALYN_TRY(replacement.flush());
  HALYN_TRY(fs_.change_mode(replacement.fd(), journal_status.st_mode & 07777));
  HALYN_TRY(fs_.sync(replacement.fd()));
  HALYN_TRY(consult(RestoreFailurePoint::before_publication));
  HALYN_TRY(fs_.rename(halyn_core::kWorkingDirectory, temp.path, halyn_core::kWorkingDirectory, path_));

  cleanup.disarm();
  writer_.emplace(std::move(replacement));
  if (auto synced = sync_directory(); !synced) {
    durability_unknown_ = synced.error().message;
    return RestoreOutcome{durability_unknown_};
  }
  durability_unknown_.reset();
  return RestoreOutcome{};
}

}  // namespace halyn_state::detail
