#include "halyn/auth/credential_read.hpp"

#include <exception>
#include <limits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "halyn/core/runtime.hpp"

namespace halyn_auth::credential_read {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool is_reactive(CredentialReadModeKind kind) {
  return kind == CredentialReadModeKind::refresh || kind == CredentialReadModeKind::after_rejection;
}

std::uint64_t take_ticket(std::atomic<std::uint64_t>& counter) {
  std::uint64_t old = counter.load();
  std::uint64_t next = 0;
  do {
    next = old == kMax ? kMax : old + 1;
  } while (!counter.compare_exchange_weak(old, next));
  return next;
}

// Whether a finished flight answers `request` without a new read.
bool finished_flight_answers(const CredentialReadRequest& request, detail::Flight& flight,
                             const CredentialReadResult& result) {
  const CredentialReadModeKind kind = request.mode.kind;
  if (request.explicit_retry && request.forced_generation <= flight.forced_generation().load() &&
      flight_result_satisfies(request.mode, flight.mode(), result)) {
    return true;
  }
  const bool same_reactive_mode =
      (kind == CredentialReadModeKind::refresh || kind == CredentialReadModeKind::after_rejection) &&
      request.mode == flight.mode();
  return same_reactive_mode && request.reactive_generation <= flight.reactive_generation().load();
}

// Runs the read of `flight` to its end, whoever still waits, and hands its
// result to every waiter.
boost::asio::awaitable<void> run_flight(std::shared_ptr<detail::CoordinatorInner> inner,
                                        std::shared_ptr<detail::Flight> flight) {
  std::optional<CredentialReadResult> result;
  std::string thrown;
  try {
    result.emplace(co_await inner->reader->read(flight->mode()));
  } catch (const std::exception& error) {
    // A reader that throws still ends its flight, or its waiters would wait
    // for ever.
    thrown = error.what();
  }
  if (!result) result.emplace(halyn_core::fail(CredentialReadErrc::unreadable, thrown));
  if (!*result) co_await inner->start_cooldown_if_current(flight, result->error());
  detail::raise_to(flight->forced_generation(), inner->forced_generation.load());
  detail::raise_to(flight->reactive_generation(), inner->reactive_generation.load());
  CredentialReadStatus status;
  status.flight_id = flight->id();
  status.state = state_of(flight->mode(), *result);
  inner->set_status(status);
  flight->publish_terminal(std::move(*result));
}

}  // namespace

BearerKey rejected_bearer_key(std::string_view token) { return halyn_proto::canonical::sha256_digest(token); }

CredentialReadError wrap_error(std::type_identity<CredentialReadErrc>, const halyn_secrets::SecretError& e) {
  using halyn_secrets::SecretErrc;
  switch (e.kind) {
    case SecretErrc::access_denied: return halyn_core::make_error(CredentialReadErrc::access_denied, e.message);
    case SecretErrc::user_cancelled: return halyn_core::make_error(CredentialReadErrc::cancelled, e.message);
    case SecretErrc::helper_timed_out: return halyn_core::make_error(CredentialReadErrc::timed_out, e.message);
    case SecretErrc::unavailable:
    case SecretErrc::not_found:
    case SecretErrc::backend:
    case SecretErrc::invalid_json: break;
  }
  return halyn_core::make_error(CredentialReadErrc::unreadable, e.message);
}

CredentialReadError wrap_error(std::type_identity<CredentialReadErrc>, const state::AuthStateError& e) {
  const CredentialReadErrc kind = e.kind == state::AuthStateErrc::lock_timeout ? CredentialReadErrc::timed_out
                                                                               : CredentialReadErrc::unreadable;
  return halyn_core::make_error(kind, e.message);
}

bool flight_result_satisfies(const CredentialReadMode& request, const CredentialReadMode& flight,
                             const CredentialReadResult& result) {
  using Kind = CredentialReadModeKind;
  if (request.kind == Kind::after_rejection) return flight == request;
  if (!result) return true;
  const bool resolved = std::holds_alternative<Resolved>(*result);
  switch (request.kind) {
    case Kind::cached: return resolved || flight.kind == Kind::cached || flight.kind == Kind::fresh;
    case Kind::fresh: return is_reactive(flight.kind) ? resolved : flight.kind == Kind::fresh;
    case Kind::refresh: return flight.kind == Kind::refresh;
    case Kind::after_rejection: break;
  }
  return false;
}

CredentialReadState state_of(const CredentialReadMode& mode, const CredentialReadResult& result) {
  if (!result) {
    switch (result.error().kind) {
      case CredentialReadErrc::access_denied: return CredentialReadState::access_denied;
      case CredentialReadErrc::cancelled: return CredentialReadState::cancelled;
      case CredentialReadErrc::timed_out: return CredentialReadState::timed_out;
      case CredentialReadErrc::unreadable:
      case CredentialReadErrc::cooling_down: return CredentialReadState::unreadable;
    }
  }
  if (std::holds_alternative<Resolved>(*result) || is_reactive(mode.kind)) return CredentialReadState::completed;
  return CredentialReadState::signed_out;
}

namespace detail {

void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t floor) {
  std::uint64_t seen = value.load();
  while (seen < floor && !value.compare_exchange_weak(seen, floor)) {
  }
}

Flight::Flight(std::uint64_t id, CredentialReadMode mode, std::uint64_t forced_generation,
               std::uint64_t reactive_generation)
    : id_(id),
      mode_(mode),
      forced_generation_(forced_generation),
      reactive_generation_(reactive_generation),
      terminal_(halyn_core::make_latest_value<std::optional<CredentialReadResult>>(std::nullopt).first) {}

std::optional<CredentialReadResult> Flight::terminal_result() const { return terminal_.get(); }

void Flight::publish_terminal(CredentialReadResult result) { terminal_.set(std::move(result)); }

boost::asio::awaitable<CredentialReadResult> Flight::wait() const {
  auto terminal = terminal_.subscribe();
  for (;;) {
    std::optional<CredentialReadResult> value = terminal.get();
    if (value) co_return std::move(*value);
    const bool open = co_await terminal.changed();
    if (!open) co_return halyn_core::fail(CredentialReadErrc::unreadable, "credential flight sender is owned by the flight");
  }
}

CredentialReadEvents EventSubscribers::subscribe(std::size_t capacity) {
  auto [sender, receiver] = halyn_core::make_bounded_queue<CredentialReadStatus>(capacity);
  auto [writer, reader] = halyn_core::make_latest_value<std::optional<CredentialReadEventCloseReason>>(std::nullopt);
  std::lock_guard lock(mutex_);
  subscribers_.emplace(next_id_++, Subscriber{std::move(sender), std::move(writer)});
  return CredentialReadEvents{std::move(receiver), std::move(reader)};
}

void EventSubscribers::publish(CredentialReadStatus status) {
  std::lock_guard lock(mutex_);
  last_ = status;
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    switch (it->second.queue.try_send(status)) {
      case halyn_core::TrySendOutcome::sent: ++it; break;
      case halyn_core::TrySendOutcome::closed: it = subscribers_.erase(it); break;
      case halyn_core::TrySendOutcome::full:
        it->second.close_reason.set(CredentialReadEventCloseReason::lagged);
        it = subscribers_.erase(it);
        break;
    }
  }
}

std::optional<CredentialReadStatus> EventSubscribers::last_status() const {
  std::lock_guard lock(mutex_);
  return last_;
}

CoordinatorInner::CoordinatorInner(std::shared_ptr<CredentialReader> reader)
    : status(halyn_core::make_latest_value<std::optional<CredentialReadStatus>>(std::nullopt).first),
      reader(std::move(reader)) {}

boost::asio::awaitable<void> CoordinatorInner::start_cooldown_if_current(const std::shared_ptr<Flight>& flight,
                                                                         const CredentialReadError& failure) {
  auto guard = co_await state_mutex.lock();
  if (state.current == flight) state.cooldown = failure;
}

void CoordinatorInner::set_status(CredentialReadStatus value) {
  std::lock_guard lock(status_mutex);
  status.set(value);
  subscribers.publish(value);
}

}  // namespace detail

CredentialReadCoordinator::CredentialReadCoordinator(std::shared_ptr<CredentialReader> reader)
    : inner_(std::make_shared<detail::CoordinatorInner>(std::move(reader))) {}

boost::asio::awaitable<CredentialReadResult> CredentialReadCoordinator::resolve_for(
    CredentialReadRequest request) const {
  std::shared_ptr<detail::CoordinatorInner> inner = inner_;
  for (;;) {
    std::shared_ptr<detail::Flight> flight;
    bool started = false;
    {
      auto guard = co_await inner->state_mutex.lock();
      detail::CoordinatorState& state = inner->state;
      if (state.current) {
        std::optional<CredentialReadResult> finished = state.current->terminal_result();
        if (!finished) {
          if (request.explicit_retry) detail::raise_to(state.current->forced_generation(), request.forced_generation);
          if (is_reactive(request.mode.kind)) {
            detail::raise_to(state.current->reactive_generation(), request.reactive_generation);
          }
          flight = state.current;
        } else if (finished_flight_answers(request, *state.current, *finished)) {
          flight = state.current;
        }
      }
      if (!flight) {
        if (state.cooldown && !request.explicit_retry && request.mode.kind != CredentialReadModeKind::refresh) {
          const std::string_view reason = reason_phrase(state.cooldown->kind);
          co_return halyn_core::fail(CredentialReadErrc::cooling_down, reason);
        }
        state.cooldown.reset();
        state.last_flight_id = state.last_flight_id == kMax ? kMax : state.last_flight_id + 1;
        flight = std::make_shared<detail::Flight>(state.last_flight_id, request.mode, inner->forced_generation.load(),
                                                  inner->reactive_generation.load());
        state.current = flight;
        // Under the state lock, so that Started statuses come in flight order.
        CredentialReadStatus status;
        status.flight_id = flight->id();
        inner->set_status(status);
        started = true;
      }
    }
    if (started) {
      boost::asio::co_spawn(halyn_core::runtime().executor(), run_flight(inner, flight), boost::asio::detached);
    }
    CredentialReadResult result = co_await flight->wait();
    if (flight_result_satisfies(request.mode, flight->mode(), result)) co_return result;
  }
}

std::uint64_t CredentialReadCoordinator::take_forced_ticket() const { return take_ticket(inner_->forced_generation); }

std::uint64_t CredentialReadCoordinator::take_reactive_ticket() const {
  return take_ticket(inner_->reactive_generation);
}

std::optional<CredentialReadStatus> CredentialReadCoordinator::status() const { return inner_->status.get(); }

halyn_core::LatestValueReader<std::optional<CredentialReadStatus>> CredentialReadCoordinator::watch_status() const {
  return inner_->status.subscribe();
}

CredentialReadEvents CredentialReadCoordinator::subscribe(std::size_t capacity) const {
  return inner_->subscribers.subscribe(capacity);
}

}  // namespace halyn_auth::credential_read
