#include <string>
#include <utility>
#include <vector>

#include "halyn/integrations/apple/backend.hpp"
#include "halyn/integrations/jxa.hpp"

namespace halyn_integrations::apple {

namespace {

// The script's listing, or an unavailable one naming the failure.
template <class Listing>
Listing listing_of(std::string_view script, std::vector<std::string> args, std::string_view backend) {
  auto reply = jxa::run<Listing>(script, std::move(args), jxa::kTimeout);
  if (reply) return std::move(*reply);
  Listing unavailable;
  unavailable.backend = std::string(backend);
  unavailable.reason = reply.error().message;
  return unavailable;
}

}  // namespace

NotesAccountListing notes_accounts() { return listing_of<NotesAccountListing>(kNotesScript, {"accounts"}, "notes_app"); }

NotesListing notes_find(std::string query, std::uint64_t limit) {
  return listing_of<NotesListing>(kNotesScript, {"find", std::move(query), std::to_string(limit)}, "notes_app");
}

ReminderListListing reminders_lists() {
  return listing_of<ReminderListListing>(kRemindersScript, {"lists"}, "reminders_app");
}

ReminderItemListing reminders_items(std::uint64_t limit) {
  return listing_of<ReminderItemListing>(kRemindersScript, {"items", std::to_string(limit)}, "reminders_app");
}

PhotoAlbumListing photos_albums() { return listing_of<PhotoAlbumListing>(kPhotosScript, {}, "photos_app"); }

}  // namespace halyn_integrations::apple
