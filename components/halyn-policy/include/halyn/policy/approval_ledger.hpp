// Human decisions about operations, by fingerprint, and their journal.
//
// An `ApprovalLedger` maps a fingerprint (an action fingerprint or a
// violation fingerprint) to the latest `ApprovalRecord` stored for it.
// Records only replace each other: nothing is removed and nothing expires.
// A ledger may be backed by a journal: a JSON Lines file holding one record
// per decision, appended and synced one record at a time and never rewritten,
// so re-deciding an operation is done by appending a later line. The file is
// created with the default permission bits (subject to the umask), since
// reviewers' tools read it too.
//
// Loading fails closed: only a journal that does not exist (ENOENT) reads
// as empty; any other failure to read it is an error, so that a recorded
// rejection is never ignored because of an I/O fault. Lines that do not
// read as one record (blank, foreign, torn by a crash) are skipped; a
// complete line that is not UTF-8 is an error, while a last line without
// its line feed (an append cut short, maybe inside a character) is skipped
// whatever its bytes, and the next record starts on a new line after it.
// The journal must be a regular file: a FIFO, a device or a socket at the
// path is refused before it is opened, for loading and for appending.
//
// Several processes may append to one journal: each append holds an
// exclusive lock on the open file, so the repair of a torn last line and the
// cut-back after a failed write never touch another process's row. A process
// sees other processes' lines only when it loads the journal again.
//
// Thread-safety: none of its own. `lookup` only reads; `record` needs
// exclusive access, so a shared ledger is guarded by its owner.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "halyn/core/file_system.hpp"
#include "halyn/core/record.hpp"
#include "halyn/policy/error.hpp"
#include "halyn/policy/permission_tier.hpp"

namespace halyn_policy::permission {

enum class ApprovalDecision { approved, rejected };

inline const auto& json_enum(std::type_identity<ApprovalDecision>) {
  static const halyn_core::json::Enumeration<ApprovalDecision> e(
      {{ApprovalDecision::approved, "approved"}, {ApprovalDecision::rejected, "rejected"}});
  return e;
}

// One human decision about one operation. Every field but `evidence` is
// required when read; a key given twice is refused.
struct ApprovalRecord {
  std::string fingerprint;
  // The tier the operation was classified at when decided.
  PermissionTier required_tier = PermissionTier::read_only;
  ApprovalDecision decision = ApprovalDecision::approved;
  std::string reviewer;
  std::string reason;
  // Written as null when absent.
  std::optional<std::string> evidence;
  // RFC 3339 in UTC with the offset "+00:00" when written here; held as
  // text, so any string reads.
  std::string decided_at;
};

inline const auto& json_record(std::type_identity<ApprovalRecord>) {
  using namespace halyn_core::json;
  static const Record<ApprovalRecord> r("ApprovalRecord", {
      field("fingerprint", &ApprovalRecord::fingerprint),
      field("required_tier", &ApprovalRecord::required_tier),
      field("decision", &ApprovalRecord::decision),
      field("reviewer", &ApprovalRecord::reviewer),
      field("reason", &ApprovalRecord::reason),
      field("evidence", &ApprovalRecord::evidence).null_when_none(),
      field("decided_at", &ApprovalRecord::decided_at),
  });
  return r;
}

// The current UTC time as the ledger writes it: fractional seconds only as
// far as they are non-zero, then "+00:00" (never "Z").
std::string decision_time_now();

class ApprovalLedger {
 public:
  // An empty ledger without journal.
  ApprovalLedger() = default;

  // The ledger held by the journal at `path`: empty when the file does not
  // exist yet (the first record creates it); an error when it exists but
  // cannot be read or is not UTF-8. `fs` must outlive the ledger.
  static PolicyResult<ApprovalLedger> with_journal(std::filesystem::path path,
                                                   halyn_core::FileSystem& fs = halyn_core::default_file_system());

  // The latest record for `fingerprint`, or null. The pointer is valid until
  // the next `record`.
  const ApprovalRecord* lookup(std::string_view fingerprint) const;

  // Appends `record` to the journal (when there is one), then stores it in
  // place of any earlier record for its fingerprint. On an I/O error nothing
  // is stored, so memory and file agree.
  PolicyResult<ApprovalRecord> record(ApprovalRecord record);

  // `record` of a new record decided now.
  PolicyResult<ApprovalRecord> record_decision(std::string fingerprint, PermissionTier required_tier,
                                               ApprovalDecision decision, std::string reviewer, std::string reason,
                                               std::optional<std::string> evidence);

  bool empty() const { return records_.empty(); }
  std::size_t size() const { return records_.size(); }
  const std::optional<std::filesystem::path>& journal_path() const { return journal_path_; }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  void store(ApprovalRecord record);

  std::optional<std::filesystem::path> journal_path_;
  halyn_core::FileSystem* fs_ = &halyn_core::default_file_system();
  std::unordered_map<std::string, ApprovalRecord, TextHash, std::equal_to<>> records_;
};

}  // namespace halyn_policy::permission
