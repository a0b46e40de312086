// Work-context credentials against the scripted HTTP test server and an
// in-memory secret store, at a time of day the test sets.
#include "halyn/auth/context_resolution.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>
#include <boost/asio/use_future.hpp>

#include "halyn/auth/credential_resolution.hpp"
#include "halyn/auth/state_coordinator.hpp"
#include "halyn/auth/token_request.hpp"
#include "halyn/auth/work_contexts.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "credential_test_support.hpp"
#include "state_test_support.hpp"

namespace context_resolution_test {

namespace state = halyn_auth::state;
namespace tr = halyn_auth::token_request;
namespace work_contexts = halyn_auth::work_contexts;
using namespace halyn_auth::context;
using credential_test_support::token_with_claims;
using halyn_context::WorkContext;
using halyn_core::SecretText;
using halyn_core::json::Json;
using halyn_testing::FakeHttp;
using namespace std::chrono_literals;

class ContextResolution : public ::testing::Test {
 public:
  ContextResolution() : server_(FakeHttp::fresh()) {
    sources_.secrets = &secrets_;
    sources_.fs = &halyn_core::default_file_system();
    sources_.renewal_timeout = 60s;
    sources_.wall_clock = &wall_;
    context_.api_base = server_.http_url();
    context_.account_id = "acct";
    context_.organization_id = "org_1";
  }

  // The signed-in account (its API base with a trailing "/"), and the
  // stored credential of `context_` when `stored_expiry` is given.
  void store(std::optional<std::uint64_t> stored_expiry, std::optional<std::string> refresh = "rt-1",
             std::string stored_token = "ctx-old", bool tombstone = false) {
    state::ActiveCredentials account;
    account.account_id = "acct";
    account.access_token = SecretText("at-acct");
    if (refresh) account.refresh_token = SecretText(*refresh);
    account.api_base = server_.http_url() + "/";
    state::AuthStateV2 document;
    document.revision = 1;
    document.generation = 1;
    document.active = account;
    document.accounts = {account};
    document.tombstone = tombstone;
    if (tombstone) document.active.reset();
    if (stored_expiry) document.contexts.push_back({context_, SecretText(std::move(stored_token)), *stored_expiry});
    publish(document);
  }
  void publish(const state::AuthStateV2& document) {
    state::SecretAuthStateStore store(secrets_.inner, halyn_core::default_file_system());
    auto published = state::StateCoordinator(store).publish_state(document);
    ASSERT_TRUE(published) << published.error().message;
  }
  state::AuthStateV2 stored() {
    state::SecretAuthStateStore store(secrets_.inner, halyn_core::default_file_system());
    auto document = state::StateCoordinator(store).read_v2();
    EXPECT_TRUE(document && *document);
    return document && *document ? **document : state::AuthStateV2{};
  }
  std::optional<std::string> stored_context_token() {
    for (const auto& credential : stored().contexts) {
      if (credential.context == context_) return credential.access_token.reveal();
    }
    return std::nullopt;
  }

  ContextCredentialResult resolve(std::optional<std::string> rejected = std::nullopt) {
    std::optional<SecretText> refused;
    if (rejected) refused = SecretText(*rejected);
    return halyn_core::block_on(resolve_owned(context_, std::move(refused), sources_));
  }
  std::string failure(std::optional<std::string> rejected = std::nullopt) {
    auto result = resolve(std::move(rejected));
    EXPECT_FALSE(result);
    return result ? std::string() : result.error().message;
  }
  std::string token(const ContextCredentialResult& result) {
    EXPECT_TRUE(result) << result.error().message;
    return result ? result->access_token.reveal() : std::string();
  }

  std::string bearer_for(const std::string& org) const {
    return token_with_claims(fmt::format(R"({{"sub":"acct","active_org":"{}"}})", org));
  }
  void reply(Json spec) const { server_.script({{"POST /connect/token", std::move(spec)}}); }
  void grant(const std::string& access, std::optional<std::string> refresh = "rt-2") const {
    Json body = {{"access_token", access}, {"expires_in", 3600}};
    if (refresh) body["refresh_token"] = *refresh;
    reply({{"json", body}});
  }
  std::size_t requests() const { return server_.requests(0, 0ms).size(); }
  std::uint64_t now() const { return halyn_core::unix_seconds(wall_); }

  state_test_support::StateRoot root_;
  FakeHttp& server_;
  credential_test_support::HookedSecrets secrets_;
  halyn_testing::ManualWallClock wall_;
  ContextSources sources_;
  WorkContext context_;
};

TEST_F(ContextResolution, AStoredCredentialIsServedOnlyWithMoreThan120SecondsLeft) {
  struct Case {
    std::uint64_t left;
    std::string token;
    std::size_t requests;
  };
  const std::vector<Case> cases = {{121, "ctx-old", 0}, {120, bearer_for("org_1"), 1}};
  for (const auto& c : cases) {
    server_.reset();
    grant(bearer_for("org_1"));
    store(now() + c.left);
    EXPECT_EQ(token(resolve()), c.token) << c.left;
    EXPECT_EQ(requests(), c.requests) << c.left;
  }
  EXPECT_EQ(stored_context_token(), bearer_for("org_1"));
}

TEST_F(ContextResolution, ARejectedBearerIsNeverServedAgain) {
  store(now() + 3600, "rt-1", "ctx-old");
  grant(bearer_for("org_1"));
  // Another stored token than the rejected one: that one, no request.
  EXPECT_EQ(token(resolve("ctx-older")), "ctx-old");
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(token(resolve("ctx-old")), bearer_for("org_1"));
  EXPECT_EQ(requests(), 1u);
}

TEST_F(ContextResolution, TwoResolutionsOfOneExpiredContextSendOneRequest) {
  store(now());
  grant(bearer_for("org_1"));
  auto spawn = [this] {
    return boost::asio::co_spawn(halyn_core::runtime().executor(), resolve_owned(context_, std::nullopt, sources_),
                                 boost::asio::use_future);
  };
  auto first = spawn();
  auto second = spawn();
  EXPECT_EQ(token(first.get()), bearer_for("org_1"));
  EXPECT_EQ(token(second.get()), bearer_for("org_1"));
  EXPECT_EQ(requests(), 1u);
}

TEST_F(ContextResolution, FailuresThatSendNothingOrAreRefused) {
  struct Case {
    const char* what;
    std::function<void(ContextResolution&)> arrange;
    Json reply;
    std::string message;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"no account entry", [](ContextResolution& t) { t.context_.account_id = "someone-else"; }, Json{{"status", 500}},
       "this context's account is no longer signed in", 0},
      {"tombstone", [](ContextResolution& t) { t.store(std::nullopt, "rt-1", "x", true); }, Json{{"status", 500}},
       "this context's account is no longer signed in", 0},
      {"no refresh token", [](ContextResolution& t) { t.store(std::nullopt, std::nullopt); }, Json{{"status", 500}},
       "this context's account requires sign-in to renew credentials", 0},
      {"refresh token refused", [](ContextResolution&) {}, Json{{"status", 400}, {"json", {{"error", "invalid_grant"}}}},
       "this context's account requires sign-in to renew credentials", 1},
      {"server error", [](ContextResolution&) {}, Json{{"status", 500}, {"body", ""}},
       "organization credential renewal returned HTTP 500 Internal Server Error", 1},
      {"not a grant", [](ContextResolution&) {}, Json{{"json", Json::array({1})}}, "invalid organization token response",
       1},
      {"invalid context", [](ContextResolution& t) { t.context_.api_base += "/"; }, Json{{"status", 500}}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.reset();
    context_.api_base = server_.http_url();
    context_.account_id = "acct";
    store(std::nullopt);
    c.arrange(*this);
    reply(c.reply);
    const auto revision = stored().revision;
    const std::string message = failure();
    if (!c.message.empty()) EXPECT_EQ(message, c.message);
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(stored().revision, revision);
  }
}

TEST_F(ContextResolution, APersonalContextSendsNoOrganizationAndChecksOnlyTheAccount) {
  context_.organization_id.reset();
  store(std::nullopt);
  const std::string personal = token_with_claims(R"({"sub":"acct","active_org":"some_org"})");
  grant(personal);
  EXPECT_EQ(token(resolve()), personal);
  Json seen = server_.requests(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["body"], "grant_type=refresh_token&refresh_token=rt-1");
}

TEST_F(ContextResolution, AnOrganizationRequestNamesItAndItsRotatedTokenIsKept) {
  store(std::nullopt);
  grant(bearer_for("org_1"), "rt-2");
  EXPECT_EQ(token(resolve()), bearer_for("org_1"));
  Json seen = server_.requests(1);
  EXPECT_EQ(seen[0]["body"], "grant_type=refresh_token&refresh_token=rt-1&organization_id=org_1");
  EXPECT_EQ(*stored().accounts[0].refresh_token, SecretText("rt-2"));
  EXPECT_EQ(*stored().active->refresh_token, SecretText("rt-2"));
}

TEST_F(ContextResolution, ABearerForAnotherContextKeepsTheRotationAndDropsTheStoredCredential) {
  store(now() + 10);
  grant(bearer_for("org_2"), "rt-2");
  EXPECT_EQ(failure(), "issuer returned a bearer for a different credential context");
  EXPECT_EQ(*stored().accounts[0].refresh_token, SecretText("rt-2"));
  EXPECT_EQ(stored_context_token(), std::nullopt);
}

TEST_F(ContextResolution, ADeniedMembershipForgetsTheContextAndClearsItsDefault) {
  store(now() + 10);
  work_contexts::WorkContextsFile file;
  file.default_context = context_;
  ASSERT_TRUE(work_contexts::write_file(file));
  reply({{"status", 400}, {"json", {{"error", "invalid_organization"}}}});
  ::testing::internal::CaptureStderr();
  const std::string message = failure();
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "membership in this context's organization was denied; other contexts remain available");
  EXPECT_EQ(lines, "halyn: cleared default org `org_1` (membership was denied)\n");
  EXPECT_EQ(stored_context_token(), std::nullopt);
  const auto path = *work_contexts::work_contexts_path();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\n  \"schema\": 1\n}\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ContextResolution, ARefreshTokenRotatedByAnotherWriterMeanwhileStoresNothing) {
  store(now() + 10);
  grant(bearer_for("org_1"), "rt-2");
  // Reads: the fast path, the read under the guard, then the commit's.
  secrets_.before_get = [this](int n) {
    if (n != 3) return;
    state::AuthStateV2 document = stored();
    document.accounts[0].refresh_token = SecretText("rt-other");
    document.active->refresh_token = SecretText("rt-other");
    document.revision += 1;
    publish(document);
  };
  EXPECT_EQ(failure(), "the account changed during context renewal; retry this context");
  secrets_.before_get = nullptr;
  EXPECT_EQ(*stored().accounts[0].refresh_token, SecretText("rt-other"));
  EXPECT_EQ(stored_context_token(), "ctx-old");
}

TEST_F(ContextResolution, ASlowServerTimesOutWithTheRenewalLabel) {
  store(std::nullopt);
  reply({{"hang", true}});
  sources_.renewal_timeout = 200ms;
  EXPECT_EQ(failure(), "renew organization credential timed out after 200ms");
}

TEST(ContextResolutionConstants, AreTheDocumentedOnes) {
  EXPECT_EQ(kRenewalTimeout, 30000ms);
  EXPECT_EQ(kFreshnessMarginSeconds, 120u);
}

}  // namespace context_resolution_test
