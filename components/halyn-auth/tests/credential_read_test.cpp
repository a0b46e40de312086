// The read coordinator with a scripted reader that counts its runs and can
// hold a flight pending. Requests run on a context this test drives: once
// `settle` returns, every request spawned so far has joined or started its
// flight (nothing they wait for comes from another thread until the reader
// is let go), so a pending flight is joined by construction.
#include "halyn/auth/credential_read.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "halyn/core/channel.hpp"
#include "halyn/core/runtime.hpp"

namespace credential_read_test {

namespace asio = boost::asio;
using namespace halyn_auth::credential_read;

ResolvedOstrelCredential credential(std::string token) {
  ResolvedOstrelCredential out;
  out.access_token = halyn_core::SecretText(std::move(token));
  out.api_base = "https://api.test";
  return out;
}

CredentialReadResult resolved(std::string token) { return Resolved{credential(std::move(token))}; }

CredentialReadResult failure(CredentialReadErrc kind, std::string message = "keychain said no") {
  return halyn_core::fail(kind, message);
}

// Answers its script in order (then `Resolved` of "t"), counting its runs;
// a held reader waits for `release` before each answer.
class ScriptedReader final : public CredentialReader {
 public:
  explicit ScriptedReader(std::vector<CredentialReadResult> script = {}, bool held = false)
      : script_(script.begin(), script.end()), held_(held) {
    auto [sender, receiver] = halyn_core::make_channel<int>();
    release_ = std::move(sender);
    gate_.emplace(std::move(receiver));
  }

  asio::awaitable<CredentialReadResult> read(CredentialReadMode mode) override {
    {
      std::lock_guard lock(mutex_);
      modes_.push_back(mode);
    }
    if (held_) co_await gate_->receive();
    std::lock_guard lock(mutex_);
    if (script_.empty()) co_return resolved("t");
    CredentialReadResult next = std::move(script_.front());
    script_.pop_front();
    co_return next;
  }

  void release() { release_->send(1); }
  std::vector<CredentialReadMode> modes() const {
    std::lock_guard lock(mutex_);
    return modes_;
  }
  std::size_t runs() const { return modes().size(); }

 private:
  mutable std::mutex mutex_;
  std::deque<CredentialReadResult> script_;
  std::vector<CredentialReadMode> modes_;
  const bool held_;
  std::optional<halyn_core::Sender<int>> release_;
  std::optional<halyn_core::Receiver<int>> gate_;
};

// Requests of one test, on a context the test thread drives.
class Requests {
 public:
  explicit Requests(std::shared_ptr<ScriptedReader> reader)
      : reader_(reader), coordinator_(std::move(reader)), work_(asio::make_work_guard(context_)) {}

  const CredentialReadCoordinator& coordinator() const { return coordinator_; }
  ScriptedReader& reader() { return *reader_; }

  // Spawns `request`; its answer lands in `answer(index)`.
  std::size_t ask(CredentialReadRequest request, asio::cancellation_slot slot = {}) {
    const std::size_t index = answers_.size();
    answers_.emplace_back();
    asio::co_spawn(context_, coordinator_.resolve_for(request),
                   asio::bind_cancellation_slot(slot, [this, index](std::exception_ptr error, CredentialReadResult result) {
                     answers_[index] = error ? std::nullopt : std::optional<CredentialReadResult>(std::move(result));
                     ended_.push_back(index);
                   }));
    return index;
  }
  std::size_t ask_cached() { return ask(request(CredentialReadMode::cached())); }
  std::size_t ask_forced() {
    CredentialReadRequest forced = request(CredentialReadMode::fresh());
    forced.explicit_retry = true;
    forced.forced_generation = coordinator_.take_forced_ticket();
    return ask(forced);
  }
  std::size_t ask_after_rejection(std::string_view bearer) {
    CredentialReadRequest reactive = request(CredentialReadMode::after_rejection(rejected_bearer_key(bearer)));
    reactive.reactive_generation = coordinator_.take_reactive_ticket();
    return ask(reactive);
  }

  // Runs what is ready on this thread until nothing is.
  void settle() { context_.poll(); }
  // Runs until `count` requests in all have ended.
  void finish(std::size_t count) {
    while (ended_.size() < count) context_.run_one();
  }
  const std::optional<CredentialReadResult>& answer(std::size_t index) const { return answers_[index]; }

  static CredentialReadRequest request(CredentialReadMode mode) {
    CredentialReadRequest out;
    out.mode = mode;
    return out;
  }

 private:
  std::shared_ptr<ScriptedReader> reader_;
  CredentialReadCoordinator coordinator_;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::deque<std::optional<CredentialReadResult>> answers_;
  std::vector<std::size_t> ended_;
};

TEST(CredentialReadCoordinator, TenOrdinaryReadsShareOneRun) {
  Requests requests(std::make_shared<ScriptedReader>(std::vector{resolved("shared")}, true));
  for (int i = 0; i < 10; ++i) requests.ask_cached();
  requests.settle();
  requests.reader().release();
  requests.finish(10);
  EXPECT_EQ(requests.reader().runs(), 1u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(requests.answer(i), resolved("shared")) << i;
}

// Each row: the first request is held pending, the second joins it; then
// how many reads ran and what the second got.
TEST(CredentialReadCoordinator, AJoinedFlightAnswersOnlyWhatItSatisfies) {
  using Ask = std::size_t (*)(Requests&);
  const Ask cached = [](Requests& r) { return r.ask_cached(); };
  const Ask forced = [](Requests& r) { return r.ask_forced(); };
  const Ask fresh = [](Requests& r) { return r.ask(Requests::request(CredentialReadMode::fresh())); };
  const Ask rejected_a = [](Requests& r) { return r.ask_after_rejection("bearer-a"); };
  const Ask rejected_b = [](Requests& r) { return r.ask_after_rejection("bearer-b"); };
  struct Case {
    const char* what;
    Ask first;
    Ask second;
    std::vector<CredentialReadResult> script;
    std::size_t runs;
    CredentialReadResult second_gets;
  };
  const std::vector<Case> cases = {
      {"a forced read joins a pending fresh flight", fresh, forced, {resolved("one")}, 1, resolved("one")},
      {"after a pending cached flight a forced read starts a fresh one", cached, forced,
       {resolved("one"), resolved("two")}, 2, resolved("two")},
      {"unless the cached flight failed", cached, forced, {failure(CredentialReadErrc::unreadable)}, 1,
       failure(CredentialReadErrc::unreadable)},
      {"a cached read does not take a rejection flight's deferral", rejected_a, cached,
       {RefreshDeferred{}, resolved("own")}, 2, resolved("own")},
      {"two rejections of one bearer share a flight", rejected_a, rejected_a, {SignInExpired{7}}, 1,
       SignInExpired{7}},
      {"rejections of different bearers do not", rejected_a, rejected_b, {SignInExpired{7}, RefreshDeferred{}}, 2,
       RefreshDeferred{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Requests requests(std::make_shared<ScriptedReader>(c.script, true));
    c.first(requests);
    requests.settle();
    const std::size_t second = c.second(requests);
    requests.settle();
    for (std::size_t i = 0; i < c.runs; ++i) requests.reader().release();
    requests.finish(2);
    EXPECT_EQ(requests.reader().runs(), c.runs);
    EXPECT_EQ(requests.answer(second), c.second_gets);
  }
}

TEST(CredentialReadCoordinator, AFinishedFlightAnswersOnlyRequestsAskedBeforeItEnded) {
  Requests requests(std::make_shared<ScriptedReader>(std::vector{resolved("one"), resolved("two")}));
  requests.ask_forced();
  requests.finish(1);
  // A cached read never reuses a finished flight; a forced read asked after
  // it ended starts a new one.
  requests.ask_cached();
  requests.finish(2);
  EXPECT_EQ(requests.answer(1), resolved("two"));
  requests.ask_forced();
  requests.finish(3);
  EXPECT_EQ(requests.reader().runs(), 3u);
}

TEST(CredentialReadCoordinator, AFailureStartsACooldownThatOnlyAnExplicitRetryOrARenewalLifts) {
  Requests requests(std::make_shared<ScriptedReader>(
      std::vector{failure(CredentialReadErrc::access_denied), failure(CredentialReadErrc::timed_out)}));
  requests.ask_cached();
  requests.finish(1);
  ASSERT_FALSE(*requests.answer(0));
  EXPECT_EQ(requests.answer(0)->error().kind, CredentialReadErrc::access_denied);

  requests.ask_cached();
  requests.ask_after_rejection("bearer");
  requests.finish(3);
  for (std::size_t i : {1u, 2u}) {
    ASSERT_FALSE(*requests.answer(i));
    EXPECT_EQ(requests.answer(i)->error().kind, CredentialReadErrc::cooling_down);
    EXPECT_EQ(requests.answer(i)->error().message,
              "credential access is in cooldown after access was denied; explicitly retry Keychain access");
  }
  EXPECT_EQ(requests.reader().runs(), 1u);

  // A forced read reads again; its failure is the new reason.
  requests.ask_forced();
  requests.finish(4);
  EXPECT_EQ(requests.reader().runs(), 2u);
  requests.ask_cached();
  requests.finish(5);
  EXPECT_EQ(requests.answer(4)->error().message,
            "credential access is in cooldown after the credential helper timed out; explicitly retry Keychain access");
  // A renewal request lifts it too.
  requests.ask(Requests::request(CredentialReadMode::refresh()));
  requests.finish(6);
  EXPECT_EQ(requests.reader().runs(), 3u);
  EXPECT_EQ(requests.answer(5), resolved("t"));
}

TEST(CredentialReadCoordinator, OnlyTheCurrentFlightStartsTheCooldown) {
  detail::CoordinatorInner inner(std::make_shared<ScriptedReader>());
  auto replaced = std::make_shared<detail::Flight>(1, CredentialReadMode::cached(), 0, 0);
  auto current = std::make_shared<detail::Flight>(2, CredentialReadMode::cached(), 0, 0);
  inner.state.current = current;
  const CredentialReadError denied = halyn_core::make_error(CredentialReadErrc::access_denied, "no");
  halyn_core::block_on(inner.start_cooldown_if_current(replaced, denied));
  EXPECT_FALSE(inner.state.cooldown);
  halyn_core::block_on(inner.start_cooldown_if_current(current, denied));
  ASSERT_TRUE(inner.state.cooldown);
  EXPECT_EQ(inner.state.cooldown->kind, CredentialReadErrc::access_denied);
}

TEST(CredentialReadCoordinator, FlightsAreNumberedAndReportTheirState) {
  Requests requests(std::make_shared<ScriptedReader>());
  auto events = requests.coordinator().subscribe(16);
  EXPECT_EQ(requests.coordinator().status(), std::nullopt);
  for (std::size_t i = 0; i < 3; ++i) {
    requests.ask_cached();
    requests.finish(i + 1);
  }
  EXPECT_EQ(requests.coordinator().status(), (CredentialReadStatus{3, CredentialReadState::completed}));
  std::vector<CredentialReadStatus> seen;
  while (auto status = events.statuses.try_receive()) seen.push_back(*status);
  const std::vector<CredentialReadStatus> expected = {
      {1, CredentialReadState::started}, {1, CredentialReadState::completed}, {2, CredentialReadState::started},
      {2, CredentialReadState::completed}, {3, CredentialReadState::started}, {3, CredentialReadState::completed},
  };
  EXPECT_EQ(seen, expected);
}

TEST(CredentialReadCoordinator, TheStateCodeFollowsTheModeAndTheResult) {
  const BearerKey key = rejected_bearer_key("bearer");
  struct Case {
    CredentialReadMode mode;
    CredentialReadResult result;
    CredentialReadState state;
  };
  const std::vector<Case> cases = {
      {CredentialReadMode::cached(), resolved("x"), CredentialReadState::completed},
      {CredentialReadMode::fresh(), SignedOut{}, CredentialReadState::signed_out},
      {CredentialReadMode::cached(), SignInExpired{3}, CredentialReadState::signed_out},
      {CredentialReadMode::refresh(), SignedOut{}, CredentialReadState::completed},
      {CredentialReadMode::after_rejection(key), OverrideRejected{}, CredentialReadState::completed},
      {CredentialReadMode::cached(), failure(CredentialReadErrc::access_denied), CredentialReadState::access_denied},
      {CredentialReadMode::cached(), failure(CredentialReadErrc::cancelled), CredentialReadState::cancelled},
      {CredentialReadMode::cached(), failure(CredentialReadErrc::timed_out), CredentialReadState::timed_out},
      {CredentialReadMode::cached(), failure(CredentialReadErrc::unreadable), CredentialReadState::unreadable},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    Requests requests(std::make_shared<ScriptedReader>(std::vector{c.result}));
    requests.ask(Requests::request(c.mode));
    requests.finish(1);
    EXPECT_EQ(requests.answer(0), c.result) << i;
    EXPECT_EQ(requests.coordinator().status(), (CredentialReadStatus{1, c.state})) << i;
  }
}

TEST(CredentialReadCoordinator, AFullSubscriberIsClosedAsLaggedWithoutHoldingUpTheFlight) {
  Requests requests(std::make_shared<ScriptedReader>());
  auto slow = requests.coordinator().subscribe(1);
  auto gone = requests.coordinator().subscribe(4);
  { auto dropped = std::move(gone.statuses); }
  auto keeping = requests.coordinator().subscribe(4);
  requests.ask_cached();
  requests.finish(1);
  EXPECT_EQ(slow.close_reason.get(), CredentialReadEventCloseReason::lagged);
  EXPECT_EQ(slow.statuses.try_receive(), (CredentialReadStatus{1, CredentialReadState::started}));
  // Dropped by the coordinator: its queue is over.
  EXPECT_EQ(slow.statuses.receive_blocking(), std::nullopt);
  EXPECT_EQ(keeping.close_reason.get(), std::nullopt);
  EXPECT_EQ(keeping.statuses.try_receive(), (CredentialReadStatus{1, CredentialReadState::started}));
  EXPECT_EQ(keeping.statuses.try_receive(), (CredentialReadStatus{1, CredentialReadState::completed}));
}

TEST(CredentialReadCoordinator, ACancelledWaiterLeavesTheFlightToTheOthers) {
  Requests requests(std::make_shared<ScriptedReader>(std::vector{resolved("kept")}, true));
  asio::cancellation_signal cancel;
  const std::size_t cancelled = requests.ask(Requests::request(CredentialReadMode::cached()), cancel.slot());
  const std::size_t waiting = requests.ask_cached();
  requests.settle();
  cancel.emit(asio::cancellation_type::terminal);
  requests.settle();
  requests.reader().release();
  requests.finish(2);
  EXPECT_FALSE(requests.answer(cancelled).has_value());
  EXPECT_EQ(requests.answer(waiting), resolved("kept"));
  EXPECT_EQ(requests.reader().runs(), 1u);
}

TEST(CredentialReadCoordinator, ATicketIsTheCountersOldValuePlusOne) {
  Requests requests(std::make_shared<ScriptedReader>());
  EXPECT_EQ(requests.coordinator().take_forced_ticket(), 1u);
  EXPECT_EQ(requests.coordinator().take_forced_ticket(), 2u);
  EXPECT_EQ(requests.coordinator().take_reactive_ticket(), 1u);
}

TEST(CredentialReadErrors, SecretFailuresKeepDenialCancelAndTimeOut) {
  using halyn_secrets::SecretErrc;
  const std::vector<std::pair<SecretErrc, CredentialReadErrc>> cases = {
      {SecretErrc::access_denied, CredentialReadErrc::access_denied},
      {SecretErrc::user_cancelled, CredentialReadErrc::cancelled},
      {SecretErrc::helper_timed_out, CredentialReadErrc::timed_out},
      {SecretErrc::unavailable, CredentialReadErrc::unreadable},
      {SecretErrc::not_found, CredentialReadErrc::unreadable},
      {SecretErrc::backend, CredentialReadErrc::unreadable},
      {SecretErrc::invalid_json, CredentialReadErrc::unreadable},
  };
  for (const auto& [from, to] : cases) {
    halyn_secrets::SecretError secret;
    secret.kind = from;
    secret.message = "secret store says: detail";
    CredentialReadError converted = wrap_error(std::type_identity<CredentialReadErrc>{}, secret);
    EXPECT_EQ(converted.kind, to);
    EXPECT_EQ(converted.message, secret.message);
  }
}

}  // namespace credential_read_test
