// The personal-data methods on HalynRuntime: mail, Messages, calendar,
// contacts, notes, reminders, photos, file locations, bookmarks and the
// keychain's status. Each converts its arguments and runs one body of
// halyn_ffi_common::integrations on the calling thread with the interpreter
// lock held, child processes included (every wait of theirs is bounded);
// only calendar_events reads arguments itself, its two time bounds, before
// the body runs.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/ffi_common/integrations.hpp"
#include "halyn/ffi_common/time_window.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
namespace integrations = halyn_ffi_common::integrations;
using Texts = std::vector<std::string>;

const auto kMailAccounts = method("HalynRuntime.mail_accounts");
const auto kMailInbox = method("HalynRuntime.mail_inbox", opt<Texts>("account_ids"));
const auto kMailMailboxes = method("HalynRuntime.mail_mailboxes", opt<Texts>("account_ids"));
const auto kMailMessages = method("HalynRuntime.mail_messages", arg<std::string>("query_json"));
const auto kMailMessageBody = method("HalynRuntime.mail_message_body", arg<std::string>("message_id"));
const auto kMailSend = method("HalynRuntime.mail_send", arg<std::string>("send_request_json"));
const auto kMessagesServices = method("HalynRuntime.messages_services");
const auto kMessagesChats = method("HalynRuntime.messages_chats", with_default<std::uint64_t>("limit", 50));
const auto kMessagesRead = method("HalynRuntime.messages_read", arg<std::string>("query_json"));
const auto kMessagesSend = method("HalynRuntime.messages_send", arg<std::string>("send_request_json"));

const auto kCalendarList = method("HalynRuntime.calendar_list");
const auto kCalendarEvents = method("HalynRuntime.calendar_events", arg<std::string>("start_rfc3339"),
                                    arg<std::string>("end_rfc3339"), opt<Texts>("calendar_ids"));
const auto kCalendarCreateEvent = method("HalynRuntime.calendar_create_event", arg<std::string>("input_json"));
const auto kCalendarUpdateEvent = method("HalynRuntime.calendar_update_event", arg<std::string>("input_json"));
const auto kCalendarDeleteEvent = method("HalynRuntime.calendar_delete_event", arg<std::string>("event_id"));
const auto kContactsContainers = method("HalynRuntime.contacts_containers");
const auto kContactsFind = method("HalynRuntime.contacts_find", arg<std::string>("query"),
                                  with_default<std::uint64_t>("limit", 50), opt<Texts>("container_ids"));
const auto kNotesAccounts = method("HalynRuntime.notes_accounts");
const auto kNotesFind =
    method("HalynRuntime.notes_find", arg<std::string>("query"), with_default<std::uint64_t>("limit", 50));
const auto kRemindersLists = method("HalynRuntime.reminders_lists");
const auto kRemindersItems = method("HalynRuntime.reminders_items", with_default<std::uint64_t>("limit", 50));

const auto kPhotosAlbums = method("HalynRuntime.photos_albums");
const auto kFilesLocations = method("HalynRuntime.files_locations");
const auto kBookmarksList = method("HalynRuntime.bookmarks_list", with_default<std::uint64_t>("limit", 100));
const auto kKeychainStatus = method("HalynRuntime.keychain_status");

py::str calendar_events(HalynRuntime&, const std::string& start, const std::string& end,
                        std::optional<Texts> calendar_ids) {
  const auto window = bridge_value(bridge::read_date_time_window(start, end));
  return bridge_json(integrations::calendar_events(window.start.instant, window.end.instant, std::move(calendar_ids)));
}

py::str contacts_find(HalynRuntime&, const std::string& query, std::uint64_t limit,
                      std::optional<Texts> container_ids) {
  return bridge_json(integrations::contacts_list(query, limit, std::move(container_ids)));
}

}  // namespace

// The operations take the backend table last, with its default, so each is
// called from a lambda rather than passed as a function pointer.
void bind_integration_methods(RuntimeClass& cls) {
  def_method(cls, kMailAccounts,
             "The Mail app's accounts (the system's internet accounts when it lists none): an AccountListing "
             "as compact JSON text. Raises RuntimeError with the error object's JSON text.",
             [](HalynRuntime&) { return bridge_json(integrations::mail_accounts()); });
  def_method(cls, kMailInbox,
             "Inbox summaries of the given accounts (None or empty: all of them): an InboxListing.",
             [](HalynRuntime&, auto ids) { return bridge_json(integrations::mail_inbox(std::move(ids))); });
  def_method(cls, kMailMailboxes,
             "The mailboxes of the given accounts (None or empty: all of them): a MailboxListing.",
             [](HalynRuntime&, auto ids) { return bridge_json(integrations::mail_mailboxes(std::move(ids))); });
  def_method(cls, kMailMessages,
             "Messages matching the MessageQuery JSON text (passed on unchanged): a MessageListing. A limit "
             "above 500 raises RuntimeError with a plain text; other failures with the error object's JSON.",
             [](HalynRuntime&, auto query) { return bridge_json(integrations::mail_messages(std::move(query))); });
  def_method(cls, kMailMessageBody,
             "The body of the message with this system's message id: a MessageBodyResult.",
             [](HalynRuntime&, auto id) { return bridge_json(integrations::mail_message_body(std::move(id))); });
  def_method(cls, kMailSend,
             "Send the mail SendRequest JSON text through the Mail app, or save it as a draft when "
             "\"draft_only\" is true: a SendResult. Nothing is retried.",
             [](HalynRuntime&, auto request) { return bridge_json(integrations::mail_send(std::move(request))); });
  def_method(cls, kMessagesServices, "The Messages app's services: a ServiceListing.",
             [](HalynRuntime&) { return bridge_json(integrations::messages_services()); });
  def_method(cls, kMessagesChats, "Up to `limit` chats of the Messages app: a ChatListing.",
             [](HalynRuntime&, auto limit) { return bridge_json(integrations::messages_chats(std::move(limit))); });
  def_method(cls, kMessagesRead,
             "The newest messages matching the MessagesReadQuery JSON text, from the chat database read-only: "
             "a MessageReadListing. A limit above 500 raises RuntimeError with a plain text.",
             [](HalynRuntime&, auto query) { return bridge_json(integrations::messages_read(std::move(query))); });
  def_method(cls, kMessagesSend, "Send the Messages SendRequest JSON text: a SendResult. Nothing is retried.",
             [](HalynRuntime&, auto request) { return bridge_json(integrations::messages_send(std::move(request))); });

  def_method(cls, kCalendarList, "The calendars: a CalendarListing.",
             [](HalynRuntime&) { return bridge_json(integrations::calendar_list()); });
  def_method(cls, kCalendarEvents,
             "The events between two RFC 3339 date-times with offset, of the given calendars (None or empty: "
             "all): an EventListing. A bound that does not read raises ValueError \"parse start: ...\" or "
             "\"parse end: ...\" before anything runs; the bounds are not compared.",
             calendar_events);
  def_method(cls, kCalendarCreateEvent,
             "Create the event of the EventCreateInput JSON text: an EventMutationResult, whose \"ok\" is "
             "false with a reason when the store refuses.",
             [](HalynRuntime&, auto input) {
               return bridge_json(integrations::calendar_create_event(std::move(input)));
             });
  def_method(cls, kCalendarUpdateEvent,
             "Change the event of the EventUpdateInput JSON text: an EventMutationResult.",
             [](HalynRuntime&, auto input) {
               return bridge_json(integrations::calendar_update_event(std::move(input)));
             });
  def_method(cls, kCalendarDeleteEvent, "Delete the event with this id: an EventMutationResult.",
             [](HalynRuntime&, auto id) { return bridge_json(integrations::calendar_delete_event(std::move(id))); });
  def_method(cls, kContactsContainers, "The contact containers: a ContainerListing.",
             [](HalynRuntime&) { return bridge_json(integrations::contacts_containers()); });
  def_method(cls, kContactsFind,
             "Up to `limit` contacts matching `query` (passed on unchanged, an empty one too) in the given "
             "containers (None or empty: all): a ContactListing.",
             contacts_find);
  def_method(cls, kNotesAccounts, "The Notes app's accounts: a NotesAccountListing.",
             [](HalynRuntime&) { return bridge_json(integrations::notes_accounts()); });
  def_method(cls, kNotesFind, "Up to `limit` notes matching `query`: a NotesListing.",
             [](HalynRuntime&, const std::string& query, std::uint64_t limit) {
               return bridge_json(integrations::notes_find(query, limit));
             });
  def_method(cls, kRemindersLists, "The Reminders app's lists: a ReminderListListing.",
             [](HalynRuntime&) { return bridge_json(integrations::reminders_lists()); });
  def_method(cls, kRemindersItems, "Up to `limit` reminders: a ReminderItemListing.",
             [](HalynRuntime&, auto limit) { return bridge_json(integrations::reminders_items(std::move(limit))); });

  def_method(cls, kPhotosAlbums, "The Photos app's albums: a PhotoAlbumListing.",
             [](HalynRuntime&) { return bridge_json(integrations::photos_albums()); });
  def_method(cls, kFilesLocations,
             "The standard locations iCloud Drive, Desktop and Documents under the home directory, each with "
             "whether it exists: a FileLocationListing.",
             [](HalynRuntime&) { return bridge_json(integrations::files_locations()); });
  def_method(cls, kBookmarksList, "Up to `limit` Safari bookmarks: a BookmarkListing.",
             [](HalynRuntime&, auto limit) { return bridge_json(integrations::bookmarks_list(std::move(limit))); });
  def_method(cls, kKeychainStatus,
             "Whether the secret store can use its keychain backend (the store's own test): a KeychainStatus. "
             "Never raises for an unusable keychain.",
             [](HalynRuntime&) { return bridge_json(integrations::keychain_status()); });
}

}  // namespace halyn_ffi_python
