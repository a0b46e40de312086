// The records of Notes, Reminders, Photos, Safari bookmarks, the standard
// file locations and the Keychain status.
//
// The Notes, Reminders and Photos listings are read from their script's
// reply with json::read<T>(whole output): a JSON object only, the listing's
// own list required (also in a reply with `available` false), unknown keys
// dropped, nothing but white space after it. The bookmark and file-location
// listings and the Keychain status are built by the backend and never read.
// Every record goes to Python as json::to_value: all members present, null
// for an absent value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/integrations/availability.hpp"

namespace halyn_integrations::apple {

// In each element below, `id` falls back to the name and `name` to the id
// when the app gives one of them empty.
struct NoteAccount {
  std::string id;
  std::string name;
};

struct NoteSummary {
  std::string id;
  std::string name;
  std::optional<std::string> folder;
  // The script's own text form of a date, not RFC 3339.
  std::optional<std::string> modified;
};

struct ReminderList {
  std::string id;
  std::string name;
};

struct ReminderItem {
  std::string id;
  std::string name;
  std::optional<std::string> list;
  // The script's own text form of a date, not RFC 3339.
  std::optional<std::string> due;
  bool completed = false;  // required in a reply
};

struct PhotoAlbum {
  std::string id;
  std::string name;
  // None when Photos cannot say.
  std::optional<std::uint32_t> count;
};

struct Bookmark {
  std::string title;
  std::optional<std::string> url;
  std::string source;  // "safari"
};

struct FileLocation {
  std::string id;    // "icloud_drive", "desktop", "documents"
  std::string name;  // "iCloud Drive", "Desktop", "Documents"
  std::string path;  // absolute
  bool exists = false;
};

struct NotesAccountListing : Availability {
  std::vector<NoteAccount> accounts;
};

struct NotesListing : Availability {
  std::vector<NoteSummary> notes;
};

struct ReminderListListing : Availability {
  std::vector<ReminderList> lists;
};

struct ReminderItemListing : Availability {
  std::vector<ReminderItem> reminders;
};

struct PhotoAlbumListing : Availability {
  std::vector<PhotoAlbum> albums;
};

struct BookmarkListing : Availability {
  std::vector<Bookmark> bookmarks;
};

struct FileLocationListing : Availability {
  std::vector<FileLocation> locations;
};

// The availability members alone.
struct KeychainStatus : Availability {};

const halyn_core::json::Record<NoteAccount>& json_record(std::type_identity<NoteAccount>);
const halyn_core::json::Record<NoteSummary>& json_record(std::type_identity<NoteSummary>);
const halyn_core::json::Record<ReminderList>& json_record(std::type_identity<ReminderList>);
const halyn_core::json::Record<ReminderItem>& json_record(std::type_identity<ReminderItem>);
const halyn_core::json::Record<PhotoAlbum>& json_record(std::type_identity<PhotoAlbum>);
const halyn_core::json::Record<Bookmark>& json_record(std::type_identity<Bookmark>);
const halyn_core::json::Record<FileLocation>& json_record(std::type_identity<FileLocation>);
const halyn_core::json::Record<NotesAccountListing>& json_record(std::type_identity<NotesAccountListing>);
const halyn_core::json::Record<NotesListing>& json_record(std::type_identity<NotesListing>);
const halyn_core::json::Record<ReminderListListing>& json_record(std::type_identity<ReminderListListing>);
const halyn_core::json::Record<ReminderItemListing>& json_record(std::type_identity<ReminderItemListing>);
const halyn_core::json::Record<PhotoAlbumListing>& json_record(std::type_identity<PhotoAlbumListing>);
const halyn_core::json::Record<BookmarkListing>& json_record(std::type_identity<BookmarkListing>);
const halyn_core::json::Record<FileLocationListing>& json_record(std::type_identity<FileLocationListing>);
const halyn_core::json::Record<KeychainStatus>& json_record(std::type_identity<KeychainStatus>);

}  // namespace halyn_integrations::apple
