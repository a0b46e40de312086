#include "halyn/ffi_common/integrations.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/error_object.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/apple/backend.hpp"
#include "halyn/integrations/calendar/backend.hpp"
#include "halyn/integrations/contacts/backend.hpp"
#include "halyn/integrations/mail/backend.hpp"
#include "halyn/integrations/messages/backend.hpp"

namespace halyn_ffi_common::integrations {

namespace {

BridgeError failure(std::string text) { return BridgeError(BridgeErrc::runtime_error, std::move(text)); }

std::string error_object(std::string_view code, std::string_view message) {
  return halyn_core::ErrorObject{.code = std::string(code), .message = std::string(message)}.to_json_text();
}

// Steps 4 to 6: one backend answer as the bridge's outcome.
template <class T>
Outcome answer(IntegrationResult<T> reply) {
  if (!reply) return std::unexpected(failure(err_json(reply.error())));
  try {
    return halyn_core::json::to_value(*reply);
  } catch (const std::exception& e) {
    return std::unexpected(failure(val_err(e.what())));
  }
}

// Step 1: `text` read as the request record T.
template <class T>
halyn_core::Result<T, BridgeError> parse_request(std::string_view text, std::string_view type) {
  auto request = halyn_core::json::read<T>(text);
  if (!request) return std::unexpected(failure(parse_err(fmt::format("parse {}: {}", type, request.error().message))));
  return std::move(*request);
}

// Step 2.
std::optional<BridgeError> limit_refusal(std::uint64_t limit, std::string_view method) {
  if (limit <= kMaxMessageLimit) return std::nullopt;
  return failure(fmt::format("invalid params: {} limit must not exceed {}", method, kMaxMessageLimit));
}

template <class T>
IntegrationResult<T> ok(T value) {
  return value;
}

Backends make_production_backends() {
  namespace hi = halyn_integrations;
  Backends b;
  b.mail_accounts = [] { return hi::mail::list_accounts(); };
  b.mail_inbox = [](std::optional<std::vector<std::string>> ids) {
    return hi::mail::list_inbox(ids.value_or(std::vector<std::string>{}));
  };
  b.mail_mailboxes = [](std::optional<std::vector<std::string>> ids) {
    return hi::mail::list_mailboxes(ids.value_or(std::vector<std::string>{}));
  };
  b.mail_messages = [](mail::MessageQuery query) { return hi::mail::list_messages(query); };
  b.mail_message_body = [](std::string id) { return hi::mail::message_body(id); };
  b.mail_send = [](mail::SendRequest request) { return hi::mail::send(request); };
  b.messages_services = [] { return hi::messages::list_services(); };
  b.messages_chats = [](std::uint64_t limit) { return hi::messages::list_chats(limit); };
  b.messages_read = [](std::vector<std::string> chat_ids, std::optional<halyn_core::DateTime> since,
                       std::uint64_t limit, bool include_body) {
    return ok(hi::messages::read_messages(chat_ids, since, limit, include_body));
  };
  b.messages_send = [](messages::SendRequest request) { return hi::messages::send(std::move(request)); };
  b.calendar_list = [] { return hi::calendar::list_calendars(); };
  b.calendar_events = [](halyn_core::DateTime start, halyn_core::DateTime end, std::vector<std::string> ids) {
    return hi::calendar::list_events(start, end, std::move(ids));
  };
  b.calendar_create_event = [](calendar::EventCreateInput input) { return hi::calendar::create_event(input); };
  b.calendar_update_event = [](calendar::EventUpdateInput input) { return hi::calendar::update_event(input); };
  b.calendar_delete_event = [](std::string id) { return hi::calendar::delete_event(id); };
  b.contacts_list = [](std::string query, std::uint64_t limit, std::vector<std::string> ids) {
    return hi::contacts::list_contacts(std::move(query), std::move(ids), limit);
  };
  b.contacts_containers = [] { return hi::contacts::list_containers(); };
  b.notes_accounts = [] { return ok(apple::notes_accounts()); };
  b.notes_find = [](std::string query, std::uint64_t limit) { return ok(apple::notes_find(std::move(query), limit)); };
  b.reminders_lists = [] { return ok(apple::reminders_lists()); };
  b.reminders_items = [](std::uint64_t limit) { return ok(apple::reminders_items(limit)); };
  b.photos_albums = [] { return ok(apple::photos_albums()); };
  b.bookmarks_list = [](std::uint64_t limit) { return apple::bookmarks_list(limit); };
  b.files_locations = [] { return ok(apple::files_locations()); };
  b.keychain_status = [] { return ok(apple::keychain_status()); };
  return b;
}

}  // namespace

const halyn_core::json::Record<MessagesReadQuery>& json_record(std::type_identity<MessagesReadQuery>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<MessagesReadQuery> record =
      halyn_core::json::Record<MessagesReadQuery>(
          "MessagesReadQuery",
          {
              field("chat_ids", &MessagesReadQuery::chat_ids).or_default(),
              field("since", &MessagesReadQuery::since).null_when_none(),
              field("limit", &MessagesReadQuery::limit).or_default(),
              field("include_body", &MessagesReadQuery::include_body).or_default(),
          })
          .deny_array_form();
  return record;
}

const Backends& production_backends() {
  static const Backends backends = make_production_backends();
  return backends;
}

std::string err_json(const IntegrationError& error) {
  return error_object(halyn_integrations::error_code(error.kind), error.message);
}

std::string parse_err(std::string_view message) { return error_object("parse", message); }

std::string val_err(std::string_view writer_error) { return error_object("backend", writer_error); }

Outcome mail_accounts(const Backends& backends) { return answer(backends.mail_accounts()); }

Outcome mail_inbox(std::optional<std::vector<std::string>> account_ids, const Backends& backends) {
  return answer(backends.mail_inbox(std::move(account_ids)));
}

Outcome mail_mailboxes(std::optional<std::vector<std::string>> account_ids, const Backends& backends) {
  return answer(backends.mail_mailboxes(std::move(account_ids)));
}

Outcome mail_messages(std::string_view query_json, const Backends& backends) {
  HALYN_ASSIGN_OR_RETURN(mail::MessageQuery query, parse_request<mail::MessageQuery>(query_json, "MessageQuery"));
  if (auto refused = limit_refusal(query.limit, "mail.messages")) return std::unexpected(std::move(*refused));
  return answer(backends.mail_messages(std::move(query)));
}

Outcome mail_message_body(std::string message_id, const Backends& backends) {
  return answer(backends.mail_message_body(std::move(message_id)));
}

Outcome mail_send(std::string_view request_json, const Backends& backends) {
  HALYN_ASSIGN_OR_RETURN(mail::SendRequest request, parse_request<mail::SendRequest>(request_json, "SendRequest"));
  return answer(backends.mail_send(std::move(request)));
}

Outcome messages_services(const Backends& backends) { return answer(backends.messages_services()); }

Outcome messages_chats(std::uint64_t limit, const Backends& backends) { return answer(backends.messages_chats(limit)); }

Outcome messages_read(std::string_view query_json, const Backends& backends) {
  HALYN_ASSIGN_OR_RETURN(MessagesReadQuery query, parse_request<MessagesReadQuery>(query_json, "MessagesReadQuery"));
  if (auto refused = limit_refusal(query.limit, "messages.read")) return std::unexpected(std::move(*refused));
  std::optional<halyn_core::DateTime> since;
  if (query.since) {
    // RFC 3339 exactly; the backend needs only the instant.
    auto parsed = halyn_core::DateTime::parse_rfc3339(*query.since);
    if (!parsed) {
      return std::unexpected(failure(parse_err("parse MessagesReadQuery.since: " + parsed.error().message)));
    }
    since = parsed->instant;
  }
  return answer(backends.messages_read(std::move(query.chat_ids), since, query.limit, query.include_body));
}

Outcome messages_send(std::string_view request_json, const Backends& backends) {
  HALYN_ASSIGN_OR_RETURN(messages::SendRequest request,
                         parse_request<messages::SendRequest>(request_json, "Messages SendRequest"));
  return answer(backends.messages_send(std::move(request)));
}

Outcome calendar_list(const Backends& backends) { return answer(backends.calendar_list()); }

Outcome calendar_events(const halyn_core::DateTime& start, const halyn_core::DateTime& end,
                        std::optional<std::vector<std::string>> calendar_ids, const Backends& backends) {
  return answer(backends.calendar_events(start, end, std::move(calendar_ids).value_or(std::vector<std::string>{})));
}

Outcome calendar_create_event(std::string_view input_json, const Backends& backends) {
  HALYN_ASSIGN_OR_RETURN(calendar::EventCreateInput input,
                         parse_request<calendar::EventCreateInput>(input_json, "EventCreateInput"));
  return answer(backends.calendar_create_event(std::move(input)));
}

Outcome calendar_update_event(std::string_view input_json, const Backends& backends) {
  HALYN_ASSIGN_OR_RETURN(calendar::EventUpdateInput input,
                         parse_request<calendar::EventUpdateInput>(input_json, "EventUpdateInput"));
  return answer(backends.calendar_update_event(std::move(input)));
}

Outcome calendar_delete_event(std::string event_id, const Backends& backends) {
  return answer(backends.calendar_delete_event(std::move(event_id)));
}

Outcome contacts_list(std::string query, std::uint64_t limit, std::optional<std::vector<std::string>> container_ids,
                      const Backends& backends) {
  return answer(
      backends.contacts_list(std::move(query), limit, std::move(container_ids).value_or(std::vector<std::string>{})));
}

Outcome contacts_containers(const Backends& backends) { return answer(backends.contacts_containers()); }

Outcome notes_accounts(const Backends& backends) { return answer(backends.notes_accounts()); }

Outcome notes_find(std::string query, std::uint64_t limit, const Backends& backends) {
  return answer(backends.notes_find(std::move(query), limit));
}

Outcome reminders_lists(const Backends& backends) { return answer(backends.reminders_lists()); }

Outcome reminders_items(std::uint64_t limit, const Backends& backends) { return answer(backends.reminders_items(limit)); }

Outcome photos_albums(const Backends& backends) { return answer(backends.photos_albums()); }

Outcome bookmarks_list(std::uint64_t limit, const Backends& backends) { return answer(backends.bookmarks_list(limit)); }

Outcome files_locations(const Backends& backends) { return answer(backends.files_locations()); }

Outcome keychain_status(const Backends& backends) { return answer(backends.keychain_status()); }

}  // namespace halyn_ffi_common::integrations
