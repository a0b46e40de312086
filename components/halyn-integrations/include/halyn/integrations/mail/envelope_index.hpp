// Mailbox counts from the Mail app's own message database, the "Envelope
// Index" SQLite file, merged into the mailbox tree the Mail script gives
// without counts ("mailboxes_fast"): one query instead of one Apple Event
// per mailbox.
//
// The index is read read-only by /usr/bin/sqlite3 under a 2 s limit (lock
// wait 1000 ms; the group is killed and reaped at the limit) and parsed into
// a count map keyed by lower-cased account (and, for a user@host authority,
// by its user part). A failure to read it is never the caller's: the
// listing falls back to the script's full count walk. The marker
// 4294967295 ("not counted") never reaches a caller.
//
// Thread-safety: blocking; any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/integrations/integration_error.hpp"
#include "halyn/integrations/mail/backend_records.hpp"
#include "halyn/integrations/mail/records.hpp"

namespace halyn_integrations::mail::backend {

inline constexpr std::uint32_t kNotCounted = 4294967295u;

// The log target of the mailbox listing's events.
inline constexpr std::string_view kLogTarget = "halyn_integrations::mail::backend";

struct IndexRow {
  std::string path;
  std::uint32_t total = 0;
  std::uint32_t unread = 0;
  friend bool operator==(const IndexRow&, const IndexRow&) = default;
};

// Account key (lower case) to its rows, in query order.
using CountMap = std::map<std::string, std::vector<IndexRow>, std::less<>>;

struct Counts {
  std::uint32_t total = 0;
  std::uint32_t unread = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};

// "$HOME/Library/Mail/V{n}/MailData/Envelope Index" for the highest n whose
// file exists; "Mail Envelope Index was not found" otherwise.
IntegrationResult<std::filesystem::path> mail_envelope_index();

// The index's rows as sqlite3 prints them. Texts: "Mail Envelope Index: {}",
// "Mail Envelope Index did not respond within {}ms".
IntegrationResult<std::string> query_index(const std::filesystem::path& database);

// The count map of the query's output; lines that do not parse are skipped.
CountMap parse_count_map(std::string_view output);

// "%XX" decoded; none for a bad escape or a result that is not UTF-8.
std::optional<std::string> percent_decode_path(std::string_view bytes);

// The counts of the mailbox `full_name` among an account's rows (its own row,
// or one under a bracketed hidden root), Mail's unread count `mail_unread`
// deciding between candidates; (0, 0) for a folder with rows only below it.
std::optional<Counts> count_for_mailbox_entries(const std::vector<IndexRow>& rows, std::string_view full_name,
                                                std::optional<std::uint32_t> mail_unread);

// The fast listing with the map's counts, or none when more than half of the
// mailboxes have no rows (the caller then takes the full listing). Logs the
// merge's two events on target halyn_integrations::mail::backend.
std::optional<MailboxListing> merge_index_counts(IndexedMailboxListing fast, const CountMap& counts);

}  // namespace halyn_integrations::mail::backend
