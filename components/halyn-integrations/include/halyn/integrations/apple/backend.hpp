// Notes, Reminders and Photos through their apps: an embedded
// JavaScript-for-Automation script each, run by the runner of jxa.hpp with
// its 15-second time-out, its reply read as the listing.
//
// None of these fails: a runner or reading failure is a listing with
// `available` false, the app's backend name ("notes_app", "reminders_app",
// "photos_app"), the error's display text as reason and an empty list; a
// listing the script itself marked unavailable is returned unchanged.
// Nothing is written to the apps.
//
// Also three probes of the user's environment:
// - `bookmarks_list`: Safari's bookmarks, "$HOME/Library/Safari/Bookmarks.plist"
//   converted by `/usr/bin/plutil -convert json -o - {file}` (a checking
//   build runs HALYN_TEST_PLUTIL_TOOL) and walked depth-first. The run is
//   bounded by kPlutilTimeout (the Python callers hold the interpreter
//   lock); at the deadline the group is stopped and reaped. A plutil that
//   exits unsuccessfully (a missing file) is an unavailable listing with its
//   trimmed standard error as reason; one that cannot start, times out or
//   prints other than JSON is an IntegrationError: "bookmarks plutil: {}",
//   "bookmarks plutil timed out after 30s", "bookmarks json: {}".
// - `files_locations`: iCloud Drive, Desktop and Documents under HOME (the
//   working directory without HOME), each with whether its metadata can be
//   read, links followed; unavailable with kNoFileLocations when none can.
// - `keychain_status`: the system secret store's own availability check
//   (the macOS Keychain; on Linux the Secret Service this build uses).
//
// Thread-safety: blocking; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/integrations/apple/records.hpp"
#include "halyn/integrations/integration_error.hpp"

namespace halyn_integrations::apple {

// The scripts as osascript runs them.
extern const std::string_view kNotesScript;
extern const std::string_view kRemindersScript;
extern const std::string_view kPhotosScript;

// Notes "accounts".
NotesAccountListing notes_accounts();
// Notes "find", the query, the limit in decimal: notes whose name or plain
// text holds the query (case-insensitively), the first `limit` of them.
NotesListing notes_find(std::string query, std::uint64_t limit);
// Reminders "lists".
ReminderListListing reminders_lists();
// Reminders "items", the limit in decimal: open reminders only.
ReminderItemListing reminders_items(std::uint64_t limit);
// Photos, no arguments: albums with their item counts.
PhotoAlbumListing photos_albums();

inline constexpr std::chrono::seconds kPlutilTimeout{30};
inline constexpr std::string_view kNoFileLocations = "No standard macOS file locations found.";
inline constexpr std::string_view kKeychainUnavailable = "macOS Keychain is unavailable.";

// "$HOME/Library/Safari/Bookmarks.plist".
std::filesystem::path bookmarks_file();
// At most `limit` bookmarks in document order (backend "safari_bookmarks").
IntegrationResult<BookmarkListing> bookmarks_list(std::uint64_t limit);
// The three locations, in that order, whatever exists (backend "macos_files").
FileLocationListing files_locations();
// Backend "keychain": available, or the store's reason, else
// kKeychainUnavailable.
KeychainStatus keychain_status();

namespace backend {
// Appends the bookmark of `node` (its "URLString"; the title from
// "URIDictionary"."title", else "Title", else the url), then walks its
// "Children" in order; adds nothing and descends no further once `out`
// holds `limit`.
void collect_bookmarks(const halyn_core::json::Json& node, std::vector<Bookmark>& out, std::uint64_t limit);
}  // namespace backend

}  // namespace halyn_integrations::apple
