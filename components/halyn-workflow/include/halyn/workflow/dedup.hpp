// The dedup seen-set store: which items a workflow's dedup steps have passed
// before, across runs and processes.
//
// A store is one file "<sanitized name>.json" in the dedup directory,
// {"hashes": {content hash: time first passed}}, the hashes in byte order,
// written two-space indented with no final newline, every time as RFC 3339
// with "+00:00". Beside it "<file>.json.lock" carries an exclusive advisory
// lock that every call holds from its read to its write, so a call is one
// transaction on its store whatever process makes it. The file is replaced
// atomically and durably (temporary synced, renamed, directory synced): a
// crash leaves the old or the new seen set, never an empty one. A store that
// does not read as a seen set fails every call and is never overwritten; a
// missing one is empty. Items are marked seen only by a successful write.
//
// An item's content hash is the SHA-256 (lower-case hex) of the JSON
// writer's compact text of the hashed value (the item, or an object of its
// listed fields, null for a missing one): keys sorted, so key order never
// matters, while 1 and 1.0 differ. Every stored hash depends on that text,
// so the writer's form is pinned by a test.
//
// Every file operation goes through the `FileSystem` the store was opened
// with, which must outlive it. Thread-safety: a store holds only its paths;
// calls on one store from several threads or processes exclude each other
// through the lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/file_lock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/record.hpp"

namespace halyn_workflow {

enum class DedupErrc {
  // A file operation failed: its text.
  storage,
  // The store file does not read as a seen set: the reader's text.
  invalid_data,
};

constexpr std::string_view error_format(DedupErrc) { return "{}"; }

// Bad content stays bad until someone repairs the file.
constexpr halyn_core::FailureClass failure_class(DedupErrc e) {
  return e == DedupErrc::invalid_data ? halyn_core::FailureClass::invalid_input : halyn_core::FailureClass::internal;
}

using DedupError = halyn_core::Error<DedupErrc>;

// A file failure as the store's, its class and errno kept.
DedupError wrap_error(std::type_identity<DedupErrc>, const halyn_core::FsError& e);

// The largest TTL a dedup step takes: the most whole seconds whose
// milliseconds fit in a signed 64-bit count.
inline constexpr std::uint64_t kMaxDedupTtlSecs = 9'223'372'036'854'775;

struct SeenSet {
  // Content hash -> the time its item was first passed.
  std::map<std::string, std::string> hashes;
};

inline const auto& json_record(std::type_identity<SeenSet>) {
  using namespace halyn_core::json;
  static const Record<SeenSet> record("SeenSet", {field("hashes", &SeenSet::hashes).or_default()});
  return record;
}

// "workflow-dedup" under the state root; without one (no home variable
// set) "./.halyn/workflow-dedup", after a warning each time.
std::filesystem::path default_dedup_dir();

// ASCII letters, digits and "-" kept, every other character (a multi-byte
// one too) one "_"; "" becomes "default".
std::string sanitize(std::string_view store_name);

std::string content_hash(const halyn_core::json::Json& item, const std::vector<std::string>& hash_fields);

// Drops every entry whose time reads as a date-time earlier than `ttl_secs`
// before `now` (one exactly at the cutoff stays; one that does not read
// stays for ever). A TTL reaching before the earliest representable time
// prunes nothing. Answers whether anything was dropped.
bool prune_in_place(std::map<std::string, std::string>& hashes, halyn_core::DateTime now, std::uint64_t ttl_secs);

class DedupStore {
 public:
  // Creates `directory` and its missing parents; the store's files are not
  // touched.
  static halyn_core::FsResult<DedupStore> open(halyn_core::FileSystem& fs, const std::filesystem::path& directory,
                                               std::string_view store_name);

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& lock_path() const { return lock_path_; }

  // One attempt at the store's lock (its file created 0666 when missing);
  // `FsErrc::lock_held` while another call holds it.
  halyn_core::FsResult<halyn_core::FileLock> try_lock() const;

  // Under `held` (this store's lock): the items not seen before, in input
  // order, a repeat within the call kept once; they are recorded as seen at
  // `now`, after pruning by `ttl_secs` when given. Writes only when
  // something was recorded or pruned.
  halyn_core::Result<std::vector<halyn_core::json::Json>, DedupError> filter_unseen(
      const halyn_core::FileLock& held, const std::vector<halyn_core::json::Json>& items,
      const std::vector<std::string>& hash_fields, halyn_core::DateTime now,
      std::optional<std::uint64_t> ttl_secs) const;

  // A missing file is an empty seen set.
  halyn_core::Result<SeenSet, DedupError> read() const;
  halyn_core::Result<void, DedupError> write(const SeenSet& seen) const;

 private:
  DedupStore(halyn_core::FileSystem& fs, std::filesystem::path path);

  halyn_core::FileSystem* fs_;
  std::filesystem::path path_;
  std::filesystem::path lock_path_;
};

}  // namespace halyn_workflow
