// Renewal of the coding-agent credential against the scripted HTTP test
// server (tests/support/fake_http.py) and the fake keychain tool: what is
// sent, what each answer does to the stored credential, and the renewal's
// coordination with other processes over the same store (a writer run as a
// child of the fake tool, a lock held by util-linux `flock` in a child).
// Concurrency is arranged by construction: the server holds its answer
// until the test lets it go, and the lock holder keeps it until its input
// ends. Time limits are short only through the internal overload.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codex_test_support.hpp"
#include "halyn/auth/codex.hpp"
#include "halyn/auth/state_lock.hpp"
#include "halyn/auth/token_request.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/testing/fake_http.hpp"

namespace codex_refresh_test {

namespace codex = halyn_auth::codex;
namespace json = halyn_core::json;
using codex_test_support::account_token;
using codex_test_support::FakeKeychain;
using codex_test_support::kCheckingBuild;
using halyn_core::SecretText;
using halyn_testing::FakeHttp;
using json::Json;
using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr auto kGenerous = 120s;

using Outcome = halyn_core::Result<std::optional<codex::CodexAccess>, codex::CodexError>;

codex::CodexCredential credential(std::string access, std::string refresh, std::uint64_t expires_at,
                                  bool needs_sign_in = false) {
  return codex::CodexCredential{SecretText(std::move(access)), SecretText(std::move(refresh)), expires_at,
                                "acct-current", "current@example.com", needs_sign_in};
}

// The credential the caller loaded: valid for another minute at kNow.
const codex::CodexCredential kCurrent = credential("at-1", "rt-1", kNow + 60);

Json grant(const std::string& access, const std::string& refresh, Json expires_in = 3600) {
  return {{"json", {{"access_token", access}, {"refresh_token", refresh}, {"expires_in", std::move(expires_in)}}}};
}

Json error_answer(int status, Json body) { return {{"status", status}, {"json", std::move(body)}}; }

class CodexRefresh : public ::testing::Test {
 protected:
  CodexRefresh() : server_(FakeHttp::fresh()) {}

  void SetUp() override {
    if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain";
  }

  void reply(Json spec) const { server_.script({{"POST /oauth/token", std::move(spec)}}); }
  void store(const codex::CodexCredential& c) const { keychain_.store_credential(json::write(c)); }
  std::optional<codex::CodexCredential> stored() const {
    auto value = keychain_.stored_value();
    if (!value) return std::nullopt;
    auto read = json::read<codex::CodexCredential>(*value);
    EXPECT_TRUE(read) << "the store holds a credential";
    return read ? std::optional<codex::CodexCredential>(*read) : std::nullopt;
  }
  std::size_t requests() const { return server_.requests(0, 0ms).size(); }

  codex::detail::RefreshOptions options(std::chrono::milliseconds lock_wait = kGenerous) const {
    codex::detail::RefreshOptions options;
    options.lock_wait = lock_wait;
    options.request_timeout = kGenerous;
    return options;
  }

  Outcome refresh(const codex::CodexCredential& current, bool keep, std::string issuer = {},
                  std::chrono::milliseconds lock_wait = kGenerous) const {
    if (issuer.empty()) issuer = server_.http_url();
    return halyn_core::block_on(
        codex::detail::refresh_codex_credential(std::move(issuer), current, kNow, keep, options(lock_wait)));
  }

  // The access a successful answer carries, "none", or the failure text.
  static std::string shown(const Outcome& outcome) {
    if (!outcome) return "failed: " + outcome.error().message;
    if (!*outcome) return "none";
    return (*outcome)->access_token.reveal() + " for " + (*outcome)->account_id;
  }

  FakeKeychain keychain_;
  FakeHttp& server_;
};

TEST(CodexRefreshConstants, ProductionLimitsAndTheLockFile) {
  EXPECT_EQ(codex::kRefreshTimeout, 30000ms);
  EXPECT_EQ(halyn_auth::state::kLockTimeout, 30000ms);
  EXPECT_EQ(halyn_auth::state::kLockPollInterval, 20ms);
  EXPECT_EQ(codex::kRefreshLabel, "refresh OpenAI Codex token");
  EXPECT_EQ(codex::detail::RefreshOptions().lock_wait, 30000ms);
  EXPECT_EQ(codex::detail::RefreshOptions().request_timeout, 30000ms);
  state_test_support::StateRoot root;
  EXPECT_EQ(codex::refresh_lock_path(), root.dir.path() / "openai-codex-oauth.refresh.lock");
}

// The form carries exactly the grant, the refresh token and the client, in
// that order, to the issuer's token path (its trailing "/" dropped).
TEST_F(CodexRefresh, TheFormIsTheRefreshGrantOfThisClient) {
  store(credential("at-1", "rt +/=1", kNow + 60));
  reply(grant(account_token("acct-new"), "rt-2"));
  auto outcome = refresh(credential("at-1", "rt +/=1", kNow + 60), false, server_.http_url() + "//");
  ASSERT_TRUE(outcome && *outcome) << shown(outcome);
  const Json seen = server_.requests(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"], "/oauth/token");
  EXPECT_EQ(seen[0]["body"], "grant_type=refresh_token&refresh_token=rt%20%2B%2F%3D1&client_id=" + codex::client_id());
  Json content_type;
  for (const Json& header : seen[0]["headers"]) {
    if (halyn_core::to_lowercase(header[0].get<std::string>()) == "content-type") content_type = header[1];
  }
  EXPECT_EQ(content_type, "application/x-www-form-urlencoded");
  struct stat st {};
  ASSERT_EQ(::stat(codex::refresh_lock_path().c_str(), &st), 0) << "the renewal took its lock file";
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(CodexRefresh, EachAnswerSavesTheRenewalTheMarkOrNothing) {
  const codex::CodexCredential expired = credential("at-1", "rt-1", kNow);
  struct Case {
    const char* name;
    Json answer;
    bool keep;
    codex::CodexCredential current;
    std::string outcome;
    std::string stored;  // "unchanged", "marked" or the stored access token
  };
  const std::string renewed = account_token("acct-new", "new@example.com");
  const std::string opaque = "opaque-access";
  const std::vector<Case> cases = {
      {"a grant naming its account", grant(renewed, "rt-2"), false, kCurrent, renewed + " for acct-new", renewed},
      {"a grant of an opaque token keeps the account", grant(opaque, "rt-2"), false, kCurrent,
       opaque + " for acct-current", opaque},
      {"refresh_token_reused", error_answer(400, {{"error", "refresh_token_reused"}}), true, kCurrent, "none",
       "marked"},
      {"invalid_grant as an error code", error_answer(401, {{"error", {{"code", "invalid_grant"}}}}), true, kCurrent,
       "none", "marked"},
      {"503 kept while unexpired", error_answer(503, {{"error", "busy"}}), true, kCurrent, "at-1 for acct-current",
       "unchanged"},
      {"503 expired", error_answer(503, {{"error", "busy"}}), true, expired, "none", "unchanged"},
      {"503 without keeping", error_answer(503, {{"error", "busy"}}), false, kCurrent, "none", "unchanged"},
      {"400 that is no revocation", error_answer(400, {{"error", "invalid_request"}}), true, kCurrent,
       "at-1 for acct-current", "unchanged"},
      {"403 with a revocation code", error_answer(403, {{"error", "invalid_grant"}}), false, kCurrent, "none",
       "unchanged"},
      {"a fractional expiry", grant(renewed, "rt-2", 3600.5), false, kCurrent, "none", "unchanged"},
      {"a grant without a refresh token", {{"json", {{"access_token", renewed}, {"expires_in", 60}}}}, true, kCurrent,
       "at-1 for acct-current", "unchanged"},
      {"a redirect", {{"status", 302}, {"redirect", "/elsewhere"}}, false, kCurrent, "none", "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp::fresh();
    store(c.current);
    reply(c.answer);
    EXPECT_EQ(shown(refresh(c.current, c.keep)), c.outcome);
    EXPECT_EQ(requests(), 1u);
    auto after = stored();
    ASSERT_TRUE(after);
    if (c.stored == "unchanged") {
      EXPECT_EQ(*after, c.current);
    } else if (c.stored == "marked") {
      codex::CodexCredential marked = c.current;
      marked.needs_sign_in = true;
      EXPECT_EQ(*after, marked);
    } else {
      EXPECT_EQ(after->access_token, c.stored);
      EXPECT_EQ(after->refresh_token, "rt-2");
      EXPECT_EQ(after->expires_at, kNow + 3600);
      EXPECT_FALSE(after->needs_sign_in);
    }
  }
}

// A refresh token leaves this machine only over https; a refused issuer is
// a failed refresh, decided before the lock, the store or the network.
TEST_F(CodexRefresh, ACleartextIssuerElsewhereIsRefusedBeforeAnythingIsSent) {
  store(kCurrent);
  reply(grant(account_token("acct-new"), "rt-2"));
  EXPECT_EQ(shown(refresh(kCurrent, true, "http://issuer.invalid")), "at-1 for acct-current");
  EXPECT_EQ(shown(refresh(kCurrent, false, "http://issuer.invalid/")), "none");
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(keychain_.runs().empty());
  EXPECT_FALSE(std::filesystem::exists(codex::refresh_lock_path()));
  EXPECT_EQ(*stored(), kCurrent);
}

TEST_F(CodexRefresh, AStoredValueThatCannotBeReadStopsTheRenewal) {
  struct Case {
    const char* name;
    const char* value;
    const char* keychain_status;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"not a credential", R"({"access_token":"at-1"})", nullptr,
       "stored value is not valid JSON: secret item HALYN_OPENAI_CODEX_OAUTH"},
      {"locked keychain", nullptr, "0", "The login keychain is locked. Unlock the login keychain, then retry."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp::fresh();
    reply(grant(account_token("acct-new"), "rt-2"));
    if (c.value) {
      keychain_.store_credential(c.value);
    } else {
      store(kCurrent);
    }
    const auto before = keychain_.stored_value();
    halyn_testing::ScopedEnv status("HALYN_TEST_KEYCHAIN_STATUS", c.keychain_status);
    EXPECT_EQ(shown(refresh(kCurrent, true)), std::string("failed: ") + c.text);
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(keychain_.stored_value(), before);
  }
}

// Another process renewed since this one loaded the credential: its refresh
// token is spent, so nothing is sent and the stored credential answers.
TEST_F(CodexRefresh, AStoreAlreadyRotatedSendsNothingAndAnswersTheStoredToken) {
  struct Case {
    const char* name;
    std::optional<codex::CodexCredential> stored;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"renewed elsewhere", credential("at-2", "rt-2", kNow + 3600), "at-2 for acct-current"},
      {"renewed elsewhere, expired since", credential("at-2", "rt-2", kNow), "none"},
      {"marked elsewhere", credential("at-2", "rt-2", kNow + 3600, true), "none"},
      {"signed out elsewhere", std::nullopt, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp::fresh();
    FakeKeychain keychain;
    reply(grant(account_token("acct-new"), "rt-3"));
    if (c.stored) keychain.store_credential(json::write(*c.stored));
    EXPECT_EQ(shown(refresh(kCurrent, true)), c.outcome);
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(keychain.stored_value(),
              c.stored ? std::optional<std::string>(json::write(*c.stored)) : std::nullopt);
  }
}

// The mended fault: another process saves newer tokens while this one's
// request is out. Whatever the provider then answers this one (a reused
// refresh token, or a grant), the newer credential stays and answers.
TEST_F(CodexRefresh, ACredentialSavedElsewhereDuringTheRequestSurvivesTheAnswer) {
  const codex::CodexCredential newer = credential("at-newer", "rt-newer", kNow + 3600);
  struct Case {
    const char* name;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"refresh_token_reused", error_answer(400, {{"error", "refresh_token_reused"}})},
      {"a grant", grant(account_token("acct-new"), "rt-2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp::fresh();
    store(kCurrent);
    // The answer waits until a second request reaches the server: the one
    // the test sends once the other process has written.
    Json held = c.answer;
    held["await_requests"] = 2;
    reply(held);
    std::optional<Outcome> outcome;
    std::thread renewal([&] { outcome.emplace(refresh(kCurrent, true)); });
    ASSERT_EQ(server_.requests(1, kGenerous).size(), 1u);

    halyn_core::ProcessSpec writer;
    writer.argv = {keychain_.tool.wrapper().string(), "add-generic-password", "-U", "-s", "halyn", "-a",
                   "HALYN_OPENAI_CODEX_OAUTH", "-w", json::write(newer)};
    auto wrote = halyn_core::default_process_runner().run_blocking(std::move(writer));
    EXPECT_TRUE(wrote && wrote->status.success());
    auto released = halyn_core::block_on(halyn_auth::token_request::post_token_form_with_timeout(
        server_.http_url() + "/release", "", kGenerous, "release"));
    EXPECT_TRUE(released);
    renewal.join();

    ASSERT_TRUE(outcome);
    EXPECT_EQ(shown(*outcome), "at-newer for acct-current");
    EXPECT_EQ(*stored(), newer);
  }
}

// Another process holds the renewal's lock file: the renewal waits for it,
// sending nothing meanwhile, and gives up after its wait with the lock's
// text, the store untouched.
TEST_F(CodexRefresh, ALockHeldByAnotherProcessIsWaitedForThenTimesOut) {
  store(kCurrent);
  reply(grant(account_token("acct-new"), "rt-2"));
  const std::filesystem::path path = codex::refresh_lock_path();
  state_test_support::OtherProcessLock other(path);
  ASSERT_TRUE(other.held());

  EXPECT_EQ(shown(refresh(kCurrent, true, {}, 60ms)),
            "failed: timed out acquiring auth lock " + path.string() + " after 60ms");
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(*stored(), kCurrent);

  std::optional<Outcome> outcome;
  std::thread renewal([&] { outcome.emplace(refresh(kCurrent, false)); });
  // Nothing may reach the server while the other process holds the lock.
  EXPECT_TRUE(server_.requests(1, 300ms).empty());
  other.release();
  renewal.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(shown(*outcome), account_token("acct-new") + " for acct-new");
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(stored()->refresh_token, "rt-2");
}

}  // namespace codex_refresh_test
