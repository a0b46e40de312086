#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "halyn/daemon_client/scoped_consumer.hpp"

using json = halyn_core::json::Json;
using halyn_context::WorkContext;
using halyn_daemon_client::ConsumerErrc;
using halyn_daemon_client::ScopedConsumer;
using std::chrono::milliseconds;
using std::chrono::system_clock;

namespace {

const WorkContext kContext{"https://api.example.com", "acct-1", std::nullopt};
constexpr std::string_view kParent = "agent-1";
constexpr std::string_view kResource = "context-private:work-42";

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A receipt that passes every check: issued a second ago, valid for a minute.
json issuance() {
  const std::uint64_t now = now_ms();
  return json{{"token", "bounded-secret"},
              {"consumer_id", "consumer-1"},
              {"role", "inference_consumer"},
              {"parent_agent_id", kParent},
              {"resource_key", kResource},
              {"work_context", {{"api_base", "https://api.example.com"}, {"account_id", "acct-1"}}},
              {"methods", {"infer", "infer_stream"}},
              {"issued_at_ms", now - 1000},
              {"expires_at_ms", now + 60000}};
}

auto create(const json& receipt, const WorkContext& expected = kContext) {
  return ScopedConsumer::create(receipt, kParent, kResource, expected);
}

// The daemon's acknowledgement of `receipt`: the grant without its token.
json acknowledgement(const json& receipt) {
  json ack = receipt;
  ack.erase("token");
  ack["ok"] = true;
  ack["auth_enabled"] = true;
  return ack;
}

struct ReceiptCase {
  std::string name;
  std::function<void(json&)> change;
  std::optional<ConsumerErrc> error;  // none: accepted
};

template <class Result>
void expect_outcome(const ReceiptCase& c, const Result& result) {
  if (!c.error) {
    EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    return;
  }
  ASSERT_FALSE(result.has_value()) << c.name;
  EXPECT_EQ(result.error().kind, *c.error) << c.name << ": " << result.error().message;
}

}  // namespace

TEST(ScopedConsumerCreate, ChecksCredentialShapeScopeAndWindow) {
  const auto window = [](std::uint64_t length) {
    return [length](json& r) {
      r["issued_at_ms"] = now_ms() - 10;
      r["expires_at_ms"] = r["issued_at_ms"].get<std::uint64_t>() + length;
    };
  };
  const ReceiptCase cases[] = {
      {"as issued", [](json&) {}, std::nullopt},
      {"token of 4096 bytes", [](json& r) { r["token"] = std::string(4096, 't'); }, std::nullopt},
      {"token of 4097 bytes", [](json& r) { r["token"] = std::string(4097, 't'); }, ConsumerErrc::lacks_credential},
      {"token with trailing newline", [](json& r) { r["token"] = "tok\n"; }, ConsumerErrc::lacks_credential},
      {"empty token", [](json& r) { r["token"] = ""; }, ConsumerErrc::lacks_credential},
      {"numeric token", [](json& r) { r["token"] = 7; }, ConsumerErrc::lacks_credential},
      {"no token", [](json& r) { r.erase("token"); }, ConsumerErrc::lacks_credential},
      {"not an object", [](json& r) { r = json::array({r}); }, ConsumerErrc::lacks_credential},
      {"extra member", [](json& r) { r["note"] = "x"; }, ConsumerErrc::malformed_issuance},
      {"missing member", [](json& r) { r.erase("role"); }, ConsumerErrc::malformed_issuance},
      {"issued_at_ms as float", [](json& r) { r["issued_at_ms"] = 1.0; }, ConsumerErrc::malformed_issuance},
      {"methods not an array", [](json& r) { r["methods"] = "infer"; }, ConsumerErrc::malformed_issuance},
      {"null consumer id", [](json& r) { r["consumer_id"] = nullptr; }, ConsumerErrc::malformed_issuance},
      {"work context with extra member", [](json& r) { r["work_context"]["x"] = 1; },
       ConsumerErrc::malformed_issuance},
      {"work context as array", [](json& r) { r["work_context"] = {"https://api.example.com", "acct-1"}; },
       std::nullopt},
      {"work context not canonical", [](json& r) { r["work_context"]["api_base"] = "http://api.example.com"; },
       ConsumerErrc::work_context},
      {"other work context", [](json& r) { r["work_context"]["account_id"] = "acct-2"; },
       ConsumerErrc::scope_mismatch},
      {"other role", [](json& r) { r["role"] = "agent"; }, ConsumerErrc::scope_mismatch},
      {"other parent", [](json& r) { r["parent_agent_id"] = "agent-2"; }, ConsumerErrc::scope_mismatch},
      {"other resource", [](json& r) { r["resource_key"] = "context-private:work-43"; },
       ConsumerErrc::scope_mismatch},
      {"blank-edged consumer id", [](json& r) { r["consumer_id"] = "consumer-1 "; }, ConsumerErrc::scope_mismatch},
      {"consumer id of 257 bytes", [](json& r) { r["consumer_id"] = std::string(257, 'c'); },
       ConsumerErrc::scope_mismatch},
      {"consumer id of 256 bytes", [](json& r) { r["consumer_id"] = std::string(256, 'c'); }, std::nullopt},
      {"empty methods", [](json& r) { r["methods"] = json::array(); }, ConsumerErrc::scope_mismatch},
      {"infer twice", [](json& r) { r["methods"] = {"infer", "infer"}; }, ConsumerErrc::scope_mismatch},
      {"ungrantable method", [](json& r) { r["methods"] = {"infer", "memory.query"}; },
       ConsumerErrc::scope_mismatch},
      {"cancel alone", [](json& r) { r["methods"] = {"infer.cancel"}; }, ConsumerErrc::scope_mismatch},
      {"deadline with classify", [](json& r) { r["methods"] = {"classify", "infer.deadline"}; },
       ConsumerErrc::scope_mismatch},
      {"cancel with infer_stream", [](json& r) { r["methods"] = {"infer.cancel", "infer_stream"}; }, std::nullopt},
      {"all six", [](json& r) {
         r["methods"] = {"infer", "classify", "infer_stream", "models.route", "infer.cancel", "infer.deadline"};
       }, std::nullopt},
      {"window of 900000 ms", window(900000), std::nullopt},
      {"window of 900001 ms", window(900001), ConsumerErrc::scope_mismatch},
      {"issued at 0", [](json& r) { r["issued_at_ms"] = 0; }, ConsumerErrc::scope_mismatch},
      {"empty window", [](json& r) { r["expires_at_ms"] = r["issued_at_ms"]; }, ConsumerErrc::scope_mismatch},
      {"not yet valid", [](json& r) {
         r["issued_at_ms"] = now_ms() + 60000;
         r["expires_at_ms"] = now_ms() + 120000;
       }, ConsumerErrc::expired},
      {"already expired", [](json& r) {
         r["issued_at_ms"] = now_ms() - 120000;
         r["expires_at_ms"] = now_ms() - 60000;
       }, ConsumerErrc::expired},
  };
  for (const auto& c : cases) {
    json receipt = issuance();
    c.change(receipt);
    expect_outcome(c, create(receipt));
  }
}

TEST(ScopedConsumerCreate, ValidatesTheExpectedWorkContextFirstAndPassesItsTextOn) {
  json receipt = issuance();
  receipt.erase("token");  // would fail next
  auto consumer = create(receipt, WorkContext{"https://api.example.com/", "acct-1", std::nullopt});
  ASSERT_FALSE(consumer.has_value());
  EXPECT_EQ(consumer.error().message, "credential context requires a canonical authority and account");

  json other = issuance();
  other["work_context"]["organization_id"] = "bad org";
  EXPECT_EQ(create(other).error().message, "credential context requires a canonical organization id");
  EXPECT_EQ(create(json::object()).error().message, "consumer issuance receipt lacks a bounded credential");
}

TEST(ScopedConsumer, AuthParamsAndContextComeFromTheReceipt) {
  json receipt = issuance();
  receipt["work_context"]["organization_id"] = nullptr;
  auto consumer = create(receipt).value();
  EXPECT_EQ(consumer.auth_params(), (json{{"consumer_id", "consumer-1"}, {"token", "bounded-secret"}}));
  EXPECT_EQ(consumer.context().dump(), R"({"account_id":"acct-1","api_base":"https://api.example.com"})");
}

TEST(ScopedConsumer, ValidateAuthAcceptsOnlyTheGrantAsIssued) {
  const json receipt = issuance();
  auto consumer = create(receipt).value();
  const ReceiptCase cases[] = {
      {"as issued", [](json&) {}, std::nullopt},
      {"methods reordered", [](json& a) { a["methods"] = {"infer_stream", "infer"}; }, std::nullopt},
      {"methods duplicated", [](json& a) { a["methods"] = {"infer", "infer_stream", "infer"}; },
       ConsumerErrc::auth_changed},
      {"method added", [](json& a) { a["methods"].push_back("classify"); }, ConsumerErrc::auth_changed},
      {"other consumer", [](json& a) { a["consumer_id"] = "consumer-2"; }, ConsumerErrc::auth_changed},
      {"other window", [](json& a) { a["expires_at_ms"] = a["expires_at_ms"].get<std::uint64_t>() + 1; },
       ConsumerErrc::auth_changed},
      {"other work context", [](json& a) { a["work_context"]["organization_id"] = "org"; },
       ConsumerErrc::auth_changed},
      {"ok false", [](json& a) { a["ok"] = false; }, ConsumerErrc::auth_not_acknowledged},
      {"ok as 1", [](json& a) { a["ok"] = 1; }, ConsumerErrc::auth_not_acknowledged},
      {"no auth_enabled", [](json& a) { a.erase("auth_enabled"); }, ConsumerErrc::auth_not_acknowledged},
      {"not an object", [](json& a) { a = "ok"; }, ConsumerErrc::auth_malformed_receipt},
      {"extra member", [](json& a) { a["session"] = 1; }, ConsumerErrc::auth_malformed_receipt},
      {"missing member", [](json& a) { a.erase("methods"); }, ConsumerErrc::auth_malformed_receipt},
  };
  for (const auto& c : cases) {
    json ack = acknowledgement(receipt);
    c.change(ack);
    expect_outcome(c, consumer.validate_auth(ack));
  }
}

TEST(ScopedConsumer, AdmitsGrantedMethodsWithinTheWindowOnly) {
  json receipt = issuance();
  receipt["methods"] = {"infer", "infer_stream"};
  auto consumer = create(receipt).value();
  EXPECT_TRUE(consumer.admit("infer").has_value());
  EXPECT_EQ(consumer.admit("classify").error().message, "classify is outside this consumer's issued inference scope");
  EXPECT_EQ(consumer.admit("Infer").error().kind, ConsumerErrc::outside_scope);
  EXPECT_EQ(consumer.admit("memory.query").error().message,
            "memory.query is outside this consumer's issued inference scope");

  // The window is [issued_at_ms, expires_at_ms): its last millisecond is open, the next is not.
  const auto at = [](std::uint64_t ms) { return system_clock::time_point(milliseconds(ms)); };
  const auto issued = receipt["issued_at_ms"].get<std::uint64_t>();
  const auto expires = receipt["expires_at_ms"].get<std::uint64_t>();
  EXPECT_TRUE(consumer.check_expiry(at(issued)).has_value());
  EXPECT_TRUE(consumer.check_expiry(at(expires - 1)).has_value());
  EXPECT_EQ(consumer.check_expiry(at(expires)).error().message,
            "consumer expired or clock changed; request a new original-context grant");
  EXPECT_EQ(consumer.check_expiry(at(issued - 1)).error().kind, ConsumerErrc::expired);
  EXPECT_EQ(consumer.check_expiry(system_clock::time_point(-milliseconds(1))).error().message,
            "system clock precedes the epoch");
}

TEST(ScopedConsumer, EveryCheckFailsOnceTheReceiptHasExpired) {
  json receipt = issuance();
  receipt["expires_at_ms"] = now_ms() + 50;
  auto consumer = create(receipt).value();
  std::this_thread::sleep_for(milliseconds(80));
  EXPECT_EQ(consumer.admit("infer").error().kind, ConsumerErrc::expired);
  EXPECT_EQ(consumer.validate_auth(acknowledgement(receipt)).error().kind, ConsumerErrc::expired);
}
