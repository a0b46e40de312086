#include "halyn/policy/approval_ledger.hpp"

#include <cerrno>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/file_lock.hpp"
#include "halyn/core/jsonl.hpp"
#include "halyn/core/text.hpp"

namespace halyn_policy::permission {

using halyn_core::FileSystem;
using halyn_core::FsResult;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

FsResult<std::string> read_whole_file(FileSystem& fs, int fd) {
  std::string text;
  for (;;) {
    const std::size_t offset = text.size();
    text.resize(offset + kReadChunk);
    HALYN_ASSIGN_OR_RETURN(const std::size_t n,
                           fs.read(fd, static_cast<off_t>(offset), std::span(text.data() + offset, kReadChunk)));
    text.resize(offset + n);
    if (n < kReadChunk) return text;
  }
}

// Each line, without a "\r" before its line feed; a last line without a
// line feed counts too.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Why the journal at `path` could not be opened for an append. Refusals of
// the path itself name it, since the caller's text does not: a dangling link
// (which a load reads as an empty ledger) or something other than a file.
PolicyError append_open_failure(FileSystem& fs, const std::filesystem::path& path, const halyn_core::FsError& error) {
  if (error.kind == halyn_core::FsErrc::not_regular_file) {
    return halyn_core::make_error(PolicyErrc::not_regular_file, path.string());
  }
  if (error.os_code == ENOENT) {
    if (auto st = fs.stat_at(halyn_core::kWorkingDirectory, path); st && S_ISLNK(st->st_mode)) {
      return halyn_core::make_error(PolicyErrc::dangling_link, path.string());
    }
  }
  return PolicyError(error);
}

// Whether `line` is the start of a record cut inside its last character:
// it opens an object and is well-formed UTF-8 up to an unfinished sequence
// at its end, where no whole record ends.
bool cut_inside_a_character(std::string_view line) {
  if (!line.starts_with('{')) return false;
  std::size_t continuation = 0;
  while (continuation < 3 && continuation < line.size() &&
         (static_cast<unsigned char>(line[line.size() - 1 - continuation]) & 0xC0) == 0x80) {
    ++continuation;
  }
  if (continuation == line.size()) return false;
  const std::size_t lead = line.size() - 1 - continuation;
  const auto byte = static_cast<unsigned char>(line[lead]);
  const std::size_t length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 && byte <= 0xEF ? 3
                             : byte >= 0xC2 && byte <= 0xDF ? 2 : 0;
  return length > continuation + 1 && halyn_core::is_utf8(line.substr(0, lead));
}

PolicyResult<void> append_to_journal(FileSystem& fs, const std::filesystem::path& path, std::string_view row) {
  auto opened = halyn_core::open_jsonl_for_append(fs, path, 0666);
  if (!opened) return std::unexpected(append_open_failure(fs, path, opened.error()));
  halyn_core::UniqueFd file = std::move(*opened);
  HALYN_ASSIGN_OR_RETURN(halyn_core::FileLock lock,
                         halyn_core::FileLock::acquire(fs, std::move(file), halyn_core::LockMode::exclusive));
  HALYN_TRY(halyn_core::append_jsonl_row(fs, lock.fd(), row, halyn_core::RowDurability::synced));
  return {};
}

}  // namespace

std::string decision_time_now() { return halyn_core::DateTime::now().to_string_with_offset(); }

PolicyResult<ApprovalLedger> ApprovalLedger::with_journal(std::filesystem::path path, FileSystem& fs) {
  ApprovalLedger ledger;
  ledger.fs_ = &fs;
  auto file = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  ledger.journal_path_ = std::move(path);
  if (!file) {
    if (file.error().os_code == ENOENT) return ledger;
    return std::unexpected(PolicyError(file.error()));
  }
  HALYN_ASSIGN_OR_RETURN(const std::string text, read_whole_file(fs, file->get()));
  // A last line without its line feed may have been cut by a crash inside an
  // append, even inside a character: it is read when it holds a whole record
  // and skipped otherwise, whatever its bytes. The next append ends it, so a
  // complete line cut inside a character is skipped too; any other complete
  // line that is not UTF-8 fails the load.
  const std::size_t last_feed = text.rfind('\n');
  const std::size_t complete_end = last_feed == std::string::npos ? 0 : last_feed + 1;
  bool unreadable = false;
  auto load = [&](std::string_view line) {
    if (!halyn_core::is_utf8(line)) {
      unreadable = unreadable || !cut_inside_a_character(line);
      return;
    }
    line = halyn_core::trim_whitespace(line);
    if (line.empty()) return;
    if (auto parsed = halyn_core::json::read<ApprovalRecord>(line)) ledger.store(std::move(*parsed));
  };
  for_each_line(std::string_view(text).substr(0, complete_end), load);
  if (unreadable) return halyn_core::fail(PolicyErrc::not_utf8);
  const std::string_view unterminated = std::string_view(text).substr(complete_end);
  if (halyn_core::is_utf8(unterminated)) load(unterminated);
  return ledger;
}

const ApprovalRecord* ApprovalLedger::lookup(std::string_view fingerprint) const {
  if (records_.empty()) return nullptr;
  auto it = records_.find(fingerprint);
  return it == records_.end() ? nullptr : &it->second;
}

PolicyResult<ApprovalRecord> ApprovalLedger::record(ApprovalRecord record) {
  if (journal_path_) HALYN_TRY(append_to_journal(*fs_, *journal_path_, halyn_core::json::write(record)));
  store(record);
  return record;
}

PolicyResult<ApprovalRecord> ApprovalLedger::record_decision(std::string fingerprint, PermissionTier required_tier,
                                                             ApprovalDecision decision, std::string reviewer,
                                                             std::string reason, std::optional<std::string> evidence) {
  return record(ApprovalRecord{
      .fingerprint = std::move(fingerprint),
      .required_tier = required_tier,
      .decision = decision,
      .reviewer = std::move(reviewer),
      .reason = std::move(reason),
      .evidence = std::move(evidence),
      .decided_at = decision_time_now(),
  });
}

void ApprovalLedger::store(ApprovalRecord record) {
  auto key = record.fingerprint;
  records_.insert_or_assign(std::move(key), std::move(record));
}

}  // namespace halyn_policy::permission
