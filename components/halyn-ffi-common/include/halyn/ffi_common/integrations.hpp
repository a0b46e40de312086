// The personal-data bridges: every read or write of Mail, Messages,
// Calendar, Contacts, Notes, Reminders, Photos, Safari bookmarks, the
// standard file locations and the Keychain status as one JSON-in/JSON-out
// operation over one integration backend call.
//
// Every operation follows the same steps, the first failure winning:
//   1. a JSON text argument is read into its request record; failure is the
//      structured error "parse {Type}: {reader's message}";
//   2. mail_messages and messages_read: a limit above kMaxMessageLimit is the
//      plain text "invalid params: {method} limit must not exceed 500" (not
//      a JSON object);
//   3. messages_read: a "since" that is present is read as an RFC 3339
//      date-time; failure is "parse MessagesReadQuery.since: {}";
//   4. one call of the backend; its IntegrationError becomes `err_json`;
//   5. the record as a JSON value, its objects' keys in byte order at every
//      depth (`val_err` should that fail).
// A failure is a RuntimeError (BridgeErrc::runtime_error) whose text is the
// structured error object {"code":…,"message":…} (exactly those members, in
// that order) or the plain limit text. Arguments other than JSON texts are
// passed to the backend unchanged; the backend is never called when an
// argument fails.
//
// The backend operations are reached through a `Backends` table that tests
// replace; `production_backends()` binds halyn-integrations.
//
// Thread-safety: synchronous, on the calling thread, which each call blocks
// while the backend's child processes run (their bounds are the backend's).
// The Python callers hold the interpreter lock. No state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/integrations/apple/records.hpp"
#include "halyn/integrations/calendar/records.hpp"
#include "halyn/integrations/contacts/records.hpp"
#include "halyn/integrations/integration_error.hpp"
#include "halyn/integrations/mail/records.hpp"
#include "halyn/integrations/messages/records.hpp"

namespace halyn_ffi_common::integrations {

using halyn_core::json::Json;
using halyn_integrations::IntegrationError;
using halyn_integrations::IntegrationResult;
namespace apple = halyn_integrations::apple;
namespace calendar = halyn_integrations::calendar;
namespace contacts = halyn_integrations::contacts;
namespace mail = halyn_integrations::mail;
namespace messages = halyn_integrations::messages;

// The request of messages_read. Every member may be absent; unknown keys are
// ignored, a doubled key fails, anything but an object fails naming "struct
// MessagesReadQuery".
struct MessagesReadQuery {
  std::vector<std::string> chat_ids;  // empty: every chat
  // RFC 3339, read in step 3; null is absent.
  std::optional<std::string> since;
  std::uint64_t limit = 50;
  bool include_body = false;
};

const halyn_core::json::Record<MessagesReadQuery>& json_record(std::type_identity<MessagesReadQuery>);

inline constexpr std::uint64_t kMaxMessageLimit = 500;

// One entry per backend operation, in the order of the bridges below.
struct Backends {
  std::function<IntegrationResult<mail::AccountListing>()> mail_accounts;
  std::function<IntegrationResult<mail::InboxListing>(std::optional<std::vector<std::string>>)> mail_inbox;
  std::function<IntegrationResult<mail::MailboxListing>(std::optional<std::vector<std::string>>)> mail_mailboxes;
  std::function<IntegrationResult<mail::MessageListing>(mail::MessageQuery)> mail_messages;
  std::function<IntegrationResult<mail::MessageBodyResult>(std::string)> mail_message_body;
  std::function<IntegrationResult<mail::SendResult>(mail::SendRequest)> mail_send;
  std::function<IntegrationResult<messages::ServiceListing>()> messages_services;
  std::function<IntegrationResult<messages::ChatListing>(std::uint64_t)> messages_chats;
  // Chat ids, the lower time bound, the limit, include_body.
  std::function<IntegrationResult<messages::MessageReadListing>(
      std::vector<std::string>, std::optional<halyn_core::DateTime>, std::uint64_t, bool)>
      messages_read;
  std::function<IntegrationResult<messages::SendResult>(messages::SendRequest)> messages_send;
  std::function<IntegrationResult<calendar::CalendarListing>()> calendar_list;
  std::function<IntegrationResult<calendar::EventListing>(halyn_core::DateTime, halyn_core::DateTime,
                                                          std::vector<std::string>)>
      calendar_events;
  std::function<IntegrationResult<calendar::EventMutationResult>(calendar::EventCreateInput)> calendar_create_event;
  std::function<IntegrationResult<calendar::EventMutationResult>(calendar::EventUpdateInput)> calendar_update_event;
  std::function<IntegrationResult<calendar::EventMutationResult>(std::string)> calendar_delete_event;
  // The query, the limit, the container ids.
  std::function<IntegrationResult<contacts::ContactListing>(std::string, std::uint64_t, std::vector<std::string>)>
      contacts_list;
  std::function<IntegrationResult<contacts::ContainerListing>()> contacts_containers;
  std::function<IntegrationResult<apple::NotesAccountListing>()> notes_accounts;
  std::function<IntegrationResult<apple::NotesListing>(std::string, std::uint64_t)> notes_find;
  std::function<IntegrationResult<apple::ReminderListListing>()> reminders_lists;
  std::function<IntegrationResult<apple::ReminderItemListing>(std::uint64_t)> reminders_items;
  std::function<IntegrationResult<apple::PhotoAlbumListing>()> photos_albums;
  std::function<IntegrationResult<apple::BookmarkListing>(std::uint64_t)> bookmarks_list;
  std::function<IntegrationResult<apple::FileLocationListing>()> files_locations;
  std::function<IntegrationResult<apple::KeychainStatus>()> keychain_status;
};

// The halyn-integrations operations; lives for the whole process.
const Backends& production_backends();

// {"code": error_code(kind), "message": display text} as compact text.
std::string err_json(const IntegrationError& error);
// {"code":"parse","message": message}.
std::string parse_err(std::string_view message);
// {"code":"backend","message": the writer's error text}.
std::string val_err(std::string_view writer_error);

using Outcome = BridgeResult<Json>;

Outcome mail_accounts(const Backends& backends = production_backends());
Outcome mail_inbox(std::optional<std::vector<std::string>> account_ids,
                   const Backends& backends = production_backends());
Outcome mail_mailboxes(std::optional<std::vector<std::string>> account_ids,
                       const Backends& backends = production_backends());
// "parse MessageQuery: {}"; the limit text with "mail.messages".
Outcome mail_messages(std::string_view query_json, const Backends& backends = production_backends());
Outcome mail_message_body(std::string message_id, const Backends& backends = production_backends());
// "parse SendRequest: {}".
Outcome mail_send(std::string_view request_json, const Backends& backends = production_backends());

Outcome messages_services(const Backends& backends = production_backends());
Outcome messages_chats(std::uint64_t limit, const Backends& backends = production_backends());
// "parse MessagesReadQuery: {}"; the limit text with "messages.read"; "parse
// MessagesReadQuery.since: {}".
Outcome messages_read(std::string_view query_json, const Backends& backends = production_backends());
// "parse Messages SendRequest: {}".
Outcome messages_send(std::string_view request_json, const Backends& backends = production_backends());

Outcome calendar_list(const Backends& backends = production_backends());
// The ends arrive parsed; no ids is every calendar.
Outcome calendar_events(const halyn_core::DateTime& start, const halyn_core::DateTime& end,
                        std::optional<std::vector<std::string>> calendar_ids,
                        const Backends& backends = production_backends());
// "parse EventCreateInput: {}".
Outcome calendar_create_event(std::string_view input_json, const Backends& backends = production_backends());
// "parse EventUpdateInput: {}".
Outcome calendar_update_event(std::string_view input_json, const Backends& backends = production_backends());
Outcome calendar_delete_event(std::string event_id, const Backends& backends = production_backends());

// No ids is every container.
Outcome contacts_list(std::string query, std::uint64_t limit, std::optional<std::vector<std::string>> container_ids,
                      const Backends& backends = production_backends());
Outcome contacts_containers(const Backends& backends = production_backends());

Outcome notes_accounts(const Backends& backends = production_backends());
Outcome notes_find(std::string query, std::uint64_t limit, const Backends& backends = production_backends());
Outcome reminders_lists(const Backends& backends = production_backends());
Outcome reminders_items(std::uint64_t limit, const Backends& backends = production_backends());
Outcome photos_albums(const Backends& backends = production_backends());
Outcome bookmarks_list(std::uint64_t limit, const Backends& backends = production_backends());
Outcome files_locations(const Backends& backends = production_backends());
Outcome keychain_status(const Backends& backends = production_backends());

}  // namespace halyn_ffi_common::integrations
