#include "halyn/inference/model_management/model_management.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "download/paths.hpp"
#include "halyn/proto/canonical.hpp"

namespace halyn_inference::model_management {

namespace {

constexpr std::string_view kManagementLogTarget = "halyn_inference::model_management";
constexpr std::size_t kMaxModelIdBytes = 4096;
constexpr std::size_t kStateLimit = 65536;
constexpr std::size_t kIdentityLimit = 16384;
constexpr int kStagingTries = 16;
constexpr auto kUseThrottle = std::chrono::seconds(600);
constexpr std::string_view kInitializationLock = ".initialization.lock";
constexpr std::string_view kDirectoryKind = "model-management-state";

// One writer of last-used records at a time in this process.
std::mutex& state_mutation_lock() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

ModelManagementResult<void> check_model_id(std::string_view model_id) {
  if (model_id.empty() || model_id.size() > kMaxModelIdBytes || !halyn_core::is_utf8(model_id)) {
    return std::unexpected(ModelManagementError::invalid_state({}, "model id must contain 1..=4096 UTF-8 bytes"));
  }
  return {};
}

// Reads from offset 0 up to `limit` bytes, or to the end when it comes first.
halyn_core::FsResult<std::string> read_at_most(halyn_core::FileSystem& fs, int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    auto got = fs.read(fd, static_cast<off_t>(filled), std::span<char>(bytes.data() + filled, limit - filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return bytes;
}

// True for a record cut off before its end (an empty file included); one
// over the size limit is left to the identity check to refuse.
bool ends_early(std::string_view bytes) {
  if (bytes.size() > kIdentityLimit) return false;
  auto parsed = halyn_core::json::parse(bytes);
  return !parsed && parsed.error().kind == halyn_core::json::JsonErrc::eof;
}

// Writes the identity record of `model_id` as the whole content of `file`
// under an exclusive lock and hands the file back unlocked.
ModelManagementResult<halyn_core::UniqueFd> write_identity_record(halyn_core::FileSystem& fs,
                                                                  halyn_core::UniqueFd unlocked_file,
                                                                  const std::filesystem::path& file,
                                                                  std::string_view model_id) {
  auto held = halyn_core::FileLock::acquire(fs, std::move(unlocked_file), halyn_core::LockMode::exclusive);
  if (!held) return std::unexpected(ModelManagementError::io(file, IoFailure::of(held.error())));
  const std::string record = halyn_core::json::write(IdentityRecord{std::string(model_id)});
  auto written = [&]() -> halyn_core::FsResult<void> {
    HALYN_TRY(fs.truncate(held->fd(), 0));
    HALYN_TRY(fs.write(held->fd(), record));
    return fs.sync(held->fd());
  }();
  if (!written) return std::unexpected(ModelManagementError::io(file, IoFailure::of(written.error())));
  auto unlocked = std::move(*held).into_unlocked_file();
  if (!unlocked) return std::unexpected(ModelManagementError::io(file, IoFailure::of(unlocked.error())));
  return std::move(*unlocked);
}

// ".<pid>.<hash>.json-<random>.tmp": the staging files of last-used records.
const halyn_core::TemporaryNames& staging_names() {
  using Digits = halyn_core::TemporaryNames::Digits;
  static const halyn_core::TemporaryNames names{
      .prefix = ".", .fields = {{".", Digits::lower_hex}, {".json-", Digits::lower_hex}}, .suffix = ".tmp"};
  return names;
}

}  // namespace

ModelManagementError ModelManagementError::io(const std::filesystem::path& path, const IoFailure& failure) {
  ModelManagementError error(halyn_core::make_error(ModelManagementErrc::io, path.string(), failure.text), path);
  if (failure.os_code != 0) {
    error.keep_errno(failure.os_code);
    error.keep_class(halyn_core::errno_failure_class(failure.os_code));
  }
  return error;
}

ModelManagementError ModelManagementError::invalid_state(const std::filesystem::path& path,
                                                         std::string_view message) {
  return {halyn_core::make_error(ModelManagementErrc::invalid_state, path.string(), message), path};
}

ModelManagementError ModelManagementError::identity_mismatch(const std::filesystem::path& path,
                                                             std::string_view expected, std::string_view found) {
  return {halyn_core::make_error(ModelManagementErrc::identity_mismatch, path.string(), expected, found), path};
}

ModelManagementError ModelManagementError::refused_path(std::string_view kind, const std::filesystem::path& path,
                                                        std::string_view message) {
  return {halyn_core::make_error(ModelManagementErrc::refused_path, kind, path.string(), message), path};
}

InferenceError to_inference_error(const ModelManagementError& error) {
  InferenceError wrapped = InferenceError::model_management(error.message);
  wrapped.keep_cause(error);
  return wrapped;
}

std::string hashed_filename(std::string_view model_id) {
  return halyn_proto::canonical::sha256_hex(model_id) + ".json";
}

halyn_core::Result<std::string, IoFailure> read_private_state(const std::filesystem::path& path,
                                                              halyn_core::FileSystem& fs) {
  // Without O_NONBLOCK a FIFO planted at the path would hold the caller
  // until a writer came; regular files ignore the flag.
  auto fd = fs.open(halyn_core::kWorkingDirectory, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!fd) return std::unexpected(IoFailure::of(fd.error()));
  auto status = fs.stat(fd->get());
  if (!status) return std::unexpected(IoFailure::of(status.error()));
  if (!S_ISREG(status->st_mode) || static_cast<std::uint64_t>(status->st_size) > kStateLimit) {
    return std::unexpected(IoFailure::invalid_data("model-management state must be a bounded regular file"));
  }
  if (status->st_nlink != 1) {
    return std::unexpected(IoFailure::invalid_data("model-management state must not be hard-linked"));
  }
  auto bytes = read_at_most(fs, fd->get(), kStateLimit + 1);
  if (!bytes) return std::unexpected(IoFailure::of(bytes.error()));
  if (bytes->size() > kStateLimit) {
    return std::unexpected(IoFailure::invalid_data("model-management state exceeds the size limit"));
  }
  return std::move(*bytes);
}

ModelManagementResult<void> ensure_identity(const std::filesystem::path& path, std::string_view expected,
                                            std::string_view found) {
  if (expected != found) return std::unexpected(ModelManagementError::identity_mismatch(path, expected, found));
  return {};
}

ModelManagementStore::ModelManagementStore(ModelManagementDirectories directories, halyn_core::FileSystem& fs,
                                           halyn_core::MonotonicClock& clock, halyn_core::WallClock& wall)
    : directories_(std::move(directories)), fs_(fs), clock_(clock), wall_(wall) {}

ModelManagementResult<bool> ModelManagementStore::halyn_enabled(std::string_view model_id) const {
  HALYN_ASSIGN_OR_RETURN(auto tombstone, load_tombstone(directories_.tombstones, model_id));
  return !tombstone.has_value();
}

ModelManagementResult<std::optional<RemovalTombstone>> ModelManagementStore::load_tombstone(
    const std::filesystem::path& directory, std::string_view model_id) const {
  HALYN_TRY(check_model_id(model_id));
  const std::filesystem::path path = directory / hashed_filename(model_id);
  auto bytes = read_private_state(path, fs_);
  if (!bytes) {
    if (bytes.error().not_found()) return std::optional<RemovalTombstone>();
    return std::unexpected(ModelManagementError::io(path, bytes.error()));
  }
  auto tombstone = halyn_core::json::read<RemovalTombstone>(*bytes);
  if (!tombstone) return std::unexpected(ModelManagementError::invalid_state(path, tombstone.error().message));
  HALYN_TRY(ensure_identity(path, model_id, tombstone->model_id));
  return std::optional<RemovalTombstone>(std::move(*tombstone));
}

std::filesystem::path ModelManagementStore::lease_path(std::string_view model_id) const {
  return directories_.leases / hashed_filename(model_id);
}

ModelManagementResult<ModelLease> ModelManagementStore::acquire_lease(std::string_view model_id) {
  HALYN_TRY(check_model_id(model_id));
  const std::filesystem::path identity_path = directories_.identity_locks / hashed_filename(model_id);
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd identity_file, open_identity_lock(identity_path, model_id));
  auto identity = halyn_core::FileLock::acquire(fs_, std::move(identity_file), halyn_core::LockMode::shared);
  if (!identity) return std::unexpected(ModelManagementError::io(identity_path, IoFailure::of(identity.error())));
  HALYN_TRY(validate_lock_identity(identity->fd(), identity_path, model_id));

  const std::filesystem::path path = lease_path(model_id);
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd lease_file, open_identity_lock(path, model_id));
  auto lease = halyn_core::FileLock::acquire(fs_, std::move(lease_file), halyn_core::LockMode::shared);
  if (!lease) return std::unexpected(ModelManagementError::io(path, IoFailure::of(lease.error())));
  HALYN_TRY(validate_lock_identity(lease->fd(), path, model_id));
  // The identity lock only guards the opening of the lease; the lease alone
  // marks the model as in use from here on.
  { auto released = std::move(*identity); }
  note_used(model_id);
  return ModelLease(std::move(*lease));
}

ModelManagementResult<halyn_core::UniqueFd> ModelManagementStore::open_identity_lock(
    const std::filesystem::path& file, std::string_view model_id) const {
  const std::filesystem::path directory = halyn_core::parent_or_current(file);
  if (auto made = halyn_core::create_directories(fs_, directory, 0777); !made) {
    return std::unexpected(ModelManagementError::io(directory, IoFailure::of(made.error())));
  }
  HALYN_TRY(harden_private_directory(directory));

  const std::filesystem::path sentinel_path = directory / kInitializationLock;
  auto created_sentinel = fs_.open(halyn_core::kWorkingDirectory, sentinel_path,
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  halyn_core::UniqueFd sentinel_file;
  if (created_sentinel) {
    sentinel_file = std::move(*created_sentinel);
  } else if (created_sentinel.error().os_code == EEXIST) {
    HALYN_ASSIGN_OR_RETURN(sentinel_file, open_existing_identity_lock(sentinel_path));
  } else {
    return std::unexpected(ModelManagementError::io(sentinel_path, IoFailure::of(created_sentinel.error())));
  }
  auto sentinel = halyn_core::FileLock::acquire(fs_, std::move(sentinel_file), halyn_core::LockMode::exclusive);
  if (!sentinel) return std::unexpected(ModelManagementError::io(sentinel_path, IoFailure::of(sentinel.error())));

  // The sentinel's lock is released when `sentinel` goes, on every path below.
  auto created = fs_.open(halyn_core::kWorkingDirectory, file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
  if (created) return write_identity_record(fs_, std::move(*created), file, model_id);
  if (created.error().os_code != EEXIST) {
    return std::unexpected(ModelManagementError::io(file, IoFailure::of(created.error())));
  }
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd existing, open_existing_identity_lock(file));
  // Every creator holds the sentinel until its record is whole, so a record
  // that ends early here is one whose creator died: it is written again in
  // place, on the file whose lock others may already hold.
  auto bytes = read_at_most(fs_, existing.get(), kIdentityLimit + 1);
  if (!bytes) return std::unexpected(ModelManagementError::io(file, IoFailure::of(bytes.error())));
  if (ends_early(*bytes)) return write_identity_record(fs_, std::move(existing), file, model_id);
  return existing;
}

ModelManagementResult<halyn_core::UniqueFd> ModelManagementStore::open_existing_identity_lock(
    const std::filesystem::path& path) const {
  auto own = fs_.stat_at(halyn_core::kWorkingDirectory, path);
  if (!own) return std::unexpected(ModelManagementError::io(path, IoFailure::of(own.error())));
  if (S_ISLNK(own->st_mode)) {
    return std::unexpected(ModelManagementError::invalid_state(path, "model-management lock sentinel must not be a symlink"));
  }
  if (own->st_nlink > 1) {
    return std::unexpected(
        ModelManagementError::invalid_state(path, "model-management lock sentinel must not be hard-linked"));
  }
  auto fd = fs_.open(halyn_core::kWorkingDirectory, path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return std::unexpected(ModelManagementError::io(path, IoFailure::of(fd.error())));
  auto opened = fs_.stat(fd->get());
  if (!opened) return std::unexpected(ModelManagementError::io(path, IoFailure::of(opened.error())));
  if (!S_ISREG(opened->st_mode)) {
    return std::unexpected(
        ModelManagementError::invalid_state(path, "model-management lock sentinel is not a regular file"));
  }
  if (opened->st_nlink > 1) {
    return std::unexpected(
        ModelManagementError::invalid_state(path, "opened model-management lock sentinel is hard-linked"));
  }
  return std::move(*fd);
}

ModelManagementResult<void> ModelManagementStore::validate_lock_identity(int fd, const std::filesystem::path& path,
                                                                         std::string_view model_id) const {
  auto bytes = read_at_most(fs_, fd, kIdentityLimit);
  if (!bytes) return std::unexpected(ModelManagementError::io(path, IoFailure::of(bytes.error())));
  auto record = halyn_core::json::read<IdentityRecord>(*bytes);
  if (!record) return std::unexpected(ModelManagementError::invalid_state(path, record.error().message));
  return ensure_identity(path, model_id, record->model_id);
}

ModelManagementResult<void> ModelManagementStore::harden_private_directory(
    const std::filesystem::path& directory) const {
  auto own = fs_.stat_at(halyn_core::kWorkingDirectory, directory);
  if (!own) return std::unexpected(ModelManagementError::io(directory, IoFailure::of(own.error())));
  if (S_ISLNK(own->st_mode)) {
    return std::unexpected(ModelManagementError::refused_path(
        kDirectoryKind, directory, "private model-management directory must not be a symlink"));
  }
  auto fd = fs_.open(halyn_core::kWorkingDirectory, directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return std::unexpected(ModelManagementError::io(directory, IoFailure::of(fd.error())));
  if (auto changed = fs_.change_mode(fd->get(), 0700); !changed) {
    return std::unexpected(ModelManagementError::io(directory, IoFailure::of(changed.error())));
  }
  return {};
}

void ModelManagementStore::note_used(std::string_view model_id) {
  const auto now = clock_.now();
  {
    std::lock_guard lock(throttle_mutex_);
    auto [at, inserted] = last_noted_.try_emplace(std::string(model_id), now);
    if (!inserted) {
      if (now - at->second < kUseThrottle) return;
      // Stored before the write, so a failing write is not retried within
      // the throttle either.
      at->second = now;
    }
  }
  const LastUsedRecord record{std::string(model_id), halyn_core::unix_seconds(wall_)};
  const std::filesystem::path target = directories_.last_used / hashed_filename(model_id);
  std::lock_guard mutation(state_mutation_lock());
  if (auto written = write_last_used(target, record); !written) {
    halyn_core::log::debug(kManagementLogTarget, "could not record model use",
                           {{"model", std::string(model_id)}, {"error", written.error().message}});
  }
}

ModelManagementResult<void> ModelManagementStore::write_last_used(const std::filesystem::path& target,
                                                                  const LastUsedRecord& record) {
  const std::filesystem::path directory = halyn_core::parent_or_current(target);
  if (auto made = halyn_core::create_directories(fs_, directory, 0777); !made) {
    return std::unexpected(ModelManagementError::io(directory, IoFailure::of(made.error())));
  }
  HALYN_TRY(harden_private_directory(directory));

  // Staging files of writers killed before their rename.
  halyn_core::remove_stale_temporaries(fs_, directory, staging_names());
  std::string file_name = target.filename().string();
  if (file_name.empty() || !halyn_core::is_utf8(file_name)) file_name = "state";
  std::optional<std::filesystem::path> staging;
  for (int attempt = 0; attempt < kStagingTries && !staging; ++attempt) {
    std::filesystem::path candidate = directory / fmt::format(".{}.{}-{}.tmp", ::getpid(), file_name, download::random_hex128());
    auto there = fs_.stat_at(halyn_core::kWorkingDirectory, candidate);
    if (!there && there.error().os_code == ENOENT) staging = std::move(candidate);
  }
  if (!staging) {
    return std::unexpected(
        ModelManagementError::invalid_state(directory, "could not allocate collision-resistant state staging file"));
  }
  auto file = fs_.open(halyn_core::kWorkingDirectory, *staging, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600);
  if (!file) return std::unexpected(ModelManagementError::io(*staging, IoFailure::of(file.error())));
  auto discard = [&](ModelManagementError error) -> ModelManagementResult<void> {
    (void)fs_.remove(halyn_core::kWorkingDirectory, *staging);
    return std::unexpected(std::move(error));
  };
  if (auto written = fs_.write(file->get(), halyn_core::json::write_pretty(record)); !written) {
    return discard(ModelManagementError::io(*staging, IoFailure::of(written.error())));
  }
  if (auto synced = fs_.sync(file->get()); !synced) {
    return discard(ModelManagementError::io(*staging, IoFailure::of(synced.error())));
  }
  file->reset();
  if (auto renamed = fs_.rename(halyn_core::kWorkingDirectory, *staging, halyn_core::kWorkingDirectory, target);
      !renamed) {
    return discard(ModelManagementError::io(target, IoFailure::of(renamed.error())));
  }
  if (auto synced = halyn_core::sync_directory(fs_, directory); !synced) {
    return std::unexpected(ModelManagementError::io(directory, IoFailure::of(synced.error())));
  }
  return {};
}

}  // namespace halyn_inference::model_management
