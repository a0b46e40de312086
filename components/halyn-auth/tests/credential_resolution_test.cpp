// Maker credential resolution against the scripted HTTP test server and an
// in-memory secret store, with a hand-moved monotonic clock.
#include "halyn/auth/credential_resolution.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halyn/auth/state_coordinator.hpp"
#include "halyn/auth/token_request.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "credential_test_support.hpp"
#include "state_test_support.hpp"

namespace credential_resolution_test {

using namespace halyn_auth::credential_read;
namespace state = halyn_auth::state;
namespace tr = halyn_auth::token_request;
using halyn_core::SecretText;
using halyn_core::json::Json;
using halyn_testing::FakeHttp;
using halyn_testing::ScopedEnv;
using namespace std::chrono_literals;

using credential_test_support::token_with_claims;
using Secrets = credential_test_support::HookedSecrets;

class Resolution : public ::testing::Test {
 protected:
  Resolution() : server_(FakeHttp::fresh()) {
    invalidate_access_token_cache();
    detail::forget_proactive_refresh_failure();
    sources_.secrets = &secrets_;
    sources_.fs = &halyn_core::default_file_system();
    sources_.clock = &clock_;
  }
  ~Resolution() override {
    invalidate_access_token_cache();
    detail::forget_proactive_refresh_failure();
  }

  state::ActiveCredentials account(std::uint64_t expires_at, std::optional<std::string> refresh = "rt-1",
                                   std::string access = "at-1") const {
    state::ActiveCredentials out;
    out.account_id = "acct";
    out.access_token = SecretText(std::move(access));
    if (refresh) out.refresh_token = SecretText(*refresh);
    out.expires_at = expires_at;
    out.api_base = server_.http_url() + "/";
    return out;
  }

  void store(const state::ActiveCredentials& active) {
    state::AuthStateV2 document;
    document.revision = 1;
    document.generation = 1;
    document.active = active;
    document.accounts = {active};
    state::SecretAuthStateStore store(secrets_, halyn_core::default_file_system());
    auto published = state::StateCoordinator(store).publish_state(document);
    ASSERT_TRUE(published) << published.error().message;
  }

  std::optional<state::ActiveCredentials> stored() {
    state::SecretAuthStateStore store(secrets_.inner, halyn_core::default_file_system());
    auto document = state::StateCoordinator(store).read_v2();
    if (!document || !*document) return std::nullopt;
    return (*document)->active;
  }

  CredentialReadResult resolve(CredentialReadMode mode) {
    return halyn_core::block_on(resolve_credential_once(mode, sources_, 10s));
  }
  CredentialReadResult resolve_capturing(CredentialReadMode mode, std::string& lines) {
    ::testing::internal::CaptureStderr();
    CredentialReadResult result = resolve(mode);
    lines = ::testing::internal::GetCapturedStderr();
    return result;
  }

  std::size_t requests() const { return server_.requests(0, 0ms).size(); }
  void reply(Json spec) const { server_.script({{"POST /connect/token", std::move(spec)}}); }

  static Json grant(std::string access, std::optional<std::string> refresh = std::nullopt,
                    std::optional<std::uint64_t> expires_in = 3600) {
    Json body = {{"access_token", access}};
    if (refresh) body["refresh_token"] = *refresh;
    if (expires_in) body["expires_in"] = *expires_in;
    return {{"json", body}};
  }

  static Resolved resolved_token(const CredentialReadResult& result) {
    EXPECT_TRUE(result) << result.error().message;
    if (!result || !std::holds_alternative<Resolved>(*result)) {
      ADD_FAILURE() << "not resolved";
      return {};
    }
    return std::get<Resolved>(*result);
  }

  std::uint64_t now() const { return halyn_core::unix_seconds(); }

  state_test_support::StateRoot root_;
  ScopedEnv no_override_{kAccessTokenEnvVar, std::nullopt};
  ScopedEnv no_base_{"OSTREL_API_BASE", std::nullopt};
  FakeHttp& server_;
  Secrets secrets_;
  halyn_testing::ManualClock clock_;
  CredentialSources sources_;
};

TEST(CredentialResolutionConstants, AreTheDocumentedOnes) {
  EXPECT_EQ(kCacheLifetime, 30s);
  EXPECT_EQ(kExpiryMarginSeconds, 120u);
  EXPECT_EQ(kRenewalBackoff, 30s);
  EXPECT_EQ(kGrantTimeout, 30000ms);
}

TEST_F(Resolution, TheOverrideAnswersWithoutReadingAnything) {
  ScopedEnv override_token(kAccessTokenEnvVar, "env-token");
  ScopedEnv base("OSTREL_API_BASE", "https://env.example//");
  ResolvedOstrelCredential expected;
  expected.access_token = SecretText("env-token");
  expected.api_base = "https://env.example";
  struct Case {
    CredentialReadMode mode;
    CredentialReadResult result;
  };
  const std::vector<Case> cases = {
      {CredentialReadMode::refresh(), SignedOut{}},
      {CredentialReadMode::after_rejection(rejected_bearer_key("env-token")), OverrideRejected{}},
      {CredentialReadMode::after_rejection(rejected_bearer_key("other")), Resolved{expected}},
      {CredentialReadMode::cached(), Resolved{expected}},
      {CredentialReadMode::fresh(), Resolved{expected}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(resolve(cases[i].mode), cases[i].result) << i;
  EXPECT_EQ(secrets_.gets, 0);
  EXPECT_EQ(cached_credential(clock_), std::nullopt);
}

TEST_F(Resolution, ACachedReadIsServedFromTheCacheFor30Seconds) {
  store(account(now() + 3600));
  EXPECT_EQ(resolved_token(resolve(CredentialReadMode::cached())).credential.access_token, SecretText("at-1"));
  const int reads = secrets_.gets;
  EXPECT_EQ(resolved_token(resolve(CredentialReadMode::cached())).credential.access_token, SecretText("at-1"));
  EXPECT_EQ(secrets_.gets, reads);
  clock_.advance(29s);
  resolve(CredentialReadMode::cached());
  EXPECT_EQ(secrets_.gets, reads);
  clock_.advance(1s);
  resolve(CredentialReadMode::cached());
  EXPECT_GT(secrets_.gets, reads);
  // A cached entry within 120 s of its expiry is not served.
  ResolvedOstrelCredential soon;
  soon.access_token = SecretText("soon");
  soon.expires_at = now() + 100;
  store_resolved_credential(soon, clock_);
  EXPECT_EQ(cached_credential(clock_), std::nullopt);
  soon.expires_at = now() + 3600;
  store_resolved_credential(soon, clock_);
  EXPECT_EQ(cached_credential(clock_), soon);
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Resolution, StoredTokensThatNeedNoRenewalAreReturnedWithoutARequest) {
  struct Case {
    const char* what;
    state::ActiveCredentials active;
    CredentialReadMode mode;
    bool cached;
  };
  const std::vector<Case> cases = {
      {"no expiry given is never renewed", account(0), CredentialReadMode::cached(), true},
      {"no expiry, fresh read", account(0), CredentialReadMode::fresh(), true},
      {"another bearer was rejected: the stored one is newer", account(now() + 3600),
       CredentialReadMode::after_rejection(rejected_bearer_key("old-bearer")), true},
      {"expiring without a refresh token", account(now() + 60, std::nullopt), CredentialReadMode::cached(), false},
      {"expiring without a refresh token, fresh read", account(now() + 60, std::nullopt), CredentialReadMode::fresh(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    invalidate_access_token_cache();
    store(c.active);
    std::string lines;
    const Resolved got = resolved_token(resolve_capturing(c.mode, lines));
    EXPECT_EQ(got.credential, resolved_from_active(c.active));
    EXPECT_EQ(got.credential.api_base, server_.http_url());
    EXPECT_EQ(cached_credential(clock_).has_value(), c.cached);
    EXPECT_EQ(lines, "");
  }
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Resolution, AFailedProactiveRenewalReturnsTheStoredTokenAndBacksOff) {
  store(account(now() + 60));
  reply({{"status", 503}, {"body", "busy"}});
  std::string lines;
  EXPECT_EQ(resolved_token(resolve_capturing(CredentialReadMode::cached(), lines)).credential.access_token,
            SecretText("at-1"));
  EXPECT_EQ(lines,
            "halyn-auth: proactive Ostrel token refresh failed; using stored token (it may 401 — re-run `halyn auth "
            "login`) (refresh Ostrel token: HTTP 503 Service Unavailable: busy)\n");
  EXPECT_EQ(requests(), 1u);
  clock_.advance(29s);
  EXPECT_EQ(resolved_token(resolve(CredentialReadMode::cached())).credential.access_token, SecretText("at-1"));
  EXPECT_EQ(requests(), 1u);
  // A forced read renews at once.
  reply(grant("at-2", "rt-2"));
  EXPECT_EQ(resolved_token(resolve(CredentialReadMode::fresh())).credential.access_token, SecretText("at-2"));
  EXPECT_EQ(requests(), 2u);
}

TEST_F(Resolution, ARejectedBearerIsRenewedOrSaysWhyNot) {
  struct Case {
    const char* what;
    std::optional<std::string> refresh;
    Json reply;
    CredentialReadResult result;
    std::string line;
    std::size_t requests;
  };
  const std::uint64_t expiry = now() + 3600;
  const std::vector<Case> cases = {
      {"refresh token refused", "rt-1", Json{{"status", 400}, {"json", {{"error", "invalid_grant"}}}},
       SignInExpired{expiry},
       "halyn-auth: reactive Ostrel token refresh was rejected — re-run `halyn auth login` (refresh Ostrel token: "
       "HTTP 400 Bad Request: {\"error\":\"invalid_grant\"})\n",
       1},
      {"service unavailable", "rt-1", Json{{"status", 503}, {"body", "later"}}, RefreshDeferred{},
       "halyn-auth: reactive Ostrel token refresh is temporarily unavailable; retaining retry/backoff behavior "
       "(refresh Ostrel token: HTTP 503 Service Unavailable: later)\n",
       1},
      {"no refresh token stored", std::nullopt, Json{{"status", 500}}, SignInExpired{expiry},
       "halyn-auth: reactive Ostrel refresh: no refresh token stored — run `halyn auth login`\n", 0},
      {"the error body echoes the refresh token", "rt-1",
       Json{{"status", 400}, {"json", {{"error", "invalid_grant"}, {"got", "rt-1 and at-1"}}}}, SignInExpired{expiry},
       "halyn-auth: reactive Ostrel token refresh was rejected — re-run `halyn auth login` (refresh Ostrel token: "
       "HTTP 400 Bad Request: {\"error\":\"invalid_grant\",\"got\":\"[REDACTED] and [REDACTED]\"})\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.reset();
    detail::forget_proactive_refresh_failure();
    store(account(expiry, c.refresh));
    reply(c.reply);
    std::string lines;
    EXPECT_EQ(resolve_capturing(CredentialReadMode::after_rejection(rejected_bearer_key("at-1")), lines), c.result);
    EXPECT_EQ(lines, c.line);
    EXPECT_EQ(requests(), c.requests);
  }
}

TEST_F(Resolution, ASecondRejectionWithin30SecondsIsDeferredWithoutARequest) {
  store(account(now() + 3600));
  reply({{"status", 503}});
  const auto rejected = CredentialReadMode::after_rejection(rejected_bearer_key("at-1"));
  std::string lines;
  EXPECT_EQ(resolve_capturing(rejected, lines), CredentialReadResult(RefreshDeferred{}));
  clock_.advance(29s);
  EXPECT_EQ(resolve_capturing(rejected, lines), CredentialReadResult(RefreshDeferred{}));
  EXPECT_EQ(lines, "");
  EXPECT_EQ(requests(), 1u);
}

TEST_F(Resolution, AGrantIsCommittedWithWhatItLeftOut) {
  struct Case {
    const char* what;
    Json reply;
    std::string refresh_after;
    bool expiry_zero;
  };
  const std::vector<Case> cases = {
      {"rotated refresh token and a lifetime", grant("at-2", "rt-2", 600), "rt-2", false},
      {"no refresh token keeps the stored one", grant("at-2", std::nullopt, 600), "rt-1", false},
      {"no lifetime stores 0", grant("at-2", "rt-2", std::nullopt), "rt-2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    invalidate_access_token_cache();
    store(account(now() + 60));
    reply(c.reply);
    const Resolved got = resolved_token(resolve(CredentialReadMode::fresh()));
    EXPECT_EQ(got.credential.access_token, SecretText("at-2"));
    auto after = stored();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->access_token, SecretText("at-2"));
    ASSERT_TRUE(after->refresh_token);
    EXPECT_EQ(*after->refresh_token, SecretText(c.refresh_after));
    EXPECT_EQ(after->expires_at == 0, c.expiry_zero);
    EXPECT_EQ(got.credential.expires_at, after->expires_at);
    EXPECT_TRUE(cached_credential(clock_));
  }
}

TEST_F(Resolution, AStaleCommitReturnsWhatIsStoredNow) {
  store(account(now() + 60));
  reply(grant("at-2", "rt-2"));
  const state::ActiveCredentials other = account(now() + 3600, "rt-9", "at-9");
  // The first read sees the old tokens; by the commit another process has
  // stored its own.
  secrets_.before_get = [this, other](int n) {
    if (n != 2) return;
    state::AuthStateV2 document;
    document.revision = 2;
    document.generation = 1;
    document.active = other;
    document.accounts = {other};
    state::SecretAuthStateStore store(secrets_.inner, halyn_core::default_file_system());
    ASSERT_TRUE(state::StateCoordinator(store).publish_state(document));
  };
  EXPECT_EQ(resolved_token(resolve(CredentialReadMode::fresh())).credential.access_token, SecretText("at-9"));
  EXPECT_EQ(stored()->access_token, SecretText("at-9"));
}

TEST_F(Resolution, AnUnreadableGrantIsAReportedFailureThatStoresNothing) {
  store(account(now() + 60));
  reply({{"json", {{"token", "at-2"}}}});
  std::string lines;
  EXPECT_EQ(resolved_token(resolve_capturing(CredentialReadMode::fresh(), lines)).credential.access_token,
            SecretText("at-1"));
  EXPECT_NE(lines.find("(parse Ostrel token response: "), std::string::npos) << lines;
  EXPECT_EQ(stored()->access_token, SecretText("at-1"));
}

TEST_F(Resolution, TheFormNamesTheOrganizationExactlyWhenTheTokenClaimsOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {token_with_claims(R"({"sub":"acct","active_org":"org_7"})"),
       "grant_type=refresh_token&refresh_token=rt-1&organization_id=org_7"},
      {token_with_claims(R"({"sub":"acct","active_org":7})"), "grant_type=refresh_token&refresh_token=rt-1"},
      {"opaque", "grant_type=refresh_token&refresh_token=rt-1"},
  };
  for (const auto& [access, form] : cases) {
    server_.reset();
    invalidate_access_token_cache();
    store(account(now() + 60, "rt-1", access));
    reply(grant("at-2"));
    resolve(CredentialReadMode::fresh());
    Json seen = server_.requests(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["body"], form) << access;
  }
}

TEST_F(Resolution, ACleartextRemoteAccountBaseIsRefusedBeforeSending) {
  state::ActiveCredentials active = account(now() + 3600);
  active.api_base = "http://token.invalid";
  store(active);
  std::string lines;
  EXPECT_EQ(resolve_capturing(CredentialReadMode::after_rejection(rejected_bearer_key("at-1")), lines),
            CredentialReadResult(RefreshDeferred{}));
  EXPECT_EQ(lines,
            "halyn-auth: reactive Ostrel token refresh is temporarily unavailable; retaining retry/backoff behavior "
            "(refresh Ostrel token: refusing to send a refresh token over unencrypted http to non-loopback URL "
            "http://token.invalid/connect/token; use https)\n");
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Resolution, NoActiveAccountIsSignedOut) {
  EXPECT_EQ(resolve(CredentialReadMode::cached()), CredentialReadResult(SignedOut{}));
  EXPECT_EQ(resolve(CredentialReadMode::after_rejection(rejected_bearer_key("x"))),
            CredentialReadResult(SignedOutAfterRejection{}));
}

// A reader over this test's sources behind a coordinator of its own.
class SourcesReader final : public CredentialReader {
 public:
  explicit SourcesReader(CredentialSources sources) : sources_(sources) {}
  boost::asio::awaitable<CredentialReadResult> read(CredentialReadMode mode) override {
    co_return co_await resolve_credential_once(mode, sources_, 10s);
  }

 private:
  CredentialSources sources_;
};

TEST_F(Resolution, AForcedResolveAfterAFailureLiftsTheCooldown) {
  store(account(now() + 3600));
  CredentialReadCoordinator coordinator(std::make_shared<SourcesReader>(sources_));
  secrets_.denied = true;
  auto first = halyn_core::block_on(resolve_credential(coordinator, false));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, CredentialReadErrc::access_denied);
  secrets_.denied = false;
  auto cooling = halyn_core::block_on(resolve_credential(coordinator, false));
  ASSERT_FALSE(cooling);
  EXPECT_EQ(cooling.error().kind, CredentialReadErrc::cooling_down);
  auto forced = halyn_core::block_on(resolve_credential(coordinator, true));
  ASSERT_TRUE(forced) << forced.error().message;
  ASSERT_TRUE(*forced);
  EXPECT_EQ((*forced)->access_token, SecretText("at-1"));
}

TEST_F(Resolution, TheBackOffKeyChangesWithEveryStoredValue) {
  const state::ActiveCredentials base = account(100);
  std::vector<state::ActiveCredentials> variants(5, base);
  variants[0].account_id = "other";
  variants[1].access_token = SecretText("at-x");
  variants[2].refresh_token.reset();
  variants[3].api_base = "https://elsewhere";
  variants[4].expires_at = 101;
  for (const auto& variant : variants) {
    EXPECT_NE(proactive_refresh_credential_key(variant), proactive_refresh_credential_key(base));
  }
  // Length prefixes keep field boundaries apart.
  state::ActiveCredentials shifted = base;
  shifted.account_id = "acc";
  shifted.access_token = SecretText("tat-1");
  EXPECT_NE(proactive_refresh_credential_key(shifted), proactive_refresh_credential_key(base));
  record_proactive_refresh_failure(base, clock_.now());
  EXPECT_FALSE(proactive_refresh_is_suppressed(variants[1], clock_.now()));
  clear_proactive_refresh_failure(variants[1]);
  EXPECT_TRUE(proactive_refresh_is_suppressed(base, clock_.now() + 29s));
  EXPECT_FALSE(proactive_refresh_is_suppressed(base, clock_.now() + 30s));
}

}  // namespace credential_resolution_test
