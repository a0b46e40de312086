// Notes, Reminders and Photos through their apps: an embedded
// JavaScript-for-Automation script each, run by the runner of jxa.hpp with
// its 15-second time-out, its reply read as the listing.
//
// No operation fails: a runner or reading failure is a listing with
// `available` false, the app's backend name ("notes_app", "reminders_app",
// "photos_app"), the error's display text as reason and an empty list; a
// listing the script itself marked unavailable is returned unchanged.
// Nothing is written to the apps.
//
// Thread-safety: blocking; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "halyn/integrations/apple/records.hpp"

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

}  // namespace halyn_integrations::apple
