#include "halyn/integrations/apple/records.hpp"

namespace halyn_integrations::apple {

using halyn_core::json::field;
using halyn_core::json::Record;

namespace {

// The `id` and `name` every element of these listings starts with.
template <class T>
std::vector<halyn_core::json::FieldInfo<T>> named_fields(std::initializer_list<halyn_core::json::FieldInfo<T>> rest) {
  std::vector<halyn_core::json::FieldInfo<T>> fields{field("id", &T::id), field("name", &T::name)};
  fields.insert(fields.end(), rest);
  return fields;
}

}  // namespace

const Record<NoteAccount>& json_record(std::type_identity<NoteAccount>) {
  static const Record<NoteAccount> record("NoteAccount", named_fields<NoteAccount>({}));
  return record;
}

const Record<NoteSummary>& json_record(std::type_identity<NoteSummary>) {
  static const Record<NoteSummary> record(
      "NoteSummary", named_fields<NoteSummary>({
                         field("folder", &NoteSummary::folder).null_when_none(),
                         field("modified", &NoteSummary::modified).null_when_none(),
                     }));
  return record;
}

const Record<ReminderList>& json_record(std::type_identity<ReminderList>) {
  static const Record<ReminderList> record("ReminderList", named_fields<ReminderList>({}));
  return record;
}

const Record<ReminderItem>& json_record(std::type_identity<ReminderItem>) {
  static const Record<ReminderItem> record(
      "ReminderItem", named_fields<ReminderItem>({
                          field("list", &ReminderItem::list).null_when_none(),
                          field("due", &ReminderItem::due).null_when_none(),
                          field("completed", &ReminderItem::completed),
                      }));
  return record;
}

const Record<PhotoAlbum>& json_record(std::type_identity<PhotoAlbum>) {
  static const Record<PhotoAlbum> record(
      "PhotoAlbum", named_fields<PhotoAlbum>({field("count", &PhotoAlbum::count).null_when_none()}));
  return record;
}

const Record<Bookmark>& json_record(std::type_identity<Bookmark>) {
  static const Record<Bookmark> record("Bookmark", {
      field("title", &Bookmark::title),
      field("url", &Bookmark::url).null_when_none(),
      field("source", &Bookmark::source),
  });
  return record;
}

const Record<FileLocation>& json_record(std::type_identity<FileLocation>) {
  static const Record<FileLocation> record("FileLocation", {
      field("id", &FileLocation::id),
      field("name", &FileLocation::name),
      field("path", &FileLocation::path),
      field("exists", &FileLocation::exists),
  });
  return record;
}

const Record<NotesAccountListing>& json_record(std::type_identity<NotesAccountListing>) {
  static const Record<NotesAccountListing> record = listing_record<NotesAccountListing>(
      "NotesAccountListing", {field("accounts", &NotesAccountListing::accounts)});
  return record;
}

const Record<NotesListing>& json_record(std::type_identity<NotesListing>) {
  static const Record<NotesListing> record =
      listing_record<NotesListing>("NotesListing", {field("notes", &NotesListing::notes)});
  return record;
}

const Record<ReminderListListing>& json_record(std::type_identity<ReminderListListing>) {
  static const Record<ReminderListListing> record =
      listing_record<ReminderListListing>("ReminderListListing", {field("lists", &ReminderListListing::lists)});
  return record;
}

const Record<ReminderItemListing>& json_record(std::type_identity<ReminderItemListing>) {
  static const Record<ReminderItemListing> record = listing_record<ReminderItemListing>(
      "ReminderItemListing", {field("reminders", &ReminderItemListing::reminders)});
  return record;
}

const Record<PhotoAlbumListing>& json_record(std::type_identity<PhotoAlbumListing>) {
  static const Record<PhotoAlbumListing> record =
      listing_record<PhotoAlbumListing>("PhotoAlbumListing", {field("albums", &PhotoAlbumListing::albums)});
  return record;
}

const Record<BookmarkListing>& json_record(std::type_identity<BookmarkListing>) {
  static const Record<BookmarkListing> record =
      listing_record<BookmarkListing>("BookmarkListing", {field("bookmarks", &BookmarkListing::bookmarks)});
  return record;
}

const Record<FileLocationListing>& json_record(std::type_identity<FileLocationListing>) {
  static const Record<FileLocationListing> record = listing_record<FileLocationListing>(
      "FileLocationListing", {field("locations", &FileLocationListing::locations)});
  return record;
}

const Record<KeychainStatus>& json_record(std::type_identity<KeychainStatus>) {
  static const Record<KeychainStatus> record = listing_record<KeychainStatus>("KeychainStatus", {});
  return record;
}

}  // namespace halyn_integrations::apple
