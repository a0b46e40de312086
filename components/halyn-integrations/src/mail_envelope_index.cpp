#include "halyn/integrations/mail/envelope_index.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/env.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/text.hpp"
#include "halyn/integrations/platform.hpp"

namespace halyn_integrations::mail::backend {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kIndexDeadline = 2000ms;
constexpr std::string_view kQuery = "SELECT url,total_count,unread_count_adjusted_for_duplicates FROM mailboxes;";

IntegrationError backend_error(std::string text) {
  return halyn_core::make_error(IntegrationErrc::backend, std::move(text));
}

// An unsigned 32-bit decimal, a leading "+" accepted.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  return halyn_core::parse_integer<std::uint32_t>(text, halyn_core::PlusSign::accepted);
}

std::string lower(std::string_view text) { return halyn_core::ascii_lower(text); }

}  // namespace

IntegrationResult<std::filesystem::path> mail_envelope_index() {
  const auto not_found = [] { return halyn_core::fail(IntegrationErrc::backend, "Mail Envelope Index was not found"); };
  auto home = halyn_core::env_value("HOME");
  if (!home) return not_found();
  const std::filesystem::path mail = std::filesystem::path(*home) / "Library" / "Mail";
  auto& fs = halyn_core::default_file_system();
  auto names = fs.list(mail);
  if (!names) return not_found();
  std::vector<std::pair<std::uint32_t, std::string>> versions;
  for (const auto& name : *names) {
    if (!halyn_core::is_utf8(name) || !name.starts_with('V')) continue;
    if (auto number = read_u32(std::string_view(name).substr(1))) versions.emplace_back(*number, name);
  }
  std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [number, name] : versions) {
    const auto database = mail / name / "MailData" / "Envelope Index";
    auto status = fs.stat_at(halyn_core::kWorkingDirectory, database);
    if (!status) continue;
    // A link to a regular file counts as the file.
    if (S_ISLNK(status->st_mode)) {
      std::error_code ignored;
      if (!std::filesystem::is_regular_file(database, ignored)) continue;
    } else if (!S_ISREG(status->st_mode)) {
      continue;
    }
    return database;
  }
  return not_found();
}

IntegrationResult<std::string> query_index(const std::filesystem::path& database) {
  const auto deadline = halyn_core::child_deadline(kIndexDeadline);
  halyn_core::ProcessSpec spec;
  spec.argv = {std::string(platform::tool_path(platform::Tool::sqlite3)), "-readonly", "-batch", "-separator",
               "\x1f", "-cmd", ".timeout 1000", database.string(), std::string(kQuery)};
  spec.program = platform::tool_program(platform::Tool::sqlite3);
  spec.timeout = deadline;
  auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  if (!ran) {
    if (ran.error().kind == halyn_core::ProcessErrc::timed_out) {
      return std::unexpected(
          backend_error(fmt::format("Mail Envelope Index did not respond within {}ms", deadline.count()))
              .keep_cause(ran.error()));
    }
    const std::string reason = halyn_core::start_failure_text(ran.error(), halyn_core::ErrnoWording::with_number);
    return std::unexpected(backend_error("Mail Envelope Index: " + reason));
  }
  if (!ran->status.success()) {
    return std::unexpected(backend_error(
        "Mail Envelope Index: " +
        std::string(halyn_core::trim_whitespace(halyn_core::to_utf8_lossy(ran->standard_error.bytes)))));
  }
  return std::move(ran->standard_output.bytes);
}

std::optional<std::string> percent_decode_path(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%') {
      out += bytes[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= bytes.size()) return std::nullopt;
    auto [end, errc] = std::from_chars(bytes.data() + i + 1, bytes.data() + i + 3, value, 16);
    if (errc != std::errc() || end != bytes.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  if (!halyn_core::is_utf8(out)) return std::nullopt;
  return out;
}

CountMap parse_count_map(std::string_view output) {
  const std::string text = halyn_core::to_utf8_lossy(output);
  CountMap map;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t first = line.find('\x1f');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find('\x1f', first + 1);
    if (second == std::string_view::npos) continue;
    const auto total = read_u32(line.substr(first + 1, second - first - 1));
    const auto unread = read_u32(line.substr(second + 1));
    if (!total || !unread) continue;
    const std::string_view url = line.substr(0, first);
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) continue;
    const std::string_view after = url.substr(scheme + 3);
    const std::size_t slash = after.find('/');
    if (slash == std::string_view::npos) continue;
    auto path = percent_decode_path(after.substr(slash + 1));
    if (!path) continue;
    const std::string_view raw_authority = after.substr(0, slash);
    const std::string key = lower(percent_decode_path(raw_authority).value_or(std::string(raw_authority)));
    std::vector<std::string> keys{key};
    if (const std::size_t at = key.rfind('@'); at != std::string::npos && key.find('@') != 0) {
      if (std::string user = key.substr(0, at); user != key) keys.push_back(std::move(user));
    }
    for (const auto& k : keys) map[k].push_back({*path, *total, *unread});
  }
  return map;
}

namespace {

// The choice among a mailbox's candidate rows (in row order): the only one;
// else, with Mail's unread known, the exact path among those agreeing with
// it, or the one agreeing row; else the exact path.
std::optional<Counts> pick_candidate(const std::vector<const IndexRow*>& candidates, std::string_view full_name,
                                     std::optional<std::uint32_t> mail_unread) {
  if (candidates.size() == 1) return Counts{candidates[0]->total, candidates[0]->unread};
  if (mail_unread) {
    std::vector<const IndexRow*> narrowed;
    for (const IndexRow* row : candidates) {
      if (row->unread == *mail_unread) narrowed.push_back(row);
    }
    for (const IndexRow* row : narrowed) {
      if (row->path == full_name) return Counts{row->total, row->unread};
    }
    if (narrowed.size() == 1) return Counts{narrowed[0]->total, narrowed[0]->unread};
  }
  for (const IndexRow* row : candidates) {
    if (row->path == full_name) return Counts{row->total, row->unread};
  }
  return std::nullopt;
}

// The path below a bracketed root of one level ("[Gmail]/Sent" gives "Sent").
std::optional<std::string_view> below_hidden_root(std::string_view path) {
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view root = path.substr(0, slash);
  if (!root.starts_with('[') || !root.ends_with(']')) return std::nullopt;
  return path.substr(slash + 1);
}

}  // namespace

std::optional<Counts> count_for_mailbox_entries(const std::vector<IndexRow>& rows, std::string_view full_name,
                                                std::optional<std::uint32_t> mail_unread) {
  const auto under_hidden_root = [full_name](std::string_view path) {
    if (path.size() <= full_name.size() + 1 || !path.ends_with(full_name)) return false;
    const std::string_view prefix = path.substr(0, path.size() - full_name.size() - 1);
    return path[prefix.size()] == '/' && !prefix.empty() && prefix.find('/') == std::string_view::npos &&
           prefix.starts_with('[') && prefix.ends_with(']');
  };
  std::vector<const IndexRow*> candidates;
  for (const auto& row : rows) {
    if (row.path == full_name || under_hidden_root(row.path)) candidates.push_back(&row);
  }
  if (auto picked = pick_candidate(candidates, full_name, mail_unread)) return picked;
  const std::string below = std::string(full_name) + "/";
  const std::string inside = "/" + below;
  for (const auto& row : rows) {
    if (row.path.starts_with(below) || row.path.find(inside) != std::string::npos) return Counts{0, 0};
  }
  return std::nullopt;
}

MailboxRows::MailboxRows(const std::vector<IndexRow>& rows) : rows_(&rows) {
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const std::string_view path = rows[n].path;
    candidates_.emplace_back(path, n);
    if (auto below = below_hidden_root(path)) candidates_.emplace_back(*below, n);
    // "F/" starts the path or follows one of its slashes exactly when the
    // path starts with "F/" or holds "/F/".
    suffixes_.push_back(path);
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      suffixes_.push_back(path.substr(slash + 1));
    }
  }
  // Sorting by (path, row) keeps each path's candidates in row order.
  std::sort(candidates_.begin(), candidates_.end());
  std::sort(suffixes_.begin(), suffixes_.end());
}

std::optional<Counts> MailboxRows::counts_for(std::string_view full_name,
                                              std::optional<std::uint32_t> mail_unread) const {
  std::vector<const IndexRow*> candidates;
  for (auto it = std::lower_bound(candidates_.begin(), candidates_.end(), std::pair(full_name, std::size_t{0}));
       it != candidates_.end() && it->first == full_name; ++it) {
    candidates.push_back(&(*rows_)[it->second]);
  }
  if (auto picked = pick_candidate(candidates, full_name, mail_unread)) return picked;
  const std::string below = std::string(full_name) + "/";
  const auto parent = std::lower_bound(suffixes_.begin(), suffixes_.end(), std::string_view(below));
  if (parent != suffixes_.end() && parent->starts_with(below)) return Counts{0, 0};
  return std::nullopt;
}

std::optional<MailboxListing> merge_index_counts(IndexedMailboxListing fast, const CountMap& counts,
                                                 RowLookup lookup) {
  std::map<const std::vector<IndexRow>*, MailboxRows> indexed_rows;
  const auto counts_among = [&](const std::vector<IndexRow>& rows, std::string_view full_name,
                                std::optional<std::uint32_t> mail_unread) {
    if (lookup == RowLookup::scan) return count_for_mailbox_entries(rows, full_name, mail_unread);
    return indexed_rows.try_emplace(&rows, rows).first->second.counts_for(full_name, mail_unread);
  };
  std::map<std::string, std::string, std::less<>> addresses;
  for (const auto& mailbox : fast.mailboxes) {
    if (!mailbox.account_address.empty()) addresses.emplace(mailbox.account_id, mailbox.account_address);
  }
  MailboxListing listing;
  static_cast<Availability&>(listing) = static_cast<const Availability&>(fast);
  std::size_t missing = 0;
  for (auto& indexed : fast.mailboxes) {
    Mailbox mailbox = static_cast<Mailbox&&>(std::move(indexed));
    const std::optional<std::uint32_t> mail_unread =
        mailbox.unread == kNotCounted ? std::nullopt : std::optional(mailbox.unread);
    std::vector<std::string> keys{mailbox.account_id};
    if (auto address = addresses.find(mailbox.account_id); address != addresses.end()) keys.push_back(address->second);
    std::optional<Counts> found;
    for (const auto& key : keys) {
      if (auto rows = counts.find(key); rows != counts.end()) {
        found = counts_among(rows->second, mailbox.full_name, mail_unread);
      }
      if (!found) {
        if (const std::string lowered = lower(key); lowered != key) {
          if (auto rows = counts.find(lowered); rows != counts.end()) {
            found = counts_among(rows->second, mailbox.full_name, mail_unread);
          }
        }
      }
      if (found) break;
    }
    if (found) {
      mailbox.total = found->total;
      mailbox.unread = mail_unread.value_or(found->unread);
    } else {
      mailbox.unread = mail_unread.value_or(0);
      ++missing;
    }
    listing.mailboxes.push_back(std::move(mailbox));
  }
  if (missing == 0) return listing;
  const std::size_t count = listing.mailboxes.size();
  std::vector<halyn_core::log::Field> fields{{"missing", missing}, {"mailboxes", count}};
  if (missing > count / 2) {
    halyn_core::log::warn(kLogTarget, "Mail index rows missing for most mailboxes; using Apple Events fallback",
                          std::move(fields));
    return std::nullopt;
  }
  halyn_core::log::debug(kLogTarget, "Mail index has no rows for some mailboxes; their counts are best-effort",
                         std::move(fields));
  return listing;
}

}  // namespace halyn_integrations::mail::backend
