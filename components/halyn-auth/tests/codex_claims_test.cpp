// The coding-agent credential's pure parts: the claims of its access token,
// the grant of a token answer, revocation codes, the identity of a renewed
// credential and its stored JSON form.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codex_test_support.hpp"
#include "halyn/auth/codex.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"

namespace codex_claims_test {

namespace codex = halyn_auth::codex;
namespace json = halyn_core::json;
using codex_test_support::account_claims;
using codex_test_support::account_token;
using codex_test_support::token_of;
using credential_test_support::encode_base64url;
using halyn_core::SecretText;
using json::Json;

const std::string kProfile(codex::kProfileClaimNamespace);
const std::string kAuth(codex::kAuthClaimNamespace);

TEST(CodexClaims, TheClientIdentifierIsThePrefixThenTheFixedTail) {
  EXPECT_EQ(codex::client_id(), std::string(codex::kClientIdPrefix) + "Qv4tRw8NpLs2YkHd6JmXc3Bz");
  EXPECT_EQ(codex::kClientIdPrefix.size(), 4u);
}

TEST(CodexClaims, OnlyThreePiecesWithADecodablePayloadHaveClaims) {
  const std::string payload = encode_base64url(R"({"a":1})");
  struct Case {
    std::string token;
    std::optional<std::string> claims;  // as compact JSON
  };
  const std::vector<Case> cases = {
      {"h." + payload + ".s", R"({"a":1})"},
      {"h." + payload + "==.s", R"({"a":1})"},  // trailing "=" removed first
      {"." + payload + ".", R"({"a":1})"},
      {"h." + encode_base64url("[1,2]") + ".s", "[1,2]"},
      {"h." + payload, std::nullopt},
      {"h." + payload + ".s.x", std::nullopt},
      {payload, std::nullopt},
      {"h." + payload + "=x.s", std::nullopt},          // "=" inside
      {"h.e30+.s", std::nullopt},                       // not the URL-safe alphabet
      {"h." + encode_base64url("{not json") + ".s", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto claims = codex::jwt_claims(c.token);
    EXPECT_EQ(claims ? std::optional<std::string>(claims->dump()) : std::nullopt, c.claims) << c.token;
  }
}

TEST(CodexClaims, EmailAndAccountComeFromTheirNamespaces) {
  struct Case {
    const char* name;
    Json claims;
    std::optional<std::string> email;
    std::optional<std::string> account;
  };
  const std::vector<Case> cases = {
      {"both namespaces", account_claims("acct-1", "a@example.com"), "a@example.com", "acct-1"},
      {"top-level e-mail", {{kAuth, {{"chatgpt_account_id", "acct-1"}}}, {"email", "top@example.com"}},
       "top@example.com", "acct-1"},
      {"namespace wins over top level", {{kProfile, {{"email", "ns@example.com"}}}, {"email", "top@example.com"}},
       "ns@example.com", std::nullopt},
      {"empty in the namespace gives none", {{kProfile, {{"email", ""}}}, {"email", "top@example.com"}}, std::nullopt,
       std::nullopt},
      {"non-string in the namespace falls through", {{kProfile, {{"email", 5}}}, {"email", "top@example.com"}},
       "top@example.com", std::nullopt},
      {"namespace not an object", {{kProfile, "x"}, {"email", "top@example.com"}}, "top@example.com", std::nullopt},
      {"empty top level", {{"email", ""}}, std::nullopt, std::nullopt},
      {"empty account id", {{kAuth, {{"chatgpt_account_id", ""}}}}, std::nullopt, std::nullopt},
      {"numeric account id", {{kAuth, {{"chatgpt_account_id", 7}}}}, std::nullopt, std::nullopt},
      {"account id at the top level only", {{"chatgpt_account_id", "acct-1"}}, std::nullopt, std::nullopt},
      {"claims not an object", Json::array({"email"}), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string token = token_of(c.claims);
    EXPECT_EQ(codex::codex_email_from_access_token(token), c.email) << c.name;
    EXPECT_EQ(codex::codex_account_id_from_access_token(token), c.account) << c.name;
  }
  EXPECT_EQ(codex::codex_email_from_access_token("a.b"), std::nullopt);
  EXPECT_EQ(codex::codex_account_id_from_access_token("a.b.c.d"), std::nullopt);
}

TEST(CodexClaims, AGrantNeedsBothTokensAndAWholeExpiry) {
  const std::string missing = "OpenAI Codex token refresh response missing fields";
  struct Case {
    std::string body;
    bool parsed;
  };
  const std::vector<Case> cases = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", true},
      {R"({"access_token":"a","refresh_token":"r","expires_in":0,"id_token":"i"})", true},
      {R"({"refresh_token":"r","expires_in":3600})", false},
      {R"({"access_token":"a","expires_in":3600})", false},
      {R"({"access_token":"a","refresh_token":"r"})", false},
      {R"({"access_token":"","refresh_token":"r","expires_in":3600})", false},
      {R"({"access_token":"a","refresh_token":"","expires_in":3600})", false},
      {R"({"access_token":1,"refresh_token":"r","expires_in":3600})", false},
      {R"({"access_token":"a","refresh_token":null,"expires_in":3600})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600.5})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":-1})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})", false},
      {"not json", false},
      {"[]", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto tokens = codex::parse_codex_tokens(c.body, "token refresh");
    EXPECT_EQ(tokens.has_value(), c.parsed) << c.body;
    if (!tokens) {
      EXPECT_EQ(tokens.error().message, missing) << c.body;
    }
  }
  auto tokens = codex::parse_codex_tokens(R"({"access_token":"a","refresh_token":"r","expires_in":60})", "x");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*tokens, (codex::CodexTokens{SecretText("a"), SecretText("r"), 60}));
  EXPECT_EQ(codex::parse_codex_tokens("{}", "sign-in").error().message, "OpenAI Codex sign-in response missing fields");
}

TEST(CodexClaims, RevocationIsReadFromTheErrorTextOrItsCode) {
  struct Case {
    const char* body;
    bool revoked;
  };
  const std::vector<Case> cases = {
      {R"({"error":"invalid_grant"})", true},
      {R"({"error":"refresh_token_reused"})", true},
      {R"({"error":"refresh_token_expired"})", true},
      {R"({"error":"refresh_token_invalidated"})", true},
      {R"({"error":{"code":"invalid_grant","message":"x"}})", true},
      {R"({"error":{"code":"refresh_token_reused"}})", true},
      {R"({"error":"invalid_request"})", false},
      {R"({"error":"Invalid_Grant"})", false},
      {R"({"error":{"message":"invalid_grant"}})", false},
      {R"({"error":{"code":5}})", false},
      {R"({"code":"invalid_grant"})", false},
      {R"(["invalid_grant"])", false},
      {"invalid_grant", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(codex::refresh_error_is_revocation(c.body), c.revoked) << c.body;
}

TEST(CodexClaims, ARenewedCredentialTakesItsIdentityFromTheTokenElseTheFallback) {
  const codex::CodexIdentity current{"acct-current", "current@example.com"};
  struct Case {
    const char* name;
    std::string access_token;
    std::optional<codex::CodexIdentity> fallback;
    std::optional<std::string> account;  // none: the sign-in failure
    std::optional<std::string> email;
  };
  const std::vector<Case> cases = {
      {"token names the account", account_token("acct-new", "new@example.com"), current, "acct-new",
       "new@example.com"},
      {"token account without e-mail drops the current one", account_token("acct-new"), current, "acct-new",
       std::nullopt},
      {"empty account claim keeps the current identity", token_of({{kAuth, {{"chatgpt_account_id", ""}}}}), current,
       "acct-current", "current@example.com"},
      {"opaque token keeps the current identity", "opaque", current, "acct-current", "current@example.com"},
      {"first sign-in without the claim", token_of({{"email", "a@example.com"}}), std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const codex::CodexTokens tokens{SecretText(c.access_token), SecretText("rt-new"), 3600};
    auto credential = codex::codex_credential_from_tokens_with_identity(tokens, 1000, c.fallback);
    if (!c.account) {
      ASSERT_FALSE(credential) << c.name;
      EXPECT_EQ(credential.error().message, "OpenAI Codex sign-in returned no ChatGPT account id");
      continue;
    }
    ASSERT_TRUE(credential) << c.name << ": " << credential.error().message;
    EXPECT_EQ(credential->account_id, *c.account) << c.name;
    EXPECT_EQ(credential->email, c.email) << c.name;
    EXPECT_EQ(credential->access_token, c.access_token) << c.name;
    EXPECT_EQ(credential->refresh_token, "rt-new") << c.name;
    EXPECT_EQ(credential->expires_at, 4600u) << c.name;
    EXPECT_FALSE(credential->needs_sign_in) << c.name;
  }
  const codex::CodexTokens forever{SecretText("opaque"), SecretText("r"), UINT64_MAX};
  EXPECT_EQ(codex::codex_credential_from_tokens_with_identity(forever, 10, current)->expires_at, UINT64_MAX);
}

TEST(CodexClaims, TheStoredFormAlwaysHoldsEmailAndTheMark) {
  codex::CodexCredential credential{SecretText("at"), SecretText("rt"), 1700000000, "acct", std::nullopt, false};
  EXPECT_EQ(json::write(credential),
            R"({"access_token":"at","refresh_token":"rt","expires_at":1700000000,"account_id":"acct","email":null,)"
            R"("needs_sign_in":false})");
  credential.email = "a@example.com";
  credential.needs_sign_in = true;
  EXPECT_EQ(json::write(credential),
            R"({"access_token":"at","refresh_token":"rt","expires_at":1700000000,"account_id":"acct",)"
            R"("email":"a@example.com","needs_sign_in":true})");
}

TEST(CodexClaims, TheStoredFormReadsObjectsAndArrays) {
  const codex::CodexCredential plain{SecretText("at"), SecretText("rt"), 5, "acct", std::nullopt, false};
  codex::CodexCredential marked = plain;
  marked.email = "a@example.com";
  marked.needs_sign_in = true;
  struct Case {
    const char* text;
    std::optional<codex::CodexCredential> credential;
  };
  const std::vector<Case> cases = {
      {R"({"access_token":"at","refresh_token":"rt","expires_at":5,"account_id":"acct"})", plain},
      {R"({"access_token":"at","refresh_token":"rt","expires_at":5,"account_id":"acct","email":null,"x":[1]})", plain},
      {R"({"access_token":"at","refresh_token":"rt","expires_at":5,"account_id":"acct","email":"a@example.com",)"
       R"("needs_sign_in":true})",
       marked},
      {R"(["at","rt",5,"acct",null])", plain},
      {R"(["at","rt",5,"acct","a@example.com",true])", marked},
      {R"(["at","rt",5,"acct"])", std::nullopt},
      {R"({"access_token":"at","refresh_token":"rt","expires_at":5})", std::nullopt},
      {R"({"access_token":"at","access_token":"at","refresh_token":"rt","expires_at":5,"account_id":"acct"})",
       std::nullopt},
      {R"({"access_token":"at","refresh_token":"rt","expires_at":-5,"account_id":"acct"})", std::nullopt},
      {R"({"access_token":"at","refresh_token":"rt","expires_at":5,"account_id":"acct","needs_sign_in":null})",
       std::nullopt},
      {R"("at")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = json::read<codex::CodexCredential>(c.text, json::kSecretBearing);
    EXPECT_EQ(read ? std::optional<codex::CodexCredential>(*read) : std::nullopt, c.credential) << c.text;
  }
}

}  // namespace codex_claims_test
