// The guards around every model download: one asynchronous lock per model so
// that two tasks never fetch the same model at once, the free-space check
// before a download starts, the test whether a cached file is usable, the
// check of a hub-cache blob against its digest with the purge of corrupt
// cached files, and the sink through which progress reaches the host.
//
// What stays true:
// - The lock map only grows: a key always yields the same mutex for the life
//   of the process, and its plain mutex is held only to find or insert a key,
//   never across a wait. A guard releases its key when it is dropped, also
//   when the task holding it is cancelled.
// - Failing to measure free space (no existing ancestor, no "df", output of
//   another shape) never stops a download; only a measured shortfall does.
// - A purge never deletes outside the cache: the target of a corrupt link is
//   removed only when it is a regular file inside the purged directory or in
//   a "blobs" directory of the hub cache; otherwise only the link goes.
// - Digests stream the file in 64 KiB chunks, so memory does not grow with it.
//
// Thread-safety: every function may be called from any thread. The disk,
// digest and purge calls block their thread (run them on the blocking pool);
// the progress callback runs on whatever thread emits and must allow that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"

namespace halyn_inference::download {

// The progress of one materialisation, in the order the registry emits it.
// `size_mb` is the catalog row's size (0 when it gives none); `index` and
// `total` number the files of a group, both 0 for a file not numbered.
struct Started {
  std::uint64_t size_mb = 0;
  std::string model;
  friend bool operator==(const Started&, const Started&) = default;
};
struct FileStarted {
  std::uint32_t index = 0;
  std::uint32_t total = 0;
  std::uint64_t size_mb = 0;
  std::string label;
  friend bool operator==(const FileStarted&, const FileStarted&) = default;
};
struct FileFinished {
  std::string label;
  friend bool operator==(const FileFinished&, const FileFinished&) = default;
};
struct Ready {
  std::string model;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};

struct DownloadEvent : std::variant<Started, FileStarted, FileFinished, Ready, Failed> {
  using variant::variant;
};

// "FileStarted 1/2 size=5 model weights": how tests and logs write an event.
std::string describe(const DownloadEvent& event);

// The registry's progress callback (UnifiedRegistry::progress).
using SharedProgressCallback = std::shared_ptr<const std::function<void(const DownloadEvent&)>>;

// Hands each event to the host's callback, or drops it when there is none.
class ProgressSink {
 public:
  ProgressSink() = default;
  explicit ProgressSink(SharedProgressCallback callback) : callback_(std::move(callback)) {}

  // Calls the callback once with the event, synchronously.
  void emit(DownloadEvent event) const;

 private:
  SharedProgressCallback callback_;
};

// The process-wide map from lock key to its asynchronous mutex.
class ModelLockMap {
 public:
  // The mutex of `key`, made on first use and kept for the life of the map.
  std::shared_ptr<halyn_core::AsyncMutex> mutex_for(std::string_view key);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<halyn_core::AsyncMutex>> mutexes_;
};

ModelLockMap& model_locks();

// Holds one key's mutex until dropped. The mutex handle is declared first so
// that it outlives the guard that unlocks it.
struct ModelLockGuard {
  std::shared_ptr<halyn_core::AsyncMutex> mutex;
  halyn_core::AsyncMutex::Guard guard;
};

// Waits without holding a thread until the caller owns `key`. Keys are the
// callers' own texts (a row id, a legacy model name): equal texts share one lock.
boost::asio::awaitable<ModelLockGuard> acquire_model_lock(std::string key);

enum class DiskSpaceErrc { not_enough_space };

constexpr std::string_view error_format(DiskSpaceErrc e) {
  switch (e) {
    case DiskSpaceErrc::not_enough_space:
      return "not enough disk space: need ~{} MB (+1 GB free), but only {} MB available at {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(DiskSpaceErrc) {
  return halyn_core::FailureClass::resource_exhausted;
}

using DiskSpaceError = halyn_core::Error<DiskSpaceErrc>;

// Succeeds unless "df -Pk" on the nearest existing ancestor of `target`
// reports less than `expected_mb` + 1024 MB available. `expected_mb` 0 skips
// the check without running anything. The message names `target` itself.
// Blocks while "df" runs.
halyn_core::Result<void, DiskSpaceError> check_disk_space(
    const std::filesystem::path& target, std::uint64_t expected_mb,
    halyn_core::ProcessRunner& runner = halyn_core::default_process_runner(),
    halyn_core::FileSystem& fs = halyn_core::default_file_system());

// True when `path`, links followed, is a regular file of at least one byte.
bool cache_file_usable(const std::filesystem::path& path,
                       halyn_core::FileSystem& fs = halyn_core::default_file_system());

enum class CacheFileVerdict { verified, unverifiable, corrupt };

// A hub-cache blob (canonical path in a "blobs" directory, named by 64
// hexadecimal digits of either case) is verified when its SHA-256 matches its
// name; any other usable file is unverifiable; a missing, empty, unreadable
// or mismatching file is corrupt.
CacheFileVerdict verify_cache_file(const std::filesystem::path& path,
                                   halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Walks `dir` (links not followed for the walk) and removes every entry that
// `verify_cache_file` finds corrupt; answers how many entries went. The
// target of a removed link goes too when it is a regular file inside `dir` or
// in a "blobs" directory under `hub_dir` (the hub cache), and is left alone
// anywhere else. Never fails: what cannot be listed or removed stays.
std::uint64_t purge_corrupt_cache_files(const std::filesystem::path& dir, const std::filesystem::path& hub_dir,
                                        halyn_core::FileSystem& fs = halyn_core::default_file_system());
// The same with the hub cache of hf_cache::hub_dir().
std::uint64_t purge_corrupt_cache_files(const std::filesystem::path& dir);

}  // namespace halyn_inference::download
