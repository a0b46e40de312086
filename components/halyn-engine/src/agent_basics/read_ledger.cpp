#include "halyn/engine/read_ledger.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "halyn/core/siphash.hpp"
#include "halyn/core/text.hpp"

namespace halyn_engine::agent_basics {
namespace {

constexpr std::uint64_t kEveryLine = std::numeric_limits<std::uint64_t>::max();

std::vector<LineRange> sorted_and_merged(std::vector<LineRange> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<LineRange> merged;
  for (const LineRange& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace

std::shared_ptr<halyn_core::AsyncMutex> MutationLocks::lock_for(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto& slot = locks_[key];
  if (!slot) slot = std::make_shared<halyn_core::AsyncMutex>();
  return slot;
}

ReadLedger::ReadLedger(std::shared_ptr<MutationLocks> mutation_locks) : mutation_locks_(std::move(mutation_locks)) {}

std::string ReadLedger::normalize_key(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::string key = rooted ? "/" : "";
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (!first) key += '/';
    key += part;
    first = false;
  }
  if (key.empty()) return ".";
  return halyn_core::to_utf8_lossy(key);
}

std::uint64_t ReadLedger::hash(std::string_view text) {
  halyn_core::SipHasher13 hasher;
  hasher.write(text);
  hasher.write_byte(0xFF);
  return hasher.finish();
}

ReadState ReadLedger::check(std::string_view path, std::string_view text) const {
  std::string key = normalize_key(path);
  std::uint64_t text_hash = hash(text);
  std::lock_guard lock(mutex_);
  auto it = records_.find(key);
  if (it == records_.end()) return ReadState::unread;
  if (it->second.text_hash != text_hash) return ReadState::stale;
  return it->second.full ? ReadState::full : ReadState::partial;
}

void ReadLedger::record(std::string_view path, std::string_view text, bool full) {
  std::string key = normalize_key(path);
  ReadRecord fresh{.seen_lines = {}, .text_hash = hash(text), .full = full};
  std::lock_guard lock(mutex_);
  records_[key] = std::move(fresh);
}

bool ReadLedger::record_lines(std::string_view path, std::string_view text, std::uint64_t start,
                              std::uint64_t end, std::uint64_t total) {
  std::string key = normalize_key(path);
  std::uint64_t text_hash = hash(text);
  std::lock_guard lock(mutex_);
  std::vector<LineRange> ranges;
  if (auto it = records_.find(key); it != records_.end() && it->second.text_hash == text_hash) {
    if (it->second.full) return true;
    ranges = it->second.seen_lines;
  }
  if (start < end) ranges.emplace_back(start, end);
  ranges = sorted_and_merged(std::move(ranges));
  bool full = (!ranges.empty() && ranges.front() == LineRange(0, total)) || (start == 0 && total == 0);
  records_[key] = ReadRecord{.seen_lines = std::move(ranges), .text_hash = text_hash, .full = full};
  return full;
}

void ReadLedger::record_seen(std::string_view path, std::string_view text, const std::vector<LineRange>& ranges) {
  record(path, text, false);
  std::uint64_t total = line_count(text);
  for (const LineRange& range : ranges) record_lines(path, text, range.first, std::min(range.second, total), total);
}

std::vector<LineRange> ReadLedger::lines_seen(std::string_view path, std::string_view text) const {
  std::string key = normalize_key(path);
  std::uint64_t text_hash = hash(text);
  std::lock_guard lock(mutex_);
  auto it = records_.find(key);
  if (it == records_.end() || it->second.text_hash != text_hash) return {};
  if (it->second.full) return {LineRange(0, kEveryLine)};
  return it->second.seen_lines;
}

std::shared_ptr<halyn_core::AsyncMutex> ReadLedger::mutation_lock(std::string_view path) {
  return mutation_locks_->lock_for(normalize_key(path));
}

SessionReadLedgers::SessionReadLedgers()
    : mutation_locks_(std::make_shared<MutationLocks>()),
      default_ledger_(std::make_shared<ReadLedger>(mutation_locks_)) {}

std::shared_ptr<ReadLedger> SessionReadLedgers::ledger_for(const std::optional<std::string>& session_id) {
  if (!session_id) return default_ledger_;
  std::lock_guard lock(mutex_);
  auto& slot = sessions_[*session_id];
  if (!slot) slot = std::make_shared<ReadLedger>(mutation_locks_);
  return slot;
}

std::uint64_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? feeds : feeds + 1;
}

bool seen_covers(const std::vector<LineRange>& ranges, std::uint64_t start, std::uint64_t end) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const LineRange& r) { return r.first <= start && r.second >= end; });
}

std::vector<LineRange> shift_seen_lines(const std::vector<LineRange>& ranges, std::uint64_t a, std::uint64_t b,
                                        std::uint64_t c) {
  // Adding c - b modulo 2^64 moves a line number by the signed difference.
  auto moved = [&](std::uint64_t line) { return line + c - b; };
  std::vector<LineRange> shifted;
  for (const auto& [s, e] : ranges) {
    if (e <= a) {
      shifted.emplace_back(s, e);
    } else if (s >= b) {
      shifted.emplace_back(moved(s), moved(e));
    } else {
      if (s < a) shifted.emplace_back(s, a);
      if (e > b) shifted.emplace_back(c, moved(e));
    }
  }
  if (seen_covers(ranges, a, b)) shifted.emplace_back(a, c);
  return shifted;
}

std::string stale_error(std::string_view display_path) {
  return fmt::format("'{}' changed since you last read it \u2014 re-read it and retry", display_path);
}

std::string read_first_error(std::string_view display_path, std::string_view verb) {
  return fmt::format("you must read '{}' before {} it \u2014 call read_file first", display_path, verb);
}

std::string full_read_error(std::string_view display_path, std::string_view verb) {
  return fmt::format(
      "you must read the full current content of '{}' before {} it \u2014 call read_file without offset or limit "
      "first; if the file is too large for one read, keep reading from the offset each page names until you have "
      "seen every line, or make a unique targeted edit instead",
      display_path, verb);
}

}  // namespace halyn_engine::agent_basics
