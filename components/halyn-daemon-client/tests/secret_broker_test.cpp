#include <utility>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/daemon_client/secret_broker.hpp"

using json = halyn_core::json::Json;
using halyn_daemon_client::BlockingDaemonSecretReader;
using halyn_daemon_client::SecretBrokerReadError;
using halyn_daemon_client::DaemonCallError;
using halyn_daemon_client::LinkErrc;
using halyn_daemon_client::transport_proves_daemon_refusal;
using halyn_proto::DaemonRpcError;
using Outcome = halyn_core::Result<json, DaemonCallError>;

namespace {

// A stand-in for the daemon: answers every "secret.get" with `answer`, after
// `delay`, and remembers the params it was sent.
struct ScriptedDaemon {
  std::mutex mutex;
  std::vector<json> params;
  std::function<Outcome(const json&)> answer = [](const json&) { return Outcome(json{{"value", "s3cret"}}); };
  std::atomic<int> delay_ms{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};

  BlockingDaemonSecretReader::SecretCall call() {
    return [this](json p) -> boost::asio::awaitable<Outcome> {
      int now = ++in_flight;
      most_in_flight = std::max(most_in_flight.load(), now);
      {
        std::lock_guard lock(mutex);
        params.push_back(p);
      }
      if (int ms = delay_ms; ms > 0) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      --in_flight;
      co_return answer(p);
    };
  }

  std::vector<json> sent() {
    std::lock_guard lock(mutex);
    return params;
  }
};

BlockingDaemonSecretReader start(ScriptedDaemon& daemon) {
  return BlockingDaemonSecretReader::start(daemon.call()).value();
}

Outcome rpc_error(std::string message) { return std::unexpected(DaemonCallError::rpc(DaemonRpcError{-32000, std::move(message), {}})); }
template <class... Args>
Outcome transport(LinkErrc kind, Args&&... args) {
  return std::unexpected(DaemonCallError(halyn_core::make_error(kind, std::forward<Args>(args)...)));
}

}  // namespace

TEST(SecretBroker, SendsTheServiceOnlyWhenNotTheDefaultAndMarksOperatorReads) {
  ScriptedDaemon daemon;
  auto reader = start(daemon);
  EXPECT_EQ(reader.get(std::nullopt, "api-key").value(), "s3cret");
  EXPECT_EQ(reader.get("halyn", "api-key").value(), "s3cret");
  EXPECT_EQ(reader.get("mail", "api-key").value(), "s3cret");
  EXPECT_EQ(reader.get_for_operator(std::nullopt, "api-key").value(), "s3cret");
  EXPECT_EQ(reader.get_for_operator("", "api-key").value(), "s3cret");
  const std::vector<json> expected = {
      json{{"key", "api-key"}, {"operator_broker", false}},
      json{{"key", "api-key"}, {"operator_broker", false}},
      json{{"key", "api-key"}, {"operator_broker", false}, {"service", "mail"}},
      json{{"key", "api-key"}, {"operator_broker", true}},
      json{{"key", "api-key"}, {"operator_broker", true}, {"service", ""}},
  };
  EXPECT_EQ(daemon.sent(), expected);
}

TEST(SecretBroker, SortsTheDaemonsAnswers) {
  using Kind = SecretBrokerReadError::Kind;
  struct Case {
    std::string name;
    Outcome answer;
    bool operator_read;
    SecretBrokerReadError error;
  };
  const std::string refusal = "session.auth rejected by daemon: bad token";
  const Outcome refused = transport(LinkErrc::auth_rejected, "bad token");
  const Case cases[] = {
      {"value not text", Outcome(json{{"value", 42}}), false,
       SecretBrokerReadError::failed("daemon secret.get returned a malformed success response")},
      {"result not an object", Outcome(json("s3cret")), false,
       SecretBrokerReadError::failed("daemon secret.get returned a malformed success response")},
      {"not found", rpc_error(R"({"code":"not_found","detail":"x"})"), false,
       SecretBrokerReadError::not_found("mail", "api-key")},
      {"other code", rpc_error(R"({"code":"denied"})"), false, SecretBrokerReadError::failed(R"({"code":"denied"})")},
      {"message not JSON", rpc_error("no such secret"), false, SecretBrokerReadError::failed("no such secret")},
      {"refused, normal read", refused, false, SecretBrokerReadError::unavailable(refusal)},
      {"refused, operator read", refused, true, SecretBrokerReadError::failed(refusal)},
      {"connection lost, operator read", transport(LinkErrc::channel_closed, "secret.get"), true,
       SecretBrokerReadError::unavailable("rpc channel closed for secret.get")},
  };
  for (const auto& c : cases) {
    ScriptedDaemon daemon;
    daemon.answer = [&c](const json&) { return c.answer; };
    auto reader = start(daemon);
    auto read = c.operator_read ? reader.get_for_operator("mail", "api-key") : reader.get("mail", "api-key");
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name << ": " << read.error().message;
  }
  ScriptedDaemon daemon;
  daemon.answer = [](const json&) { return rpc_error(R"({"code":"not_found"})"); };
  EXPECT_EQ(start(daemon).get(std::nullopt, "k").error(), SecretBrokerReadError::not_found("halyn", "k"));
  EXPECT_EQ(start(daemon).get(std::nullopt, "k").error().kind, Kind::not_found);
}

TEST(SecretBroker, AnOperatorReadStopsWaitingAfterTwoSecondsButTheRequestIsStillServed) {
  ScriptedDaemon daemon;
  daemon.delay_ms = 2600;
  auto reader = start(daemon);
  const auto began = std::chrono::steady_clock::now();
  auto read = reader.get_for_operator(std::nullopt, "api-key");
  const auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), SecretBrokerReadError::unavailable(
                              "daemon secret broker did not answer within 2000ms: timed out waiting on channel"));
  EXPECT_GE(waited, std::chrono::milliseconds(2000));
  EXPECT_LT(waited, std::chrono::milliseconds(2600));
  // The late answer is dropped; the next read queues behind the slow one and gets its own.
  daemon.delay_ms = 0;
  EXPECT_EQ(reader.get(std::nullopt, "other").value(), "s3cret");
  EXPECT_EQ(daemon.sent().size(), 2u);
}

TEST(SecretBroker, AnswersConcurrentCallersOneAtATime) {
  ScriptedDaemon daemon;
  daemon.delay_ms = 20;
  daemon.answer = [](const json& p) { return Outcome(json{{"value", p["key"]}}); };
  auto reader = start(daemon);
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 6; ++i) {
    answers.push_back(std::async(std::launch::async, [&reader, i] {
      return reader.get(std::nullopt, "k" + std::to_string(i)).value();
    }));
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(answers[i].get(), "k" + std::to_string(i));
  EXPECT_EQ(daemon.most_in_flight.load(), 1);
}

TEST(SecretBroker, TheWorkerEndsOnceTheLastReaderIsGone) {
  ScriptedDaemon daemon;
  std::promise<void> stopped;
  auto reader = BlockingDaemonSecretReader::start(daemon.call(), [&stopped]() -> boost::asio::awaitable<void> {
                  stopped.set_value();
                  co_return;
                }).value();
  auto copy = reader;
  EXPECT_TRUE(reader.get(std::nullopt, "k").has_value());
  { auto gone = std::move(reader); }
  EXPECT_TRUE(copy.get(std::nullopt, "k").has_value());  // still served through the copy
  { auto gone = std::move(copy); }
  EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(SecretBroker, OnlyTheDaemonsOwnRefusalsProveItRefused) {
  struct Case {
    LinkErrc kind;
    bool refusal;
  };
  for (const Case& c : {
           Case{LinkErrc::auth_rejected, true},
           Case{LinkErrc::explicit_token_rejected, true},
           Case{LinkErrc::token_unchanged, true},
           Case{LinkErrc::rotation_rejected, true},
           Case{LinkErrc::handshake_rejected, true},
           Case{LinkErrc::capability_missing, true},
           Case{LinkErrc::handshake_no_protocol, true},
           Case{LinkErrc::protocol_mismatch, true},
           Case{LinkErrc::connect_failed, false},
           Case{LinkErrc::connect_timeout, false},
           Case{LinkErrc::auth_closed, false},
           Case{LinkErrc::auth_timeout, false},
           Case{LinkErrc::handshake_timeout, false},
           Case{LinkErrc::token_reread_failed, false},
           Case{LinkErrc::agent_attach_rejected, false},
           Case{LinkErrc::channel_closed, false},
           Case{LinkErrc::consumer_refused, false},
       }) {
    EXPECT_EQ(transport_proves_daemon_refusal(c.kind), c.refusal) << static_cast<int>(c.kind);
  }
}
