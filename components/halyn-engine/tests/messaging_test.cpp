#include "halyn/engine/messaging.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"

namespace halyn_engine::messaging {
namespace {

using halyn_core::block_on;
using json = halyn_core::json::Json;

json params(std::string_view text) { return halyn_core::json::parse(text).value(); }

struct ParamsCase {
  std::string parameters;
  // The error text, or none when the message is accepted.
  std::optional<std::string> error;
  MessageKind kind = MessageKind::direct;
  std::string body = "hi";
  std::optional<std::string> idempotency_key;
};

TEST(OutboundMessage, ParametersAreCheckedInOrderAndTheFirstProblemIsTheAnswer) {
  const std::string dash = "\u2014";
  const std::vector<ParamsCase> cases = {
      {R"([1])", "messaging.send: parameters must be a JSON object"},
      {R"("text")", "messaging.send: parameters must be a JSON object"},
      {R"({})", "messaging.send: missing required parameter 'channel'"},
      {R"({"channel": null, "to": 5})", "messaging.send: missing required parameter 'channel'"},
      {R"({"channel": {}})", "messaging.send: 'channel' must be a string, got {}"},
      {R"({"channel": "  \t"})", "messaging.send: 'channel' must not be empty"},
      {R"({"channel": "slack"})",
       "messaging.send: missing required parameter 'to' " + dash + " pass 'to' naming the handle or channel id"},
      {R"({"channel": "slack", "to": null})", "messaging.send: missing required parameter 'to'"},
      {R"({"channel": "slack", "to": ""})", "messaging.send: 'to' must not be empty"},
      {R"({"channel": "slack", "to": 5})", "messaging.send: 'to' must be a string, got 5"},
      {R"({"channel": "slack", "to": "@ann", "kind": "Direct", "body": "hi"})",
       "messaging.send: unknown kind 'Direct' " + dash + " expected 'direct' (a person) or 'channel' (a shared channel)"},
      {R"({"channel": "slack", "to": "@ann", "kind": 1})",
       "messaging.send: 'kind' must be the string 'direct' or 'channel', got 1"},
      {R"({"channel": "slack", "to": "@ann", "kind": ["direct"]})",
       "messaging.send: 'kind' must be the string 'direct' or 'channel', got [\"direct\"]"},
      {R"({"channel": "slack", "to": "@ann"})", "messaging.send: missing required parameter 'body'"},
      {R"({"channel": "slack", "to": "@ann", "body": "   "})", "messaging.send: 'body' must not be empty"},
      {R"({"channel": "slack", "to": "@ann", "body": "\u3000\n"})", "messaging.send: 'body' must not be empty"},
      {R"({"channel": "slack", "to": "@ann", "body": "hi", "idempotency_key": ""})",
       "messaging.send: 'idempotency_key' must not be blank " + dash + " omit it entirely to opt out of dedup"},
      {R"({"channel": "slack", "to": "@ann", "body": "hi", "idempotency_key": " "})",
       "messaging.send: 'idempotency_key' must not be blank " + dash + " omit it entirely to opt out of dedup"},
      {R"({"channel": "slack", "to": "@ann", "body": "hi", "idempotency_key": 5})",
       "messaging.send: 'idempotency_key' must be a string, got 5"},
      {R"({"channel": "slack", "to": "@ann", "body": "hi", "idempotency_key": "k"})", std::nullopt,
       MessageKind::direct, "hi", "k"},
      {R"({"channel": "slack", "to": "@ann", "body": "hi", "kind": null, "idempotency_key": null, "extra": 1})",
       std::nullopt},
      {R"({"channel": "slack", "to": "@ann", "body": "hi", "kind": "channel"})", std::nullopt, MessageKind::channel},
      {R"({"channel": "slack", "to": "@ann", "body": " hi ", "kind": "direct"})", std::nullopt, MessageKind::direct,
       " hi "},
      // A zero-width space is not white space: the body is not blank.
      {R"({"channel": "slack", "to": "@ann", "body": "\u200b"})", std::nullopt, MessageKind::direct, "\u200b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    auto message = OutboundMessage::from_tool_params(params(c.parameters));
    if (c.error) {
      ASSERT_FALSE(message.has_value());
      EXPECT_EQ(message.error().message, *c.error);
      continue;
    }
    ASSERT_TRUE(message.has_value()) << message.error().message;
    EXPECT_EQ(message->kind, c.kind);
    EXPECT_EQ(message->channel, "slack");
    EXPECT_EQ(message->to, "@ann");
    EXPECT_EQ(message->body, c.body);
    EXPECT_EQ(message->idempotency_key, c.idempotency_key);
  }
}

// Remembers what it was asked to deliver and answers as scripted.
class RecordingSink final : public MessageSink {
 public:
  explicit RecordingSink(halyn_core::Result<MessageReceipt, MessagingError> answer) : answer_(std::move(answer)) {}

  boost::asio::awaitable<halyn_core::Result<MessageReceipt, MessagingError>> send(OutboundMessage message) override {
    sent.push_back(std::move(message));
    co_return answer_;
  }

  std::vector<OutboundMessage> sent;

 private:
  halyn_core::Result<MessageReceipt, MessagingError> answer_;
};

const json kValid = params(R"({"channel": "slack", "to": "@ann", "body": "hi"})");

TEST(SendMessage, WithoutASinkEvenValidParametersFailBeforeTheyAreChecked) {
  for (const json& parameters : {kValid, json(5)}) {
    auto sent = block_on(send_message(nullptr, parameters));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind, MessagingErrc::not_configured);
    EXPECT_EQ(sent.error().message,
              "messaging.send: messaging is not configured on this runtime \u2014 attach a message sink via "
              "Runtime::with_message_sink");
  }
}

TEST(SendMessage, TheReceiptIsTheOutputWithItsMessageIdOnlyWhenGiven) {
  struct Case {
    MessageReceipt receipt;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{"slack", "m-1", false}, R"({"channel":"slack","deduplicated":false,"message_id":"m-1"})"},
      {{"slack", std::nullopt, true}, R"({"channel":"slack","deduplicated":true})"},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<RecordingSink>(c.receipt);
    auto sent = block_on(send_message(sink, kValid));
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    EXPECT_EQ(halyn_core::json::write(*sent), c.output);
    ASSERT_EQ(sink->sent.size(), 1u);
    EXPECT_EQ(sink->sent[0].body, "hi");
  }
}

TEST(SendMessage, ASinkFailureIsTheActionsErrorUnchanged) {
  auto sink = std::make_shared<RecordingSink>(halyn_core::fail(MessagingErrc::delivery_failed, "rate limited by slack"));
  auto sent = block_on(send_message(sink, kValid));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message, "rate limited by slack");
}

TEST(SendMessage, InvalidParametersNeverReachTheSink) {
  auto sink = std::make_shared<RecordingSink>(MessageReceipt{"slack", std::nullopt, false});
  auto sent = block_on(send_message(sink, params(R"({"channel": "slack", "to": "@ann", "body": " "})")));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message, "messaging.send: 'body' must not be empty");
  EXPECT_TRUE(sink->sent.empty());
}

TEST(SendMessage, AReceiptThatCannotBeJsonTextFails) {
  auto sink = std::make_shared<RecordingSink>(MessageReceipt{"slack", std::string("\xff"), false});
  auto sent = block_on(send_message(sink, kValid));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message, "messaging.send: serialize receipt: 'message_id' is not valid UTF-8");
}

}  // namespace
}  // namespace halyn_engine::messaging
