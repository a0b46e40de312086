// The coordinator over an in-memory secret store: the first read's
// migration, the compare-and-set commits, and what a failing store or hint
// leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "halyn/auth/authority_hint.hpp"
#include "halyn/auth/state_coordinator.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "state_test_support.hpp"

namespace state_coordinator_test {

using halyn_context::WorkContext;
using halyn_core::SecretText;
using namespace halyn_auth::state;
using state_test_support::MemorySecrets;
using state_test_support::StateRoot;

const std::vector<std::string> kFixedKeysInByteOrder = {
    "OSTREL_ACCESS_TOKEN", "OSTREL_ACCESS_TOKEN_EXPIRES_AT", "OSTREL_ACCOUNTS",        "OSTREL_ACTIVE_ACCOUNT_ID",
    "OSTREL_API_BASE",     "OSTREL_AUTH_COMPLETION",         "OSTREL_AUTH_GENERATION", "OSTREL_REFRESH_TOKEN",
};

struct Fixture {
  StateRoot root;
  MemorySecrets secrets;
  SecretAuthStateStore store{secrets};
  StateCoordinator coordinator{store};

  std::string stored() const {
    auto it = secrets.items.find("OSTREL_AUTH_STATE_V2");
    return it == secrets.items.end() ? "<none>" : it->second;
  }
  AuthStateV2 stored_state() const { return parse_state(stored()).value(); }
};

TEST(StateCoordinator, TheFirstSnapshotOnANewMachinePublishesTheEmptyDocument) {
  Fixture f;
  auto state = f.coordinator.read_snapshot();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(f.stored(), R"({"schema":2,"revision":0,"generation":0,"accounts":[],"tombstone":false})");
  EXPECT_EQ(f.secrets.keys_of("put"), std::vector<std::string>{"OSTREL_AUTH_STATE_V2"});
  EXPECT_EQ(f.secrets.keys_of("remove"), kFixedKeysInByteOrder);
  // The deletes come after the publication.
  EXPECT_EQ(f.secrets.calls.back(), "remove OSTREL_REFRESH_TOKEN");
  // A second read finds the document and migrates nothing.
  f.secrets.calls.clear();
  ASSERT_TRUE(f.coordinator.read_snapshot());
  EXPECT_EQ(f.secrets.calls, std::vector<std::string>{"get OSTREL_AUTH_STATE_V2"});
}

TEST(StateCoordinator, TwoLegacyAccountsAreImportedAndEveryLegacyKeyDeleted) {
  Fixture f;
  f.secrets.items = {
      {"OSTREL_ACCOUNTS",
       R"({"active":"acct-b","accounts":[{"id":"acct-a","email":"a@example.com"},{"id":"acct-b","name":"B"}]})"},
      {"OSTREL_TOKENS_acct-a", R"({"access":"at-a","refresh":"rt-a","expires_at":" 100"})"},
      {"OSTREL_ACCESS_TOKEN", "at-b"},
      {"OSTREL_ACTIVE_ACCOUNT_ID", "acct-b"},
      {"OSTREL_REFRESH_TOKEN", "rt-b"},
      {"OSTREL_ACCESS_TOKEN_EXPIRES_AT", " 100 "},
      {"OSTREL_API_BASE", "https://api.example.com"},
      {"OSTREL_AUTH_GENERATION", "3"},
      {"OSTREL_AUTH_COMPLETION", R"({"attempt_id":"a1","generation":3,"account_id":"acct-b"})"},
  };
  auto state = f.coordinator.read_snapshot();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(f.stored(),
            R"({"schema":2,"revision":0,"generation":3,)"
            R"("active":{"account_id":"acct-b","name":"B","access_token":"at-b","refresh_token":"rt-b",)"
            R"("expires_at":100,"api_base":"https://api.example.com"},)"
            R"("accounts":[{"account_id":"acct-a","email":"a@example.com","access_token":"at-a",)"
            R"("refresh_token":"rt-a","expires_at":0,"api_base":"https://api.ostrel.example"},)"
            R"({"account_id":"acct-b","name":"B","access_token":"at-b","refresh_token":"rt-b",)"
            R"("expires_at":100,"api_base":"https://api.example.com"}],)"
            R"("completion":{"attempt_id":"a1","generation":3,"account_id":"acct-b","session":null},)"
            R"("tombstone":false})");
  EXPECT_EQ(f.secrets.items.size(), 1u) << "every legacy key is gone";
  std::vector<std::string> expected = kFixedKeysInByteOrder;
  expected.insert(expected.end(), {"OSTREL_TOKENS_acct-a", "OSTREL_TOKENS_acct-b"});
  std::ranges::sort(expected);
  EXPECT_EQ(f.secrets.keys_of("remove"), expected);
}

TEST(StateCoordinator, AnUnattributableLegacyTokenIsDiscardedWithOneLine) {
  Fixture f;
  f.secrets.items = {
      {"OSTREL_ACCOUNTS", R"({"accounts":[{"id":"acct-a"}]})"},
      {"OSTREL_TOKENS_acct-a", R"({"access":"at-a"})"},
      {"OSTREL_ACCESS_TOKEN", "at-x"},
      {"OSTREL_ACTIVE_ACCOUNT_ID", "__unknown__"},
  };
  testing::internal::CaptureStderr();
  auto state = f.coordinator.read_snapshot();
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(printed,
            "halyn-auth: discarding an unattributable legacy Ostrel token (the fixed keychain slot names no known "
            "account) — sign in again\n");
  EXPECT_FALSE(state->active.has_value());
  ASSERT_EQ(state->accounts.size(), 1u);
  EXPECT_EQ(state->accounts[0].account_id, "acct-a");
  EXPECT_FALSE(f.secrets.items.contains("OSTREL_ACCESS_TOKEN"));
}

TEST(StateCoordinator, LegacyNumbersAreReadStrictly) {
  struct Case {
    std::map<std::string, std::string> items;
    std::uint64_t generation;
    std::uint64_t active_expiry;
  };
  const std::map<std::string, std::string> active = {
      {"OSTREL_ACCOUNTS", R"({"accounts":[{"id":"acct-a"}]})"},
      {"OSTREL_ACCESS_TOKEN", "at-a"},
      {"OSTREL_ACTIVE_ACCOUNT_ID", "acct-a"},
  };
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(active.begin(), active.end());
    return extra;
  };
  const Case cases[] = {
      {with({{"OSTREL_AUTH_GENERATION", " 42 "}}), 42, 0},
      {with({{"OSTREL_AUTH_GENERATION", "-1"}}), 0, 0},
      {with({{"OSTREL_AUTH_GENERATION", "+7"}}), 7, 0},
      {with({{"OSTREL_AUTH_GENERATION", "7x"}}), 0, 0},
      {with({{"OSTREL_ACCESS_TOKEN_EXPIRES_AT", " 100 "}}), 0, 100},
      {with({{"OSTREL_ACCESS_TOKEN_EXPIRES_AT", "18446744073709551616"}}), 0, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.secrets.items = c.items;
    auto state = f.coordinator.read_snapshot();
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(state->generation, c.generation);
    ASSERT_TRUE(state->active.has_value());
    EXPECT_EQ(state->active->expires_at, c.active_expiry);
  }
  EXPECT_EQ(parse_legacy_number(" 100"), std::nullopt);
  EXPECT_EQ(parse_legacy_number("+100"), 100u);
}

TEST(StateCoordinator, UnreadableLegacyRecordsAbortTheMigration) {
  struct Case {
    std::map<std::string, std::string> items;
    std::string starts_with;
  };
  const Case cases[] = {
      {{{"OSTREL_ACCOUNTS", R"({"accounts":{}})"}},
       "invalid Ostrel auth state: parse legacy account registry: invalid type: map, expected a sequence"},
      {{{"OSTREL_ACCOUNTS", R"({"accounts":[{"id":"acct-a"}]})"}, {"OSTREL_TOKENS_acct-a", R"({"refresh":"r"})"}},
       "invalid Ostrel auth state: parse legacy tokens for acct-a: missing field `access`"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.secrets.items = c.items;
    auto state = f.coordinator.read_snapshot();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message.substr(0, c.starts_with.size()), c.starts_with) << state.error().message;
    EXPECT_TRUE(f.secrets.keys_of("put").empty());
    EXPECT_TRUE(f.secrets.keys_of("remove").empty());
  }
}

// A stored document with an active account, a second account and a context
// credential of the active one.
const std::string kStored =
    R"({"schema":2,"revision":4,"generation":1,)"
    R"("active":{"account_id":"acct-1","access_token":"at-1","refresh_token":"rt-1","expires_at":10,)"
    R"("api_base":"https://api.example.com"},)"
    R"("accounts":[{"account_id":"acct-1","access_token":"at-1","refresh_token":"rt-1","expires_at":10,)"
    R"("api_base":"https://api.example.com"},)"
    R"({"account_id":"acct-2","access_token":"at-2","refresh_token":"rt-2","api_base":"https://api.example.com"}],)"
    R"("contexts":[{"context":{"api_base":"https://api.example.com","account_id":"acct-1","organization_id":"org-1"},)"
    R"("access_token":"ct-1","expires_at":9}],)"
    R"("completion":{"attempt_id":"a1","generation":1},)"
    R"("login_lease":{"attempt_id":"a1","revision":4,"generation":1},)"
    R"("attempt_failure":{"attempt_id":"a0","generation":1,"error_code":"e","message":"m","retryable":true},)"
    R"("tombstone":false})";

const WorkContext kOrgContext{"https://api.example.com", "acct-1", "org-1"};

RefreshCas cas(std::string account, std::string access, std::optional<std::string> refresh) {
  RefreshCas expected{std::move(account), SecretText(std::move(access)), std::nullopt};
  if (refresh) expected.refresh_token = SecretText(std::move(*refresh));
  return expected;
}

RefreshedTokens tokens(std::string access, std::string api_base = "https://api.example.com") {
  RefreshedTokens refreshed;
  refreshed.expires_at = 99;
  refreshed.access_token = SecretText(std::move(access));
  refreshed.api_base = std::move(api_base);
  refreshed.refresh_token = SecretText("rt-new");
  return refreshed;
}

TEST(StateCoordinator, CommitRefreshComparesTheAccountTokens) {
  struct Case {
    std::string name;
    RefreshCas expected;
    RefreshedTokens refreshed;
    std::string outcome;  // "committed", "detached", "stale" or the error
  };
  RefreshedTokens advancing = tokens("at-new");
  advancing.advance_generation = true;
  const Case cases[] = {
      {"active", cas("acct-1", "at-1", "rt-1"), tokens("at-new"), "committed"},
      {"other account", cas("acct-2", "at-2", "rt-2"), tokens("at-new"), "detached"},
      {"rotated elsewhere", cas("acct-1", "at-1", "rt-0"), tokens("at-new"), "stale"},
      {"no refresh token expected", cas("acct-1", "at-1", std::nullopt), tokens("at-new"), "stale"},
      {"unknown account", cas("acct-9", "at-1", "rt-1"), tokens("at-new"), "stale"},
      {"bearer changed elsewhere", cas("acct-1", "at-0", "rt-1"), tokens("at-new"), "stale"},
      {"new api base orphans a context", cas("acct-1", "at-1", "rt-1"), tokens("at-new", "https://other.example.com"),
       "invalid Ostrel auth state: invalid or orphaned context credential"},
      {"advancing", cas("acct-1", "at-1", "rt-1"), advancing, "committed"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.secrets.items["OSTREL_AUTH_STATE_V2"] = kStored;
    auto outcome = f.coordinator.commit_refresh(c.expected, c.refreshed);
    const std::string got = !outcome                                  ? outcome.error().message
                            : *outcome == CasOutcome::committed       ? "committed"
                            : *outcome == CasOutcome::committed_detached ? "detached"
                                                                      : "stale";
    EXPECT_EQ(got, c.outcome) << c.name;
    if (c.outcome == "stale" || !outcome) {
      EXPECT_EQ(f.stored(), kStored) << c.name;
      EXPECT_TRUE(f.secrets.keys_of("put").empty()) << c.name;
      continue;
    }
    const AuthStateV2 after = f.stored_state();
    EXPECT_EQ(after.revision, 5u) << c.name;
    const ActiveCredentials& entry = c.expected.account_id == "acct-1" ? after.accounts[0] : after.accounts[1];
    EXPECT_EQ(entry.access_token, "at-new") << c.name;
    EXPECT_EQ(entry.refresh_token, SecretText("rt-new")) << c.name;
    EXPECT_EQ(entry.expires_at, 99u) << c.name;
    EXPECT_EQ(after.active->access_token, c.outcome == "committed" ? "at-new" : "at-1") << c.name;
    const bool advanced = c.name == "advancing";
    EXPECT_EQ(after.generation, advanced ? 2u : 1u) << c.name;
    EXPECT_EQ(after.completion.has_value(), !advanced) << c.name;
    EXPECT_EQ(after.login_lease.has_value(), !advanced) << c.name;
    EXPECT_EQ(after.attempt_failure.has_value(), !advanced) << c.name;
  }
}

TEST(StateCoordinator, ContextRefreshChecksItsAuthority) {
  using halyn_auth::context::ContextCredential;
  const WorkContext other_org{"https://api.example.com", "acct-1", "org-2"};
  const ContextCredential renewed{kOrgContext, SecretText("ct-new"), 50};
  const ContextCredential foreign{other_org, SecretText("ct-x"), 50};
  struct Case {
    std::string name;
    WorkContext context;
    std::optional<ContextCredential> credential;
    std::string outcome;
  };
  const Case cases[] = {
      {"renewed", kOrgContext, renewed, "committed"},
      {"removed", kOrgContext, std::nullopt, "committed"},
      {"credential of another organisation", kOrgContext, foreign,
       "invalid Ostrel auth state: context refresh authority mismatch"},
      {"context of another account", WorkContext{"https://api.example.com", "acct-2", "org-1"}, std::nullopt,
       "invalid Ostrel auth state: context refresh authority mismatch"},
      {"empty bearer", kOrgContext, ContextCredential{kOrgContext, SecretText(""), 1},
       "invalid Ostrel auth state: invalid or orphaned context credential"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.secrets.items["OSTREL_AUTH_STATE_V2"] = kStored;
    const std::optional<SecretText> rotated = SecretText("rt-rotated");
    auto outcome = f.coordinator.commit_context_refresh(cas("acct-1", "ignored", "rt-1"), c.context, rotated,
                                                        c.credential);
    EXPECT_EQ(outcome ? std::string("committed") : outcome.error().message, c.outcome) << c.name;
    if (!outcome) {
      EXPECT_EQ(f.stored(), kStored) << c.name;
      continue;
    }
    const AuthStateV2 after = f.stored_state();
    EXPECT_EQ(after.revision, 5u);
    EXPECT_EQ(after.accounts[0].refresh_token, SecretText("rt-rotated"));
    EXPECT_EQ(after.active->refresh_token, SecretText("rt-rotated"));
    EXPECT_EQ(after.contexts.size(), c.credential ? 1u : 0u) << c.name;
    if (c.credential) EXPECT_EQ(after.contexts[0].access_token, "ct-new");
  }
  Fixture f;
  f.secrets.items["OSTREL_AUTH_STATE_V2"] = kStored;
  auto stale = f.coordinator.commit_context_refresh(cas("acct-1", "at-1", "rt-0"), kOrgContext, std::nullopt, renewed);
  ASSERT_TRUE(stale);
  EXPECT_EQ(*stale, CasOutcome::stale);
  EXPECT_EQ(f.stored(), kStored);
}

TEST(StateCoordinator, ForgettingAContextWithoutACredentialStillCountsARevision) {
  Fixture f;
  f.secrets.items["OSTREL_AUTH_STATE_V2"] = kStored;
  ASSERT_TRUE(f.coordinator.forget_context(WorkContext{"https://api.example.com", "acct-1", "org-9"}));
  EXPECT_EQ(f.stored_state().revision, 5u);
  EXPECT_EQ(f.stored_state().contexts.size(), 1u);
  ASSERT_TRUE(f.coordinator.forget_context(kOrgContext));
  EXPECT_EQ(f.stored_state().revision, 6u);
  EXPECT_TRUE(f.stored_state().contexts.empty());
}

TEST(StateCoordinator, AStoredDocumentThatFailsIsNeverUsedNorOverwritten) {
  const std::string broken = R"({"schema":2,"revision":0,"generation":0,"active":{"account_id":"a",)"
                             R"("access_token":"t","api_base":"https://b"}})";
  Fixture f;
  f.secrets.items["OSTREL_AUTH_STATE_V2"] = broken;
  auto read = f.coordinator.read_snapshot();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "invalid Ostrel auth state: active account is absent from accounts");
  auto committed = f.coordinator.commit_refresh(cas("a", "t", std::nullopt), tokens("x"));
  ASSERT_FALSE(committed);
  EXPECT_EQ(f.stored(), broken);
  EXPECT_TRUE(f.secrets.keys_of("put").empty());
}

TEST(StateCoordinator, AFailingStoreWriteLeavesThePreviousDocument) {
  Fixture f;
  f.secrets.items["OSTREL_AUTH_STATE_V2"] = kStored;
  f.secrets.failing_puts["OSTREL_AUTH_STATE_V2"] = "keychain locked";
  auto outcome = f.coordinator.commit_refresh(cas("acct-1", "at-1", "rt-1"), tokens("at-new"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, AuthStateErrc::storage);
  EXPECT_EQ(outcome.error().message, "publish OSTREL_AUTH_STATE_V2: secret store error: keychain locked");
  EXPECT_EQ(f.stored(), kStored);
  EXPECT_FALSE(std::filesystem::exists(f.root.hint())) << "the hint follows the document, never leads it";
}

TEST(StateCoordinator, ReadV2AndThePublishedSnapshotNeverMigrate) {
  Fixture f;
  f.secrets.items["OSTREL_ACCESS_TOKEN"] = "at";
  auto none = f.coordinator.read_v2();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(f.secrets.calls, std::vector<std::string>{"get OSTREL_AUTH_STATE_V2"});

  halyn_auth::ReadOnceAuthStateStore once{SecretText(kStored)};
  StateCoordinator snapshot(once);
  auto published = snapshot.read_published_snapshot();
  ASSERT_TRUE(published && published->has_value());
  EXPECT_EQ((*published)->revision, 4u);
  halyn_auth::ReadOnceAuthStateStore empty(std::nullopt);
  auto absent = StateCoordinator(empty).read_published_snapshot();
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(StateCoordinator, AHintFailureAfterACommitIsReportedAndTheCommitStands) {
  struct Case {
    std::string name;
    bool replace_root_by_file;
  };
  for (const Case& c : {Case{"rename fault", false}, Case{"state root is a file", true}}) {
    StateRoot root;
    MemorySecrets secrets;
    secrets.items["OSTREL_AUTH_STATE_V2"] = kStored;
    halyn_core::FaultInjectionFileSystem fs(root.dir.path());
    std::optional<halyn_testing::ScopedEnv> home;
    if (c.replace_root_by_file) {
      const auto file = root.dir.path() / "not-a-directory";
      std::ofstream(file) << "x";
      home.emplace("HALYN_HOME", file.string());
    } else {
      fs.inject(halyn_core::Fault{.call = halyn_core::FsCall::rename, .sticky = true});
    }
    SecretAuthStateStore store(secrets, fs);
    testing::internal::CaptureStderr();
    auto outcome = StateCoordinator(store).commit_refresh(cas("acct-1", "at-1", "rt-1"), tokens("at-new"));
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().message;
    EXPECT_EQ(*outcome, CasOutcome::committed);
    EXPECT_EQ(parse_state(secrets.items["OSTREL_AUTH_STATE_V2"])->revision, 5u) << c.name;
    const std::string line = "halyn-auth: credential mutation committed but passive authority hint publication failed (";
    EXPECT_EQ(printed.substr(0, line.size()), line) << c.name << ": " << printed;
    EXPECT_TRUE(halyn_auth::authority_hint::FORCE_UNKNOWN.load()) << c.name;
    EXPECT_EQ(halyn_auth::authority_hint::credential_authority_hint(fs).state,
              halyn_auth::authority_hint::CredentialAuthorityState::unknown);
  }
}

}  // namespace state_coordinator_test
