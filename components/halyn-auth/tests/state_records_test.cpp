// The signed-in state document: its JSON form written back, what makes it
// unreadable, and the rules `validate` enforces in their order.
#include <gtest/gtest.h>

#include <string>

#include "halyn/auth/state.hpp"
#include "halyn/core/json_codec.hpp"

namespace state_records_test {

namespace json = halyn_core::json;
using namespace halyn_auth::state;

// What comes of a stored text: the error of reading or validating it, or
// "valid".
std::string verdict(const std::string& text) {
  auto state = parse_state(text);
  if (!state) return state.error().message;
  if (auto valid = state->validate(); !valid) return valid.error().message;
  return "valid";
}

// The text written back, or the reading error.
std::string written_back(const std::string& text) {
  auto state = parse_state(text);
  if (!state) return state.error().message;
  auto serialized = serialize_state(*state);
  return serialized ? serialized->reveal() : serialized.error().message;
}

const std::string kHead = R"("schema":2,"revision":3,"generation":1)";
const std::string kAccount =
    R"({"account_id":"acct-1","access_token":"at-1","refresh_token":"rt-1","api_base":"https://api.example.com"})";
const std::string kContext = R"({"api_base":"https://api.example.com","account_id":"acct-1","organization_id":"org-1"})";

std::string document(const std::string& members) { return "{" + kHead + "," + members + "}"; }

TEST(AuthStateRecords, WrittenCompactInTableOrderWithItsOmissions) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {R"({"schema":2,"revision":0,"generation":0})",
       R"({"schema":2,"revision":0,"generation":0,"accounts":[],"tombstone":false})"},
      // Positional form, trailing defaults left off.
      {R"([2,5,1])", R"({"schema":2,"revision":5,"generation":1,"accounts":[],"tombstone":false})"},
      // A completion without account or session writes both as null.
      {document(R"("completion":{"attempt_id":"a1","generation":1})"),
       "{" + kHead + R"(,"accounts":[],"completion":{"attempt_id":"a1","generation":1,"account_id":null,)"
                     R"("session":null},"tombstone":false})"},
      // An account without email, name or refresh token is written without them.
      {document(R"("accounts":[{"account_id":"acct-1","access_token":"at-1","api_base":"https://b"}])"),
       "{" + kHead + R"(,"accounts":[{"account_id":"acct-1","access_token":"at-1","expires_at":0,)"
                     R"("api_base":"https://b"}],"tombstone":false})"},
      // The failure record is one flat object; members it does not know are dropped.
      {document(R"("attempt_failure":{"attempt_id":"a1","generation":1,"error_code":"denied",)"
                R"("message":"no","retryable":false,"extra":1})"),
       "{" + kHead + R"(,"accounts":[],"attempt_failure":{"attempt_id":"a1","generation":1,"error_code":"denied",)"
                     R"("message":"no","retryable":false},"tombstone":false})"},
      {document(R"("contexts":[{"context":)" + kContext + R"(,"access_token":"ct-1","expires_at":9}],"tombstone":true)"),
       "{" + kHead + R"(,"accounts":[],"contexts":[{"context":)" + kContext +
           R"(,"access_token":"ct-1","expires_at":9}],"tombstone":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(written_back(c.text), c.written) << c.text;
}

TEST(AuthStateRecords, UnreadableDocumentsFailWithTheirReason) {
  struct Case {
    std::string text;
    std::string starts_with;
  };
  const std::string prefix = "invalid Ostrel auth state: parse V2 record: ";
  const Case cases[] = {
      {R"({"schema":300,"revision":0,"generation":0})",
       prefix + "invalid value: integer `300`, expected u8 in member `schema`"},
      {R"({"schema":2,"revision":0})", prefix + "missing field `generation`"},
      {R"({"schema":2,"revision":0,"generation":0,"revision":1})", prefix + "duplicate field `revision`"},
      {R"({"schema":2,"revision":0,"generation":0,"tombstone":null})",
       prefix + "invalid type: null, expected a boolean in member `tombstone`"},
      {document(R"("attempt_failure":{"attempt_id":"a1","generation":1,"error_code":"e","message":"m"})"),
       prefix + "missing field `retryable` in member `attempt_failure`"},
      {document(R"("attempt_failure":["a1",1,"e","m",true])"),
       prefix + "invalid type: sequence, expected struct StoredAttemptFailure in member `attempt_failure`"},
      {document(R"("contexts":[{"context":{"api_base":"https://a","account_id":"x","extra":1},)"
                R"("access_token":"t","expires_at":1}])"),
       prefix + "unknown field `extra`"},
  };
  for (const Case& c : cases) {
    const std::string got = verdict(c.text);
    EXPECT_EQ(got.substr(0, c.starts_with.size()), c.starts_with) << got;
  }
}

// A token stored in the wrong member must not reach the error text.
TEST(AuthStateRecords, AReadingFaultNeverQuotesAToken) {
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0.sig";
  const std::string text =
      document(R"("accounts":[{"account_id":"acct-1","access_token":"at","expires_at":")" + token +
               R"(","api_base":"https://b"}])");
  const std::string got = verdict(text);
  EXPECT_EQ(got.find(token), std::string::npos) << got;
  EXPECT_NE(got.find("expected u64 in member `accounts.expires_at`"), std::string::npos) << got;
}

TEST(AuthStateRecords, ValidateReportsTheFirstBrokenRule) {
  struct Case {
    std::string members;
    std::string verdict;
  };
  const std::string p = "invalid Ostrel auth state: ";
  const std::string lease = R"("login_lease":{"attempt_id":"a1","generation":1,)";
  const std::string context_credential = R"({"context":)" + kContext + R"(,"access_token":"ct-1","expires_at":9})";
  const Case cases[] = {
      {R"("accounts":[])", "valid"},
      {R"("active":{"account_id":"acct-1","access_token":" ","api_base":"https://api.example.com"},"accounts":[)" +
           kAccount + "]",
       "valid"},
      {R"("active":{"account_id":" ","access_token":"at-1","api_base":"https://api.example.com"},"accounts":[)" +
           kAccount + "]",
       p + "active credentials are incomplete"},
      {R"("active":{"account_id":"acct-1","access_token":"at-1","api_base":" "},"accounts":[)" + kAccount + "]",
       p + "active credentials are incomplete"},
      {R"("active":{"account_id":"acct-1","access_token":"other","api_base":"https://x"},"accounts":[)" + kAccount +
           "]",
       "valid"},
      {R"("active":{"account_id":"acct-2","access_token":"at-2","api_base":"https://x"},"accounts":[)" + kAccount +
           "]",
       p + "active account is absent from accounts"},
      {R"("accounts":[)" + kAccount + R"(],"contexts":[)" + context_credential + "]", "valid"},
      {R"("accounts":[{"account_id":"acct-1","access_token":"at-1","api_base":"https://api.example.com//"}],)"
       R"("contexts":[)" + context_credential + "]",
       "valid"},
      {R"("accounts":[)" + kAccount + R"(],"contexts":[)" + context_credential + "," + context_credential + "]",
       p + "invalid or orphaned context credential"},
      {R"("accounts":[)" + kAccount + R"(],"contexts":[{"context":)" + kContext +
           R"(,"access_token":"","expires_at":9}])",
       p + "invalid or orphaned context credential"},
      {R"("contexts":[)" + context_credential + "]", p + "invalid or orphaned context credential"},
      {R"("contexts":[{"context":{"api_base":"ftp://x","account_id":"acct-1"},"access_token":"t","expires_at":1}])",
       p + "credential context requires a canonical authority and account"},
      {lease + R"("revision":3})", "valid"},
      {lease + R"("revision":4})", p + "login lease does not match the authoritative revision/generation"},
      {R"("login_lease":{"attempt_id":"a1","generation":2,"revision":0})",
       p + "login lease does not match the authoritative revision/generation"},
      {R"("login_lease":{"attempt_id":" ","generation":1,"revision":0})",
       p + "login lease does not match the authoritative revision/generation"},
      {lease + R"("revision":0,"worker_id":"w1"})", p + "login lease has an incomplete worker claim"},
      {lease + R"("revision":0,"worker_owner_id":"o1","worker_id":"w1","worker_expires_at_unix_ms":5})", "valid"},
      {R"("attempt_failure":{"attempt_id":"a1","generation":0,"error_code":"e","message":"m","retryable":true})",
       p + "attempt failure does not match the authoritative generation"},
      {R"("attempt_failure":{"attempt_id":"a1","generation":1,"error_code":"e","message":"m","retryable":true})",
       "valid"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(document(c.members)), c.verdict) << c.members;
  EXPECT_EQ(verdict(R"({"schema":1,"revision":0,"generation":0})"), p + "unsupported schema 1");
}

}  // namespace state_records_test
