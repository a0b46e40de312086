#include "halyn/core/atomic_file.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/text.hpp"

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

// The run of `digits` at the front of `text`, maybe empty.
std::string_view leading_digits(std::string_view text, TemporaryNames::Digits digits) {
  const std::string_view allowed =
      digits == TemporaryNames::Digits::decimal ? std::string_view("0123456789") : "0123456789abcdef";
  return text.substr(0, std::min(text.find_first_not_of(allowed), text.size()));
}

// The writer's pid when `rest`, the name between its prefix and suffix,
// is the pid and the fields of `names`.
std::optional<pid_t> owner_of_rest(std::string_view rest, const TemporaryNames& names) {
  const std::string_view pid_text = leading_digits(rest, TemporaryNames::Digits::decimal);
  rest.remove_prefix(pid_text.size());
  for (const TemporaryNames::Field& field : names.fields) {
    if (!rest.starts_with(field.lead)) return std::nullopt;
    rest.remove_prefix(field.lead.size());
    const std::string_view run = leading_digits(rest, field.digits);
    if (run.empty()) return std::nullopt;
    rest.remove_prefix(run.size());
  }
  if (!rest.empty() || pid_text.empty()) return std::nullopt;
  const auto pid = parse_integer<pid_t>(pid_text);
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

// The writer's pid when `name` is exactly as `names` describes.
std::optional<pid_t> temp_owner(std::string_view name, const TemporaryNames& names) {
  if (name.size() < names.prefix.size() + names.suffix.size() || !name.starts_with(names.prefix) ||
      !name.ends_with(names.suffix)) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(names.prefix.size(), name.size() - names.prefix.size() - names.suffix.size());
  if (!names.any_target) return owner_of_rest(rest, names);
  // The target's name may hold dots and digits itself; the fields fix how
  // many runs of digits end the name, so one cut at most reads whole.
  for (std::size_t dot = rest.find('.', 1); dot != std::string_view::npos; dot = rest.find('.', dot + 1)) {
    if (auto owner = owner_of_rest(rest.substr(dot + 1), names)) return owner;
  }
  return std::nullopt;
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

void remove_stale_temporaries(FileSystem& fs, const std::filesystem::path& directory, const TemporaryNames& names) {
  auto listed = fs.list(directory);
  if (!listed) return;
  for (const std::string& name : *listed) {
    auto owner = temp_owner(name, names);
    if (!owner || !process_is_gone(*owner)) continue;
    auto st = fs.stat_at(kWorkingDirectory, directory / name);
    if (st && S_ISREG(st->st_mode)) (void)fs.remove(kWorkingDirectory, directory / name);
  }
}

void remove_stale_temporaries(FileSystem& fs, const std::filesystem::path& directory, std::string_view prefix,
                              int numbers) {
  TemporaryNames names{.prefix = prefix, .fields = {}, .suffix = ".tmp"};
  names.fields.assign(static_cast<std::size_t>(std::max(numbers, 0)), TemporaryNames::Field{"."});
  remove_stale_temporaries(fs, directory, names);
}

TemporaryNames atomic_write_temporaries() {
  return TemporaryNames{.prefix = ".", .fields = {{"."}}, .suffix = ".tmp", .any_target = true};
}

void remove_stale_temporaries_once(FileSystem& fs, const std::filesystem::path& directory,
                                   const TemporaryNames& names) {
  if (fs.first_write_of(directory)) remove_stale_temporaries(fs, directory, names);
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
  // Only at the target's first write through `fs`: a directory of many
  // files rewritten often (a registry's heartbeats) would otherwise be
  // listed whole on every write.
  if (fs.first_write_of(target)) remove_stale_temporaries(fs, parent_or_current(target), temp_prefix(target), 1);
  HALYN_ASSIGN_OR_RETURN(TempFile temp, create_temp_beside(fs, target, options.permissions));
  auto written = [&]() -> FsResult<void> {
    if (options.exact_permissions) HALYN_TRY(fs.change_mode(temp.fd.get(), options.permissions));
    HALYN_TRY(fs.write(temp.fd.get(), contents));
    if (!options.durable) return FsResult<void>{};
    return fs.sync(temp.fd.get());
  }();
  if (!written) return std::unexpected(at_step(std::move(written).error(), FsStep::write_temporary, temp.path));
  temp.fd.reset();
  if (auto renamed = fs.rename(kWorkingDirectory, temp.path, kWorkingDirectory, target); !renamed) {
    return std::unexpected(at_step(std::move(renamed).error(), FsStep::rename));
  }
  temp.published = true;
  if (!options.durable) return {};
  if (auto synced = sync_parent_directory(fs, target); !synced) {
    return std::unexpected(at_step(std::move(synced).error(), FsStep::sync_directory));
  }
  return {};
}

}  // namespace halyn_core
