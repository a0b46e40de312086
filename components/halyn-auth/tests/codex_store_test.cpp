// The coding-agent credential in the secret store, through the process-wide
// store running the fake keychain tool (tests/support/fake_security.py).
#include "halyn/auth/codex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex_test_support.hpp"
#include "halyn/core/json.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace codex_store_test {

namespace codex = halyn_auth::codex;
using codex_test_support::FakeKeychain;
using codex_test_support::kCheckingBuild;
using halyn_core::json::Json;

constexpr const char* kLockedText = "The login keychain is locked. Unlock the login keychain, then retry.";

// The presence check asks only whether the item exists: every run of the
// tool is a lookup without "-g", so no value is read and no prompt shown.
TEST(CodexStore, PresenceIsTheExistenceCheckAloneAndFalseOnEveryFailure) {
  if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain";
  struct Case {
    const char* name;
    bool stored;
    const char* keychain_status;  // HALYN_TEST_KEYCHAIN_STATUS, null for unlocked
    const char* answer;           // the tool's scripted answer, null to run normally
    bool present;
    std::size_t runs;  // of the tool: none when the keychain probe refused first
  };
  const std::vector<Case> cases = {
      {"stored", true, nullptr, nullptr, true, 1},
      {"absent", false, nullptr, nullptr, false, 1},
      {"locked keychain", true, "0", nullptr, false, 0},
      {"unreadable keychain", true, "1", nullptr, false, 0},
      {"probe cannot open the keychain", true, "open:-25294", nullptr, false, 0},
      {"access denied", true, nullptr, R"({"exit": 51, "stderr": "denied"})", false, 1},
      {"prompt cancelled", true, nullptr, R"({"exit": 128, "stderr": "User canceled the operation."})", false, 1},
      {"tool failure", true, nullptr, R"({"exit": 1, "stderr": "broken"})", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKeychain k;
    if (c.stored) k.store_credential(R"({"access_token":"a"})");
    if (c.answer) k.tool.script(std::string("[") + c.answer + "]");
    halyn_testing::ScopedEnv status("HALYN_TEST_KEYCHAIN_STATUS", c.keychain_status);
    EXPECT_EQ(codex::codex_credential_present_without_reading_it(), c.present);
    const std::vector<Json> runs = k.runs();
    EXPECT_EQ(runs.size(), c.runs);
    for (const Json& argv : runs) {
      EXPECT_EQ(argv, Json({"find-generic-password", "-s", "halyn", "-a", "HALYN_OPENAI_CODEX_OAUTH"}));
    }
  }
}

TEST(CodexStore, TheExistenceCheckReportsStoreFailuresAsTexts) {
  if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain";
  struct Case {
    const char* name;
    const char* keychain_status;
    const char* answer;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"locked keychain", "0", nullptr, kLockedText},
      {"access denied", nullptr, R"({"exit": 51, "stderr": "denied"})", "secret store access denied: denied"},
      {"unreadable keychain", "1", nullptr,
       "secret store unavailable: macOS keychain is not readable (no security helper was started)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKeychain k;
    if (c.answer) k.tool.script(std::string("[") + c.answer + "]");
    halyn_testing::ScopedEnv status("HALYN_TEST_KEYCHAIN_STATUS", c.keychain_status);
    auto exists = codex::codex_credential_exists();
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().message, c.text);
  }
  FakeKeychain k;
  EXPECT_EQ(codex::codex_credential_exists(), false);
  k.store_credential("{}");
  EXPECT_EQ(codex::codex_credential_exists(), true);
}

// Only an unavailable store whose text says "locked" (in any case) gets the
// instruction; the class of the store's failure is kept.
TEST(CodexStore, TheLockedInstructionReplacesOnlyALockedUnavailableStore) {
  using halyn_secrets::SecretErrc;
  struct Case {
    SecretErrc kind;
    const char* detail;
    const char* text;
  };
  const std::vector<Case> cases = {
      {SecretErrc::unavailable, "macOS keychain is locked; unlock it", kLockedText},
      {SecretErrc::unavailable, "the Secret Service collection is LOCKED", kLockedText},
      {SecretErrc::unavailable, "no D-Bus session bus is reachable",
       "secret store unavailable: no D-Bus session bus is reachable"},
      {SecretErrc::backend, "item locked by policy", "secret store error: item locked by policy"},
  };
  for (const Case& c : cases) {
    const halyn_secrets::SecretError error = halyn_core::make_error(c.kind, c.detail);
    EXPECT_EQ(codex::codex_secret_error_message(error), c.text) << c.detail;
    const codex::CodexError wrapped = error;
    EXPECT_EQ(wrapped.failure_class(), error.failure_class()) << c.detail;
  }
}

}  // namespace codex_store_test
