// The passive authority hint: what the reader trusts, what a publication
// writes, and how failures keep anyone from trusting a stale hint.
// FORCE_UNKNOWN is process-wide: every test starts from a StateRoot, which
// clears it, and ctest runs each test in a process of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "halyn/auth/authority_hint.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/json_codec.hpp"
#include "state_test_support.hpp"

namespace authority_hint_test {

using namespace halyn_auth::authority_hint;
using halyn_auth::state::AuthStateV2;
using halyn_testing::ScopedEnv;
using state_test_support::StateRoot;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const std::string kConfigured = R"({"state":"configured","generation":3,"updated_at_unix_ms":1700000000000})";
const CredentialAuthorityHint kConfiguredHint{CredentialAuthorityState::configured, 3, 1700000000000};

AuthStateV2 signed_out(std::uint64_t generation) {
  AuthStateV2 state;
  state.generation = generation;
  return state;
}

TEST(AuthorityHint, TheReaderTrustsOnlyAWholeRegularFileOfTheExactForm) {
  struct Case {
    std::string name;
    std::string text;
    bool trusted;
  };
  const std::string padded_to = [] {
    std::string text = kConfigured;
    text.resize(kMaxHintBytes, ' ');
    return text;
  }();
  const Case cases[] = {
      {"exact", kConfigured, true},
      {"array form", R"(["configured",3,1700000000000])", true},
      {"16384 bytes with blanks", padded_to, true},
      {"16385 bytes with blanks", padded_to + " ", false},
      {"extra member", R"({"state":"configured","generation":3,"updated_at_unix_ms":1,"x":1})", false},
      {"missing member", R"({"state":"configured","generation":3})", false},
      {"unknown state", R"({"state":"maybe","generation":3,"updated_at_unix_ms":1})", false},
      {"trailing text", kConfigured + "x", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    StateRoot root;
    write_text(root.hint(), c.text);
    const CredentialAuthorityHint hint = credential_authority_hint();
    if (c.trusted) {
      EXPECT_EQ(hint.state, CredentialAuthorityState::configured) << c.name;
      EXPECT_EQ(hint.generation, 3u) << c.name;
    } else {
      EXPECT_EQ(hint, CredentialAuthorityHint::unknown()) << c.name;
    }
  }
}

TEST(AuthorityHint, WhatIsNoRegularFileReadsAsUnknown) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& hint, const std::filesystem::path& dir)> plant;
  };
  const Case cases[] = {
      {"missing", [](const auto&, const auto&) {}},
      {"link to a valid hint",
       [](const auto& hint, const auto& dir) {
         write_text(dir / "elsewhere.json", kConfigured);
         std::filesystem::create_symlink(dir / "elsewhere.json", hint);
       }},
      {"directory", [](const auto& hint, const auto&) { std::filesystem::create_directory(hint); }},
      // Opened without blocking: a FIFO with no writer never holds the reader up.
      {"fifo", [](const auto& hint, const auto&) { ::mkfifo(hint.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    StateRoot root;
    c.plant(root.hint(), root.dir.path());
    EXPECT_EQ(credential_authority_hint(), CredentialAuthorityHint::unknown()) << c.name;
  }
  ScopedEnv no_home("HALYN_HOME", nullptr);
  ScopedEnv no_user_home("HOME", nullptr);
  ScopedEnv no_profile("USERPROFILE", nullptr);
  EXPECT_EQ(credential_authority_hint(), CredentialAuthorityHint::unknown());
}

TEST(AuthorityHint, PublishingAStateWritesTheCompactPrivateHint) {
  StateRoot root;
  ASSERT_TRUE(publish_for_state(signed_out(7)));
  const std::string text = read_text(root.hint());
  const std::string head = R"({"state":"signed_out","generation":7,"updated_at_unix_ms":)";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  ASSERT_EQ(text.back(), '}');
  const std::string ms = text.substr(head.size(), text.size() - head.size() - 1);
  EXPECT_FALSE(ms.empty());
  EXPECT_TRUE(std::ranges::all_of(ms, [](char c) { return c >= '0' && c <= '9'; })) << text;
  struct stat st {};
  ASSERT_EQ(::stat(root.hint().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(credential_authority_hint().state, CredentialAuthorityState::signed_out);
  EXPECT_EQ(root.dir.entries(), std::vector<std::string>{"ostrel-auth-authority.json"}) << "no temporary file left";

  // An active account makes it "configured"; the accounts list alone does not.
  AuthStateV2 state = signed_out(8);
  state.accounts.emplace_back();
  ASSERT_TRUE(publish_for_state(state));
  EXPECT_EQ(credential_authority_hint().state, CredentialAuthorityState::signed_out);
  state.active.emplace();
  ASSERT_TRUE(publish_for_state(state));
  EXPECT_EQ(credential_authority_hint().state, CredentialAuthorityState::configured);
  EXPECT_EQ(credential_authority_hint().generation, 8u);
}

TEST(AuthorityHint, PublishingCreatesAMissingStateRoot) {
  halyn_testing::ScratchDir dir;
  const auto root = dir.path() / "a" / "b";
  ScopedEnv home("HALYN_HOME", root.string());
  FORCE_UNKNOWN.store(false);
  ASSERT_TRUE(publish_for_state(signed_out(1)));
  EXPECT_TRUE(std::filesystem::is_regular_file(root / kHintFileName));
}

TEST(AuthorityHint, AFailedPublishHidesTheOlderFileUntilAPublishSucceeds) {
  StateRoot root;
  write_text(root.hint(), kConfigured);
  halyn_core::FaultInjectionFileSystem fs(root.dir.path());
  fs.inject(halyn_core::Fault{.call = halyn_core::FsCall::rename});
  auto failed = publish_for_state(signed_out(2), fs);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(FORCE_UNKNOWN.load());
  EXPECT_EQ(read_text(root.hint()), kConfigured) << "the older file is still there";
  EXPECT_EQ(credential_authority_hint(), CredentialAuthorityHint::unknown());
  EXPECT_EQ(root.dir.entries(), std::vector<std::string>{"ostrel-auth-authority.json"}) << "temporary removed";

  ASSERT_TRUE(publish_for_state(signed_out(2), fs));
  EXPECT_FALSE(FORCE_UNKNOWN.load());
  EXPECT_EQ(credential_authority_hint().state, CredentialAuthorityState::signed_out);
}

TEST(AuthorityHint, ADegradeWritesTheUnknownHintAndLeavesTheFlag) {
  StateRoot root;
  write_text(root.hint(), kConfigured);
  ASSERT_TRUE(degrade_to_unknown());
  EXPECT_EQ(read_text(root.hint()), R"({"state":"unknown","generation":0,"updated_at_unix_ms":0})");
  EXPECT_FALSE(FORCE_UNKNOWN.load());
}

TEST(AuthorityHint, ADegradeThatCannotPublishRemovesTheFile) {
  StateRoot root;
  write_text(root.hint(), kConfigured);
  halyn_core::FaultInjectionFileSystem fs(root.dir.path());
  fs.inject(halyn_core::Fault{.call = halyn_core::FsCall::rename});
  auto degraded = degrade_to_unknown(fs);
  ASSERT_FALSE(degraded);
  EXPECT_TRUE(FORCE_UNKNOWN.load());
  EXPECT_FALSE(std::filesystem::exists(root.hint()));
  EXPECT_TRUE(root.dir.entries().empty());
}

TEST(AuthorityHint, WithoutAStateRootNothingIsWrittenAndTheFlagIsSet) {
  StateRoot root;
  ScopedEnv no_home("HALYN_HOME", nullptr);
  ScopedEnv no_user_home("HOME", nullptr);
  ScopedEnv no_profile("USERPROFILE", nullptr);
  for (auto* operation : {+[] { return publish_for_state(signed_out(1)); }, +[] { return degrade_to_unknown(); }}) {
    FORCE_UNKNOWN.store(false);
    auto result = operation();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "HALYN state root is unavailable");
    EXPECT_EQ(result.error().failure_class(), halyn_core::FailureClass::not_found);
    EXPECT_TRUE(FORCE_UNKNOWN.load());
  }
}

TEST(AuthorityHint, TheStoreReplacesTheFileInItsDirectory) {
  halyn_testing::ScratchDir dir;
  AuthorityHintStore store(dir.path() / "root");
  ASSERT_TRUE(store.publish(kConfiguredHint));
  EXPECT_EQ(read_text(dir.path() / "root" / kHintFileName), kConfigured);
  ASSERT_TRUE(halyn_auth::authority_hint::sync_directory(dir.path() / "root"));
  EXPECT_FALSE(halyn_auth::authority_hint::sync_directory(dir.path() / "absent"));
}

}  // namespace authority_hint_test
