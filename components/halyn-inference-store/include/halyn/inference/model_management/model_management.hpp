// The small private files through which the processes of one machine agree
// about local models: removal tombstones (read here, written by the removal
// side), leases (a shared flock held while a model is loaded), the identity
// record of every per-model lock file, and when a model was last used.
//
// Every per-model file is named by `hashed_filename` of the model id, so an id
// never reaches a path. What stays true of every file:
// - it is opened without following a symbolic link and refused when it has a
//   second hard link; tombstones are read with a 65,536-byte limit and
//   identity records with 16,384;
// - a lock file is created only when missing, under the directory's
//   exclusive ".initialization.lock", which its creator holds until the
//   identity record is whole; a whole record is never rewritten, and one
//   that ends early (its creator was killed) is written again in place
//   under that lock, so a kill never makes a model unusable;
// - the four directories are made owner-private (0700) before use and are
//   refused when they are symbolic links;
// - the last-used record is replaced through a fresh staging file, synced and
//   renamed, so it holds the old or the new record whole; staging files of
//   processes that are gone are removed at the next write of any record.
//
// These checks and texts are the store's own; halyn-core's private-file layer
// says other things and is not used here.
//
// Thread-safety: one store may be used from any thread at once. Every call
// blocks its thread (flock waits until granted): call from the blocking pool.
// Last-used writes of the process are serialised by one process-wide mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_lock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::model_management {

enum class ModelManagementErrc {
  io,
  invalid_state,
  identity_mismatch,
  no_install_receipt,
  refused_path,
  model_in_use,
  operation_active,
};

constexpr std::string_view error_format(ModelManagementErrc e) {
  switch (e) {
    case ModelManagementErrc::io: return "model-management I/O failed at {}: {}";
    case ModelManagementErrc::invalid_state: return "invalid model-management state at {}: {}";
    case ModelManagementErrc::identity_mismatch: return "model-management identity mismatch at {}: expected {}, found {}";
    case ModelManagementErrc::no_install_receipt: return "no HALYN install receipt exists for {}";
    case ModelManagementErrc::refused_path: return "unsafe HALYN-managed path for {}: {} ({})";
    case ModelManagementErrc::model_in_use: return "local model {} is in use";
    case ModelManagementErrc::operation_active: return "local model-management operation is already active for {}";
  }
  return "";
}

// An I/O failure answers the class of its errno where it has one (kept on
// the error); a model in use or an operation already running is a conflict
// that clears by itself.
constexpr halyn_core::FailureClass failure_class(ModelManagementErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case ModelManagementErrc::io: return FailureClass::internal;
    case ModelManagementErrc::invalid_state: return FailureClass::internal;
    case ModelManagementErrc::identity_mismatch: return FailureClass::conflict;
    case ModelManagementErrc::no_install_receipt: return FailureClass::not_found;
    case ModelManagementErrc::refused_path: return FailureClass::permission_denied;
    case ModelManagementErrc::model_in_use: return FailureClass::unavailable;
    case ModelManagementErrc::operation_active: return FailureClass::unavailable;
  }
  return FailureClass::internal;
}

// An operating-system failure, or one of the store's own refusals of a file
// (the invalid-data texts of `read_private_state` and friends).
struct IoFailure {
  int os_code = 0;  // 0 for the store's own refusals
  std::string text;

  static IoFailure of(const halyn_core::FsError& error) { return {error.os_code, error.message}; }
  static IoFailure invalid_data(std::string text) { return {0, std::move(text)}; }
  bool not_found() const { return os_code == ENOENT; }
  friend bool operator==(const IoFailure&, const IoFailure&) = default;
};

struct ModelManagementError : halyn_core::Error<ModelManagementErrc> {
  // Where it happened; empty for a refused model id.
  std::filesystem::path path;

  using Error::Error;
  ModelManagementError(halyn_core::Error<ModelManagementErrc> base, std::filesystem::path at = {})
      : Error(std::move(base)), path(std::move(at)) {}

  static ModelManagementError io(const std::filesystem::path& path, const IoFailure& failure);
  static ModelManagementError invalid_state(const std::filesystem::path& path, std::string_view message);
  static ModelManagementError identity_mismatch(const std::filesystem::path& path, std::string_view expected,
                                                std::string_view found);
  static ModelManagementError refused_path(std::string_view kind, const std::filesystem::path& path,
                                           std::string_view message);
};

template <class T>
using ModelManagementResult = halyn_core::Result<T, ModelManagementError>;

// The engine's error for it: the model_management kind, showing this text.
InferenceError to_inference_error(const ModelManagementError& error);

// The content of a per-model identity-lock or lease file.
struct IdentityRecord {
  std::string model_id;
};

inline const auto& json_record(std::type_identity<IdentityRecord>) {
  using halyn_core::json::field;
  static const auto record = halyn_core::json::Record<IdentityRecord>("IdentityRecord", {
      field("model_id", &IdentityRecord::model_id),
  }).deny_unknown_fields().deny_array_form();
  return record;
}

enum class ManagedArtifactKind { symlink, directory, file };

inline const auto& json_enum(std::type_identity<ManagedArtifactKind>) {
  static const halyn_core::json::Enumeration<ManagedArtifactKind> e({{ManagedArtifactKind::symlink, "symlink"},
                                                                      {ManagedArtifactKind::directory, "directory"},
                                                                      {ManagedArtifactKind::file, "file"}});
  return e;
}

// A removal's mark on a model; only its presence and its `model_id` matter here.
struct RemovalTombstone {
  std::string model_id;
  std::uint64_t removal_generation = 0;
  std::optional<ManagedArtifactKind> artifact_kind;
  std::vector<std::string> preserved_shared_cache_references;
};

inline const auto& json_record(std::type_identity<RemovalTombstone>) {
  using halyn_core::json::field;
  static const auto record = halyn_core::json::Record<RemovalTombstone>("RemovalTombstone", {
      field("model_id", &RemovalTombstone::model_id),
      field("removal_generation", &RemovalTombstone::removal_generation),
      field("artifact_kind", &RemovalTombstone::artifact_kind),
      field("preserved_shared_cache_references", &RemovalTombstone::preserved_shared_cache_references).or_default(),
  }).deny_unknown_fields().deny_array_form();
  return record;
}

// The last-used record, written two-space indented in this key order.
struct LastUsedRecord {
  std::string model_id;
  std::uint64_t last_used = 0;
};

inline const auto& json_record(std::type_identity<LastUsedRecord>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<LastUsedRecord> record("LastUsedRecord", {
      field("model_id", &LastUsedRecord::model_id),
      field("last_used", &LastUsedRecord::last_used),
  });
  return record;
}

// The SHA-256 of the id's bytes in lower-case hex, then ".json".
std::string hashed_filename(std::string_view model_id);

// The bytes of a bounded private state file: opened without following a link,
// a regular file of at most 65,536 bytes with exactly one link.
halyn_core::Result<std::string, IoFailure> read_private_state(
    const std::filesystem::path& path, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// A model in use: the lease file open with a shared lock, released when dropped.
class ModelLease {
 public:
  explicit ModelLease(halyn_core::FileLock lock) : lock_(std::move(lock)) {}
  int fd() const { return lock_.fd(); }

 private:
  halyn_core::FileLock lock_;
};

struct ModelManagementDirectories {
  std::filesystem::path identity_locks;
  std::filesystem::path leases;
  std::filesystem::path tombstones;
  std::filesystem::path last_used;
};

class ModelManagementStore {
 public:
  // The clocks pace the last-used record: the monotonic one throttles it to
  // one write per model every 600 s, the wall clock stamps it.
  explicit ModelManagementStore(ModelManagementDirectories directories,
                                halyn_core::FileSystem& fs = halyn_core::default_file_system(),
                                halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source(),
                                halyn_core::WallClock& wall = halyn_core::system_clock_source());

  const ModelManagementDirectories& directories() const { return directories_; }

  // True unless the model carries a removal tombstone.
  ModelManagementResult<bool> halyn_enabled(std::string_view model_id) const;
  ModelManagementResult<std::optional<RemovalTombstone>> load_tombstone(const std::filesystem::path& directory,
                                                                        std::string_view model_id) const;
  // Shared locks on the identity-lock file, then on the lease file; only the
  // lease stays locked. Every lock is released again on failure.
  ModelManagementResult<ModelLease> acquire_lease(std::string_view model_id);
  std::filesystem::path lease_path(std::string_view model_id) const;
  // Records the use at most once per 600 s per model; a failure is a DEBUG
  // line only.
  void note_used(std::string_view model_id);

  // The open, unlocked per-model file, created with its identity record when
  // it did not exist or held one cut short.
  ModelManagementResult<halyn_core::UniqueFd> open_identity_lock(const std::filesystem::path& file,
                                                                 std::string_view model_id) const;
  ModelManagementResult<halyn_core::UniqueFd> open_existing_identity_lock(const std::filesystem::path& path) const;
  ModelManagementResult<void> validate_lock_identity(int fd, const std::filesystem::path& path,
                                                     std::string_view model_id) const;
  ModelManagementResult<void> harden_private_directory(const std::filesystem::path& directory) const;

 private:
  ModelManagementResult<void> write_last_used(const std::filesystem::path& target, const LastUsedRecord& record);

  ModelManagementDirectories directories_;
  halyn_core::FileSystem& fs_;
  halyn_core::MonotonicClock& clock_;
  halyn_core::WallClock& wall_;
  std::mutex throttle_mutex_;
  std::unordered_map<std::string, halyn_core::MonotonicClock::time_point> last_noted_;
};

// Fails with the identity mismatch when the stored id differs from the one asked for.
ModelManagementResult<void> ensure_identity(const std::filesystem::path& path, std::string_view expected,
                                            std::string_view found);

}  // namespace halyn_inference::model_management
