// The coordinator end to end over the keychain path, run against the fake
// keychain tool (tests/support/fake_security.py) in a checking build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "halyn/auth/state_coordinator.hpp"
#include "halyn/core/json.hpp"
#include "halyn/testing/fake_security.hpp"
#include "state_test_support.hpp"

namespace state_keychain_test {

using halyn_testing::ScopedEnv;
using namespace halyn_auth::state;

#if defined(HALYN_CHECKING_BUILD)
constexpr bool kCheckingBuild = true;
#else
constexpr bool kCheckingBuild = false;
#endif

struct Keychain {
  state_test_support::StateRoot root;
  halyn_testing::FakeSecurityTool tool;
  ScopedEnv tool_path{"HALYN_TEST_SECURITY_TOOL", tool.wrapper().string()};
  ScopedEnv keychain_status{"HALYN_TEST_KEYCHAIN_STATUS", nullptr};
  ScopedEnv keychain_path{"HALYN_KEYCHAIN_PATH", nullptr};
  ScopedEnv agent_id{"HALYN_AGENT_ID", nullptr};
  SecretAuthStateStore store;
  StateCoordinator coordinator{store};
};

TEST(StateKeychain, TheFirstSnapshotIsStoredInTheKeychainAndHinted) {
  if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain";
  Keychain k;
  auto first = k.coordinator.read_snapshot();
  ASSERT_TRUE(first) << first.error().message;
  auto stored = k.coordinator.read_v2();
  ASSERT_TRUE(stored && stored->has_value()) << (stored ? "absent" : stored.error().message);
  EXPECT_EQ(**stored, *first);
  EXPECT_TRUE(std::filesystem::is_regular_file(k.root.hint()));
}

// The keychain tool's interactive line holds 4096 bytes: a larger document
// is refused before any run, and the one stored stays in force.
TEST(StateKeychain, ADocumentTooLargeForTheHelperLineLeavesThePreviousOne) {
  if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain";
  Keychain k;
  ASSERT_TRUE(k.coordinator.read_snapshot());
  AuthStateV2 large;
  large.revision = 1;
  ActiveCredentials account;
  account.account_id = "acct-1";
  account.access_token = halyn_core::SecretText(std::string(4100, 'a'));
  account.api_base = "https://api.example.com";
  large.accounts.push_back(account);
  auto published = k.coordinator.publish_state(large);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().kind, AuthStateErrc::storage);
  const std::string head = "publish OSTREL_AUTH_STATE_V2: secret store error: ";
  const std::string tail = "(exceeds the helper's 4096-byte interactive line)";
  const std::string& text = published.error().message;
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  EXPECT_TRUE(text.ends_with(tail)) << text;
  EXPECT_EQ(text.find(std::string(64, 'a')), std::string::npos) << "the token stays out of the error";
  auto stored = k.coordinator.read_v2();
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->revision, 0u);
}

}  // namespace state_keychain_test
