// One read of the maker credential shared by every task that asks at once.
//
// Reading the credential may prompt the Keychain, take the auth locks and
// renew the token, so a process puts one `CredentialReadCoordinator` in
// front of its `CredentialReader`:
//   - concurrent requests share one read (a "flight") and each waiter gets a
//     copy of its result;
//   - a finished flight answers a later request only when the request's
//     ticket shows it was asked before the flight ended and the result is
//     what the request wants (`flight_result_satisfies`); otherwise the
//     request starts a new flight. An ordinary (`cached`) request never
//     reuses a finished flight;
//   - after a failed read the coordinator stops reading ("cooldown") until a
//     caller explicitly retries (a forced read) or asks for a renewal: an
//     ordinary or rejection request then fails at once with `cooling_down`.
//
// Flights are numbered 1, 2, 3, ... in creation order. Their progress is
// kept in a status cell and published to event subscribers, each with a
// bounded queue: one that falls behind is closed with `lagged` and dropped,
// so publishing never waits for a subscriber.
//
// Thread-safety: a coordinator handle may be copied and used from any thread
// and coroutine; copies share one coordinator. The state lock is an
// asynchronous mutex held only for the decisions, never across a read. A
// flight runs to its end on the process-wide runtime even when every waiter
// has gone away (a waiter may be cancelled at any wait).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/state.hpp"
#include "halyn/core/async_mutex.hpp"
#include "halyn/core/bounded_queue.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/failure_class.hpp"
#include "halyn/core/latest_value.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/proto/canonical.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_auth::credential_read {

// The credential handed to callers of the maker API.
struct ResolvedOstrelCredential {
  halyn_core::SecretText access_token;
  std::string api_base;        // without trailing "/"
  std::uint64_t expires_at = 0;  // seconds since the Unix epoch; 0 when none was given

  friend bool operator==(const ResolvedOstrelCredential&, const ResolvedOstrelCredential&) = default;
};

// The SHA-256 of a bearer token: how a rejected bearer is named without
// keeping the token.
using BearerKey = halyn_proto::canonical::Sha256Digest;
BearerKey rejected_bearer_key(std::string_view token);

// What a read must achieve.
enum class CredentialReadModeKind : std::uint8_t {
  cached = 0,           // an ordinary read; may be answered from the resolver's short cache
  fresh = 1,            // bypasses that cache (a caller's explicit retry)
  refresh = 2,          // renews now, whatever the bearer
  after_rejection = 3,  // the service rejected the bearer of `key`: another credential is wanted
};

struct CredentialReadMode {
  CredentialReadModeKind kind = CredentialReadModeKind::cached;
  BearerKey key{};  // after_rejection only; zero otherwise

  static CredentialReadMode cached() { return {CredentialReadModeKind::cached, {}}; }
  static CredentialReadMode fresh() { return {CredentialReadModeKind::fresh, {}}; }
  static CredentialReadMode refresh() { return {CredentialReadModeKind::refresh, {}}; }
  static CredentialReadMode after_rejection(const BearerKey& key) {
    return {CredentialReadModeKind::after_rejection, key};
  }

  friend bool operator==(const CredentialReadMode&, const CredentialReadMode&) = default;
};

struct CredentialReadRequest {
  std::uint64_t forced_generation = 0;    // ticket of a forced read; 0 when none
  std::uint64_t reactive_generation = 0;  // ticket of a reactive request; 0 when none
  CredentialReadMode mode;
  bool explicit_retry = false;  // touch the Keychain again; lifts the cooldown
};

// The outcomes of a read that did not fail.
struct Resolved {
  ResolvedOstrelCredential credential;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};
struct SignedOut {
  friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
// The refused bearer cannot be renewed (no refresh token, or it was refused).
struct SignInExpired {
  std::uint64_t expires_at = 0;
  friend bool operator==(const SignInExpired&, const SignInExpired&) = default;
};
struct SignedOutAfterRejection {
  friend bool operator==(const SignedOutAfterRejection&, const SignedOutAfterRejection&) = default;
};
// Renewal of the refused bearer is backing off or failed for a while.
struct RefreshDeferred {
  friend bool operator==(const RefreshDeferred&, const RefreshDeferred&) = default;
};
// The refused bearer is the environment's override.
struct OverrideRejected {
  friend bool operator==(const OverrideRejected&, const OverrideRejected&) = default;
};
using CredentialReadCompletion =
    std::variant<Resolved, SignedOut, SignInExpired, SignedOutAfterRejection, RefreshDeferred, OverrideRejected>;

enum class CredentialReadErrc : std::uint8_t {
  access_denied = 0,
  cancelled = 1,
  timed_out = 2,
  unreadable = 3,
  cooling_down = 4,  // the reason phrase of the failure that started the cooldown
};

constexpr std::string_view error_format(CredentialReadErrc e) {
  if (e == CredentialReadErrc::cooling_down) {
    return "credential access is in cooldown after {}; explicitly retry Keychain access";
  }
  return "{}";
}

// What the cooldown message says of a failure of kind `e`.
constexpr std::string_view reason_phrase(CredentialReadErrc e) {
  switch (e) {
    case CredentialReadErrc::access_denied: return "access was denied";
    case CredentialReadErrc::cancelled: return "access was cancelled";
    case CredentialReadErrc::timed_out: return "the credential helper timed out";
    case CredentialReadErrc::unreadable: return "the credential store was unreadable";
    case CredentialReadErrc::cooling_down: return "a previous credential read failed";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(CredentialReadErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case CredentialReadErrc::access_denied: return FailureClass::permission_denied;
    case CredentialReadErrc::cancelled: return FailureClass::cancelled;
    case CredentialReadErrc::timed_out: return FailureClass::deadline_exceeded;
    case CredentialReadErrc::unreadable: return FailureClass::unavailable;
    case CredentialReadErrc::cooling_down: return FailureClass::unavailable;
  }
  return FailureClass::internal;
}

using CredentialReadError = halyn_core::Error<CredentialReadErrc>;
using CredentialReadResult = halyn_core::Result<CredentialReadCompletion, CredentialReadError>;

// A secret-store failure as a read failure: denied, cancelled and timed out
// keep their meaning, every other kind is `unreadable`.
CredentialReadError wrap_error(std::type_identity<CredentialReadErrc>, const halyn_secrets::SecretError& e);
// An auth-state failure: a lock time-out is `timed_out`, the rest `unreadable`.
CredentialReadError wrap_error(std::type_identity<CredentialReadErrc>, const state::AuthStateError& e);

// Progress of a flight.
enum class CredentialReadState : std::uint8_t {
  started = 0,
  completed = 1,   // `Resolved`, or any completion of a refresh or rejection flight
  signed_out = 2,  // a cached or fresh flight that gave another completion
  access_denied = 3,
  cancelled = 4,
  timed_out = 5,
  unreadable = 6,  // also for `cooling_down`, which no flight produces
};

struct CredentialReadStatus {
  std::uint64_t flight_id = 0;
  CredentialReadState state = CredentialReadState::started;
  friend bool operator==(const CredentialReadStatus&, const CredentialReadStatus&) = default;
};

// Why a subscriber's queue was closed by the coordinator.
enum class CredentialReadEventCloseReason : std::uint8_t { lagged };

// A registration for the statuses of every later flight. The queue ends
// once the coordinator dropped the subscriber; `close_reason` then says why
// (none while it is registered).
struct CredentialReadEvents {
  halyn_core::BoundedReceiver<CredentialReadStatus> statuses;
  halyn_core::LatestValueReader<std::optional<CredentialReadEventCloseReason>> close_reason;
};

// Reads the credential for one flight.
class CredentialReader {
 public:
  virtual ~CredentialReader() = default;
  virtual boost::asio::awaitable<CredentialReadResult> read(CredentialReadMode mode) = 0;
};

// Whether the result of a flight of `flight` mode answers a request of
// `request` mode.
bool flight_result_satisfies(const CredentialReadMode& request, const CredentialReadMode& flight,
                             const CredentialReadResult& result);

// The state code a finished flight of `mode` reports for `result`.
CredentialReadState state_of(const CredentialReadMode& mode, const CredentialReadResult& result);

namespace detail {

// Atomically raises `value` to at least `floor`.
void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t floor);

// One read, shared by all its waiters. Its terminal cell has one writer,
// the flight itself, which it owns for its whole life.
class Flight {
 public:
  Flight(std::uint64_t id, CredentialReadMode mode, std::uint64_t forced_generation,
         std::uint64_t reactive_generation);

  std::uint64_t id() const { return id_; }
  const CredentialReadMode& mode() const { return mode_; }
  std::atomic<std::uint64_t>& forced_generation() { return forced_generation_; }
  std::atomic<std::uint64_t>& reactive_generation() { return reactive_generation_; }

  // A copy of the result, or none while pending.
  std::optional<CredentialReadResult> terminal_result() const;
  // Stores the result and wakes every waiter. Once per flight.
  void publish_terminal(CredentialReadResult result);
  // The result, once there.
  boost::asio::awaitable<CredentialReadResult> wait() const;

 private:
  const std::uint64_t id_;
  const CredentialReadMode mode_;
  std::atomic<std::uint64_t> forced_generation_;
  std::atomic<std::uint64_t> reactive_generation_;
  halyn_core::LatestValueWriter<std::optional<CredentialReadResult>> terminal_;
};

class EventSubscribers {
 public:
  CredentialReadEvents subscribe(std::size_t capacity);
  // Records the status and offers it to every subscriber without waiting:
  // a closed one is dropped, a full one closed with `lagged` and dropped.
  void publish(CredentialReadStatus status);
  std::optional<CredentialReadStatus> last_status() const;

 private:
  struct Subscriber {
    halyn_core::BoundedSender<CredentialReadStatus> queue;
    halyn_core::LatestValueWriter<std::optional<CredentialReadEventCloseReason>> close_reason;
  };
  mutable std::mutex mutex_;
  std::optional<CredentialReadStatus> last_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Subscriber> subscribers_;
};

struct CoordinatorState {
  std::optional<CredentialReadError> cooldown;  // the failure that started it
  std::uint64_t last_flight_id = 0;
  std::shared_ptr<Flight> current;  // the most recent flight, kept after it ended
};

struct CoordinatorInner {
  explicit CoordinatorInner(std::shared_ptr<CredentialReader> reader);

  // Ends the cooldown-or-not decision of a failed flight: only a flight
  // that is still the current one starts the cooldown.
  boost::asio::awaitable<void> start_cooldown_if_current(const std::shared_ptr<Flight>& flight,
                                                         const CredentialReadError& failure);
  void set_status(CredentialReadStatus status);

  std::mutex status_mutex;
  halyn_core::LatestValueWriter<std::optional<CredentialReadStatus>> status;
  EventSubscribers subscribers;
  std::atomic<std::uint64_t> forced_generation = 0;
  std::atomic<std::uint64_t> reactive_generation = 0;
  halyn_core::AsyncMutex state_mutex;
  CoordinatorState state;  // under state_mutex
  const std::shared_ptr<CredentialReader> reader;
};

}  // namespace detail

class CredentialReadCoordinator {
 public:
  explicit CredentialReadCoordinator(std::shared_ptr<CredentialReader> reader);

  // The answer to `request`: a flight's result that satisfies it, joining a
  // pending flight or starting one; `cooling_down` while the cooldown holds
  // and the request may not lift it.
  boost::asio::awaitable<CredentialReadResult> resolve_for(CredentialReadRequest request) const;

  // Tickets: the counter's old value plus 1 (saturating), atomically.
  std::uint64_t take_forced_ticket() const;
  std::uint64_t take_reactive_ticket() const;

  // The latest flight status (none before the first flight), and a reader
  // of it that can wait for the next one.
  std::optional<CredentialReadStatus> status() const;
  halyn_core::LatestValueReader<std::optional<CredentialReadStatus>> watch_status() const;

  // Registers for the statuses of later flights, at most `capacity` (at
  // least 1) of them unread.
  CredentialReadEvents subscribe(std::size_t capacity) const;

 private:
  std::shared_ptr<detail::CoordinatorInner> inner_;
};

}  // namespace halyn_auth::credential_read
