// The restricted identity of an auxiliary inference client.
//
// A trusted launcher obtains an issuance receipt from the daemon: a bounded
// credential ("token") plus the grant it stands for (consumer, parent agent,
// resource, work context, inference methods, a validity window of at most 15
// minutes). `ScopedConsumer::create` checks that receipt against the
// launcher's own expectations; the client that carries the consumer then
// authenticates with it, checks the daemon's acknowledgement against the same
// receipt (`validate_auth`) and admits every outgoing method (`admit`). There
// is no renewal: once the window has passed every check fails with the expiry
// text and the launcher has to issue a new grant.
//
// Thread-safety: immutable once built; every method is const and may be
// called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/json.hpp"

#include "halyn/context/work_context.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"

namespace halyn_daemon_client {

enum class ConsumerErrc {
  work_context,  // the work context's own validation text, passed on unchanged
  lacks_credential,
  malformed_issuance,
  scope_mismatch,
  clock_before_epoch,
  clock_out_of_range,
  expired,
  auth_send,
  auth_timeout,
  auth_closed,
  auth_recv,
  auth_malformed_response,
  auth_refused,
  auth_missing_receipt,
  auth_malformed_receipt,
  auth_not_acknowledged,
  auth_changed,
  outside_scope,
  notification_refused,
};

constexpr std::string_view error_format(ConsumerErrc e) {
  switch (e) {
    case ConsumerErrc::work_context: return "{}";
    case ConsumerErrc::lacks_credential: return "consumer issuance receipt lacks a bounded credential";
    case ConsumerErrc::malformed_issuance: return "malformed consumer issuance receipt";
    case ConsumerErrc::scope_mismatch:
      return "consumer receipt does not match the original ownership and bounded inference scope";
    case ConsumerErrc::clock_before_epoch: return "system clock precedes the epoch";
    case ConsumerErrc::clock_out_of_range: return "system clock exceeds the receipt range";
    case ConsumerErrc::expired: return "consumer expired or clock changed; request a new original-context grant";
    case ConsumerErrc::auth_send: return "send scoped consumer authentication failed";
    case ConsumerErrc::auth_timeout: return "scoped consumer authentication timed out";
    case ConsumerErrc::auth_closed: return "daemon closed during scoped consumer authentication";
    case ConsumerErrc::auth_recv: return "receive scoped consumer authentication failed";
    case ConsumerErrc::auth_malformed_response: return "malformed scoped consumer authentication response";
    case ConsumerErrc::auth_refused:
      return "consumer refused, expired, revoked, or daemon restarted; request a new original-context grant";
    case ConsumerErrc::auth_missing_receipt: return "missing scoped consumer authentication receipt";
    case ConsumerErrc::auth_malformed_receipt: return "malformed consumer authentication receipt";
    case ConsumerErrc::auth_not_acknowledged: return "daemon did not acknowledge scoped consumer authentication";
    case ConsumerErrc::auth_changed:
      return "consumer ownership or permissions changed; request a new original-context grant";
    case ConsumerErrc::outside_scope: return "{} is outside this consumer's issued inference scope";
    case ConsumerErrc::notification_refused: return "scoped consumers cannot send application notifications";
  }
  return "";
}

// An expired or refused consumer asks for a new grant (unauthenticated); a
// method outside the grant is permission_denied whatever the daemon says.
constexpr halyn_core::FailureClass failure_class(ConsumerErrc e) {
  switch (e) {
    case ConsumerErrc::work_context:
    case ConsumerErrc::lacks_credential:
    case ConsumerErrc::malformed_issuance: return halyn_core::FailureClass::invalid_input;
    case ConsumerErrc::scope_mismatch:
    case ConsumerErrc::outside_scope:
    case ConsumerErrc::notification_refused: return halyn_core::FailureClass::permission_denied;
    case ConsumerErrc::expired:
    case ConsumerErrc::auth_refused:
    case ConsumerErrc::auth_not_acknowledged:
    case ConsumerErrc::auth_changed: return halyn_core::FailureClass::unauthenticated;
    case ConsumerErrc::auth_send:
    case ConsumerErrc::auth_closed:
    case ConsumerErrc::auth_recv: return halyn_core::FailureClass::unavailable;
    case ConsumerErrc::auth_timeout: return halyn_core::FailureClass::deadline_exceeded;
    case ConsumerErrc::clock_before_epoch:
    case ConsumerErrc::clock_out_of_range:
    case ConsumerErrc::auth_malformed_response:
    case ConsumerErrc::auth_missing_receipt:
    case ConsumerErrc::auth_malformed_receipt: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using ConsumerError = halyn_core::Error<ConsumerErrc>;

// The grant of an issuance receipt (the receipt without its credential).
struct ConsumerReceipt {
  std::string consumer_id;
  std::string role;
  std::string parent_agent_id;
  std::string resource_key;
  halyn_context::WorkContext work_context;
  std::vector<std::string> methods;  // as listed; compared as a set
  std::uint64_t issued_at_ms = 0;
  std::uint64_t expires_at_ms = 0;  // exclusive
};

// Every member is required and no other member is accepted.
inline const auto& json_record(std::type_identity<ConsumerReceipt>) {
  using halyn_core::json::field;
  static const auto record = halyn_core::json::Record<ConsumerReceipt>("ConsumerReceipt", {
      field("consumer_id", &ConsumerReceipt::consumer_id),
      field("role", &ConsumerReceipt::role),
      field("parent_agent_id", &ConsumerReceipt::parent_agent_id),
      field("resource_key", &ConsumerReceipt::resource_key),
      field("work_context", &ConsumerReceipt::work_context),
      field("methods", &ConsumerReceipt::methods),
      field("issued_at_ms", &ConsumerReceipt::issued_at_ms),
      field("expires_at_ms", &ConsumerReceipt::expires_at_ms),
  }).deny_unknown_fields();
  return record;
}

class ScopedConsumer {
 public:
  // Checks, in order: the expected work context, the bounded credential
  // (a "token" text of 1 to 4096 bytes without surrounding white space,
  // removed from the receipt), the receipt's shape (exactly the eight members
  // of ConsumerReceipt), the receipt's work context, the expectations and
  // bounds of the grant, and the validity window against the wall clock.
  static halyn_core::Result<ScopedConsumer, ConsumerError> create(
      halyn_core::json::Json issuance_receipt, std::string_view expected_parent_agent_id,
      std::string_view expected_resource_key, const halyn_context::WorkContext& expected_work_context);

  // {"consumer_id", "token"}: the params of the consumer's `session.auth`.
  halyn_core::json::Json auth_params() const;

  // Success while issued_at_ms <= now < expires_at_ms.
  halyn_core::Result<void, ConsumerError> check_expiry() const;
  halyn_core::Result<void, ConsumerError> check_expiry(std::chrono::system_clock::time_point now) const;

  // Checks the result of the consumer's `session.auth` reply: "ok" and
  // "auth_enabled" true and the grant exactly as issued.
  halyn_core::Result<void, ConsumerError> validate_auth(halyn_core::json::Json result) const;

  // Success when the window is open and `method` was granted (exact text).
  halyn_core::Result<void, ConsumerError> admit(std::string_view method) const;

  // The receipt's work context as JSON.
  halyn_core::json::Json context() const;

  const ConsumerReceipt& receipt() const { return receipt_; }

 private:
  ScopedConsumer(ConsumerReceipt receipt, halyn_core::SecretText token)
      : receipt_(std::move(receipt)), token_(std::move(token)) {}

  ConsumerReceipt receipt_;
  halyn_core::SecretText token_;  // the bounded credential
};

}  // namespace halyn_daemon_client
