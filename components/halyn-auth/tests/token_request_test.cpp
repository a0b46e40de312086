// The shared token-request helpers; the POST against the scripted HTTP(S)
// test server.
#include "halyn/auth/token_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halyn/core/clock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/auth/state_coordinator.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "credential_test_support.hpp"
#include "state_test_support.hpp"

namespace token_request_test {

namespace tr = halyn_auth::token_request;
using halyn_core::json::Json;
using halyn_testing::FakeHttp;
using namespace std::chrono_literals;

constexpr auto kGenerous = 120s;

using credential_test_support::encode_base64url;

std::string token_with_payload(std::string_view payload) { return "h." + std::string(payload) + ".s"; }

tr::TokenResponse post_ok(std::string url, std::string body = "a=b", std::chrono::milliseconds limit = kGenerous) {
  auto answer = halyn_core::block_on(tr::post_token_form_with_timeout(std::move(url), std::move(body), limit,
                                                                      "refresh Ostrel token"));
  EXPECT_TRUE(answer) << answer.error().message;
  return answer ? *answer : tr::TokenResponse{};
}

std::string post_failure(std::string url, std::chrono::milliseconds limit = kGenerous) {
  auto answer =
      halyn_core::block_on(tr::post_token_form_with_timeout(std::move(url), "a=b", limit, "refresh Ostrel token"));
  EXPECT_FALSE(answer);
  return answer ? std::string() : answer.error().message;
}

TEST(TokenRequest, FormBodiesEncodeEveryByteOutsideTheUnreservedSet) {
  EXPECT_EQ(tr::form_body({{"grant_type", "refresh_token"}, {"refresh_token", " +/="}}),
            "grant_type=refresh_token&refresh_token=%20%2B%2F%3D");
  EXPECT_EQ(tr::form_body({}), "");
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"\xC3\xA9", "%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a&b=c%", "a%26b%3Dc%25"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(tr::urlencode(text), encoded) << text;
}

TEST(TokenRequest, RecognisesARefusedRefreshToken) {
  struct Case {
    std::uint16_t status;
    const char* body;
    bool rejected;
  };
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_token"})", true},
      {400, R"({"error":"invalid_grant"})", true},
      {401, R"({"error":"other"})", false},
      {401, R"({"error":""})", false},
      {403, "not json", true},
      {500, "", false},
      {401, R"({"error":{}})", true},
      {400, R"(["invalid_grant"])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tr::refresh_token_was_rejected(c.status, c.body), c.rejected) << c.status << " " << c.body;
  }
}

TEST(TokenRequest, ReadsClaimsOnlyFromAStrictBoundedPayload) {
  // A JSON object padded to the given payload length in base64url.
  auto payload_of_length = [](std::size_t length) {
    const std::size_t bytes = length / 4 * 3;
    std::string json = "{\"sub\":\"u\",\"pad\":\"";
    json += std::string(bytes - json.size() - 2, 'x');
    json += "\"}";
    return encode_base64url(json);
  };
  ASSERT_EQ(payload_of_length(65'536).size(), 65'536u);

  const std::string claims = encode_base64url(R"({"sub":"u1","active_org":"o1"})");
  struct Case {
    const char* what;
    std::string token;
    bool has_claims;
  };
  const std::vector<Case> cases = {
      {"no dot", claims, false},
      {"the payload", token_with_payload(claims), true},
      {"payload as the last segment", "h." + claims, true},
      {"payload ending in =", token_with_payload(encode_base64url("{\"a\":1}") + "="), false},
      {"non-zero trailing bits", token_with_payload("eyJhIjoxfR"), false},
      {"not JSON", token_with_payload(encode_base64url("nope")), false},
      {"65,536 bytes", token_with_payload(payload_of_length(65'536)), true},
      {"65,537 bytes", token_with_payload(payload_of_length(65'536) + "A"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(tr::token_claims(c.token).has_value(), c.has_claims) << c.what;
  EXPECT_EQ((*tr::token_claims(token_with_payload(claims)))["sub"], "u1");
}

TEST(TokenRequest, TheOrgHintIsAStringActiveOrgClaim) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"active_org":"org_1"})", "org_1"},
      {R"({"active_org":7})", std::nullopt},
      {R"({"sub":"u"})", std::nullopt},
      {R"(["active_org"])", std::nullopt},
  };
  for (const auto& [claims, hint] : cases) {
    EXPECT_EQ(tr::token_org_hint(token_with_payload(encode_base64url(claims))), hint) << claims;
  }
}

TEST(TokenRequest, ARefreshTokenGoesOnlyOverHttpsOrToThisMachine) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://api.example.com/connect/token", true},
      {"http://127.0.0.1:9/connect/token", true},
      {"http://localhost:9/connect/token", true},
      {"http://token.invalid/connect/token", false},
      {"http://[::1]:9/connect/token", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(bool(tr::check_refresh_token_destination(url, "refresh Ostrel token")), allowed) << url;
  }
  EXPECT_EQ(tr::check_refresh_token_destination("http://token.invalid/connect/token", "refresh Ostrel token")
                .error()
                .message,
            "refresh Ostrel token: refusing to send a refresh token over unencrypted http to non-loopback URL "
            "http://token.invalid/connect/token; use https");
}

TEST(TokenRequest, RedactsEveryOccurrenceOfEachSecret) {
  EXPECT_EQ(tr::redact_tokens("rt1 and rt1, at1", {"rt1", "at1"}), "[REDACTED] and [REDACTED], [REDACTED]");
  EXPECT_EQ(tr::redact_tokens("nothing here", {"", "zz"}), "nothing here");
  // A secret that the redaction mark itself contains is not replaced again.
  EXPECT_EQ(tr::redact_tokens("R R", {"R"}), "[REDACTED] [REDACTED]");
}

TEST(TokenRequest, PostsTheFormAndDecodesTheAnswerByItsCharset) {
  auto& server = FakeHttp::fresh();
  server.script({{"POST /connect/token",
                  {{"status", 400},
                   {"headers", Json::array({Json::array({"Content-Type", "text/plain; charset=iso-8859-1"})})},
                   {"body_base64", "Y2Fm6Q=="}}}});
  auto answer = post_ok(server.http_url() + "/connect/token", "grant_type=refresh_token");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, "caf\xC3\xA9");
  Json seen = server.requests(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["body"], "grant_type=refresh_token");
  bool form = false;
  for (const auto& header : seen[0]["headers"]) {
    form = form || (header[0] == "content-type" && header[1] == "application/x-www-form-urlencoded");
  }
  EXPECT_TRUE(form) << seen[0]["headers"].dump();
}

TEST(TokenRequest, ARedirectIsAnAnswerNotFollowed) {
  auto& server = FakeHttp::fresh();
  server.script({{"POST /connect/token", {{"status", 307}, {"redirect", "/elsewhere"}}},
                 {"POST /elsewhere", {{"json", {{"access_token", "t"}}}}}});
  EXPECT_EQ(post_ok(server.http_url() + "/connect/token").status, 307);
  EXPECT_EQ(server.requests(1).size(), 1u);
}

TEST(TokenRequest, AnAnswerPastItsCapFailsAsAReadNamingTheCap) {
  constexpr std::uint64_t kCap = std::uint64_t{4} << 20;
  struct Case {
    const char* name;
    Json generate;
  };
  const std::vector<Case> cases = {
      {"with a Content-Length", {{"size", kCap + 1}}},
      {"chunked", {{"size", kCap + 1}, {"chunked", true}}},
  };
  for (const auto& c : cases) {
    auto& server = FakeHttp::fresh();
    server.script({{"POST /connect/token", {{"generate", c.generate}}}});
    EXPECT_EQ(post_failure(server.http_url() + "/connect/token"),
              "read Ostrel token response: response body from " + server.http_url() +
                  "/connect/token is over the cap of 4194304 bytes")
        << c.name;
  }
  // An answer of the cap itself is read.
  auto& server = FakeHttp::fresh();
  server.script({{"POST /connect/token", {{"generate", {{"size", kCap}, {"chunked", true}}}}}});
  EXPECT_EQ(post_ok(server.http_url() + "/connect/token").status, 200);
}

TEST(TokenRequest, ASilentServerTimesOutWithTheLabelAndTheLimit) {
  auto& server = FakeHttp::fresh();
  server.script({{"POST /connect/token", {{"hang", true}}}});
  EXPECT_EQ(post_failure(server.http_url() + "/connect/token", 200ms), "refresh Ostrel token timed out after 200ms");
}

TEST(TokenRequest, AnUntrustedCertificateIsRefusedBeforeTheHandlerSeesAnything) {
  auto& server = FakeHttp::fresh();
  server.script({{"POST /connect/token", {{"json", {{"access_token", "t"}}}}}});
  const std::string failure = post_failure(server.https_url() + "/connect/token");
  EXPECT_TRUE(failure.starts_with("refresh Ostrel token: TLS failure with ")) << failure;
  EXPECT_NE(failure.find("certificate"), std::string::npos) << failure;
  EXPECT_EQ(server.requests(0, 0ms).size(), 0u);
}

TEST(TokenRequest, EpochSecondsIsTheTimeOfDay) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::uint64_t now = halyn_core::unix_seconds();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(before) + 60);
}

TEST(TokenRequest, TheApiBaseComesFromTheCallerTheEnvironmentTheAccountOrTheDefault) {
  state_test_support::StateRoot root;
  state_test_support::MemorySecrets secrets;
  halyn_auth::state::SecretAuthStateStore store(secrets, halyn_core::default_file_system());
  auto with_account = [&store](std::string base) {
    halyn_auth::state::ActiveCredentials active;
    active.account_id = "acct";
    active.access_token = halyn_core::SecretText("at");
    active.api_base = std::move(base);
    halyn_auth::state::AuthStateV2 document;
    document.revision = 1;
    document.generation = 1;
    document.active = active;
    document.accounts = {active};
    ASSERT_TRUE(halyn_auth::state::StateCoordinator(store).publish_state(document));
  };
  struct Case {
    const char* what;
    std::optional<std::string_view> explicit_base;
    std::optional<std::string> variable;
    std::optional<std::string> account_base;
    std::string base;
  };
  const std::vector<Case> cases = {
      {"explicit, slashes removed", "https://x//", "https://env", "https://acct", "https://x"},
      {"explicit empty stays empty", "", "https://env", std::nullopt, ""},
      {"the variable, untrimmed", std::nullopt, " https://y/", "https://acct", " https://y"},
      {"a variable of spaces is ignored", std::nullopt, "   ", "https://acct/", "https://acct"},
      {"the active account's", std::nullopt, std::nullopt, "https://acct/", "https://acct"},
      {"the default", std::nullopt, std::nullopt, std::nullopt, "https://api.ostrel.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    halyn_testing::ScopedEnv variable("OSTREL_API_BASE", c.variable);
    secrets.items.clear();
    if (c.account_base) with_account(*c.account_base);
    EXPECT_EQ(tr::api_base(c.explicit_base, store), c.base);
  }
}

}  // namespace token_request_test
