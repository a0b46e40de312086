#include "halyn/core/atomic_file.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace halyn_core {
namespace {

// Numbers temporary names within the process; the pid tells processes apart.
std::atomic<std::uint64_t> next_temp_id{0};

// Attempts before giving up on finding a free temporary name; only stale
// leftovers of an earlier process with the same pid can collide.
constexpr int kMaxTempAttempts = 32;

// The prefix shared by every temporary name of `target`: ".<name>.".
std::string temp_prefix(const std::filesystem::path& target) {
  std::string prefix = target.filename().string();
  prefix.insert(prefix.begin(), '.');
  prefix.push_back('.');
  return prefix;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer's pid when `name` is exactly "<prefix><pid>.<n>...tmp" with
// `numbers` decimal fields after the pid.
std::optional<pid_t> temp_owner(std::string_view name, std::string_view prefix, int numbers) {
  constexpr std::string_view suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  size_t dot = middle.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view pid_text = middle.substr(0, dot);
  std::string_view rest = middle.substr(dot + 1);
  for (int field = 0; field < numbers; ++field) {
    size_t end = field + 1 < numbers ? rest.find('.') : rest.size();
    if (end == std::string_view::npos || !all_digits(rest.substr(0, end))) return std::nullopt;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (!all_digits(pid_text)) return std::nullopt;
  pid_t pid = 0;
  auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A temporary file that is removed unless it was published.
struct TempFile {
  FileSystem* fs = nullptr;
  std::filesystem::path path;
  UniqueFd fd;
  bool published = false;

  explicit TempFile(FileSystem& file_system) : fs(&file_system) {}
  TempFile(TempFile&& other) noexcept
      : fs(other.fs), path(std::exchange(other.path, {})), fd(std::move(other.fd)), published(other.published) {}
  ~TempFile() {
    fd.reset();
    if (!published && !path.empty()) (void)fs->remove(kWorkingDirectory, path);
  }
};

// `error` as the failure of `step` (of the temporary file `temporary`).
FsError at_step(FsError error, FsStep step, std::filesystem::path temporary = {}) {
  error.step = step;
  error.temporary = std::move(temporary);
  return error;
}

FsResult<TempFile> create_temp_beside(FileSystem& fs, const std::filesystem::path& target, mode_t permissions) {
  std::filesystem::path directory = target.parent_path();
  std::string prefix = temp_prefix(target);
  std::filesystem::path path;
  for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    path = directory / fmt::format("{}{}.{}.tmp", prefix, ::getpid(), next_temp_id.fetch_add(1));
    auto fd = fs.open(kWorkingDirectory, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd) {
      TempFile temp(fs);
      temp.path = std::move(path);
      temp.fd = std::move(*fd);
      return temp;
    }
    if (fd.error().os_code != EEXIST) return std::unexpected(at_step(fd.error(), FsStep::write_temporary, path));
  }
  return std::unexpected(at_step(os_error(EEXIST), FsStep::write_temporary, path));
}

}  // namespace

void remove_stale_temporaries(FileSystem& fs, const std::filesystem::path& directory, std::string_view prefix,
                              int numbers) {
  auto names = fs.list(directory);
  if (!names) return;
  for (const std::string& name : *names) {
    auto owner = temp_owner(name, prefix, numbers);
    if (!owner || !process_is_gone(*owner)) continue;
    auto st = fs.stat_at(kWorkingDirectory, directory / name);
    if (st && S_ISREG(st->st_mode)) (void)fs.remove(kWorkingDirectory, directory / name);
  }
}

FsResult<void> write_file_atomically(FileSystem& fs, const std::filesystem::path& target,
                                     std::string_view contents, mode_t permissions) {
  return write_file_atomically(fs, target, contents, AtomicWriteOptions{.permissions = permissions});
}

FsResult<void> write_file_atomically(FileSystem& fs, const std::filesystem::path& target,
                                     std::string_view contents, const AtomicWriteOptions& options) {
  if (!target.has_filename()) return fail(FsErrc::target_no_name, target.string());
  // Leftovers of writers that died before publishing; best effort, since
  // the write that follows is what the caller asked for.
  remove_stale_temporaries(fs, parent_or_current(target), temp_prefix(target), 1);
  HALYN_ASSIGN_OR_RETURN(TempFile temp, create_temp_beside(fs, target, options.permissions));
  auto written = [&]() -> FsResult<void> {
    if (options.exact_permissions) HALYN_TRY(fs.change_mode(temp.fd.get(), options.permissions));
    HALYN_TRY(fs.write(temp.fd.get(), contents));
    return fs.sync(temp.fd.get());
  }();
  if (!written) return std::unexpected(at_step(std::move(written).error(), FsStep::write_temporary, temp.path));
  temp.fd.reset();
  if (auto renamed = fs.rename(kWorkingDirectory, temp.path, kWorkingDirectory, target); !renamed) {
    return std::unexpected(at_step(std::move(renamed).error(), FsStep::rename));
  }
  temp.published = true;
  if (auto synced = sync_parent_directory(fs, target); !synced) {
    return std::unexpected(at_step(std::move(synced).error(), FsStep::sync_directory));
  }
  return {};
}

}  // namespace halyn_core
