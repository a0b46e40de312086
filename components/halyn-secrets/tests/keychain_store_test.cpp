// The keychain path against the recording process runner: what each answer
// of the tool becomes, the refusals made before any run, keychain selection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "halyn/core/fake_process_runner.hpp"
#include "halyn/secrets/secret_store.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace keychain_store_test {

using halyn_core::ExitStatus;
using halyn_core::ScriptedRun;
using halyn_core::SecretText;
using namespace halyn_secrets;

class FixedProbe final : public KeychainStatusProbe {
 public:
  explicit FixedProbe(halyn_core::Result<std::uint32_t, KeychainProbeFailure> answer) : answer_(answer) {}
  halyn_core::Result<std::uint32_t, KeychainProbeFailure> status(const std::optional<std::string>&) override {
    return answer_;
  }

 private:
  halyn_core::Result<std::uint32_t, KeychainProbeFailure> answer_;
};

struct Fixture {
  explicit Fixture(halyn_core::Result<std::uint32_t, KeychainProbeFailure> bits = 7u)
      : probe(bits), cli(SystemSecurityCliOptions{.program = "/fake/security", .runner = &runner, .probe = &probe,
                                                  .executor = &executor}),
        store(cli) {}
  halyn_core::FakeProcessRunner runner;
  FixedProbe probe;
  SecurityCliExecutor executor{std::chrono::milliseconds(60000)};
  SystemSecurityCli cli;
  KeychainSecretStore store;
};

ScriptedRun exited(int code, std::string standard_error = "", std::string standard_output = "") {
  return ScriptedRun{ExitStatus{code, 0}, std::move(standard_output), std::move(standard_error)};
}

const SecretRef kRef = SecretRef::with_default_service("K");

std::string text_of(const SecretResult<SecretText>& r) { return r ? r->reveal() : r.error().display(); }

TEST(KeychainStoreTest, GetReadsThePasswordLine) {
  struct Case {
    ScriptedRun answer;
    std::string expected;
  };
  const Case cases[] = {
      {exited(0, "password: \n"), ""},
      {exited(0, "keychain: x\npassword: \"v w\"\n"), "v w"},
      {exited(0, "password: 0x414243  \"ABC\"\n"), "ABC"},
      {exited(0, "password: 0x61626364\n"), "abcd"},
      {exited(0, "", "password: \"out\"\n"), "out"},
      {exited(0, "password: 0x41424\n"),
       "secret store error: /usr/bin/security find-generic-password printed invalid password hex: \"41424\""},
      {exited(0, "password: 0xFF\n"),
       "secret store error: /usr/bin/security find-generic-password password was not valid utf-8: invalid byte "
       "sequence"},
      {exited(0, "password: v\n"),
       "secret store error: /usr/bin/security find-generic-password printed an unrecognized password line"},
      {exited(0, "nothing\n"),
       "secret store error: /usr/bin/security find-generic-password -g did not print a password line"},
      {exited(0, "\xff\n"),
       "secret store error: /usr/bin/security find-generic-password stderr was not valid utf-8: invalid byte "
       "sequence"},
      {exited(44), "no entry for service=\"halyn\" key=\"K\""},
      {exited(51, "denied"), "secret store access denied: denied"},
      {exited(128, "User canceled the operation.\n"), "secret store access cancelled: User canceled the operation."},
      {exited(128, "other"), "secret store error: /usr/bin/security find-generic-password failed: code=128 other"},
      {exited(36, "User interaction is not allowed."), "secret store access denied: User interaction is not allowed."},
      {exited(1, "  boom \n"), "secret store error: /usr/bin/security find-generic-password failed: code=1 boom"},
      {ScriptedRun{ExitStatus{0, 9}}, "secret store error: /usr/bin/security find-generic-password failed: code=-1 "},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.runner.script(c.answer);
    EXPECT_EQ(text_of(f.store.get(kRef)), c.expected) << c.answer.standard_error;
    ASSERT_EQ(f.runner.seen().size(), 1u);
    EXPECT_EQ(f.runner.seen()[0].argv, (std::vector<std::string>{"/fake/security", "find-generic-password", "-s",
                                                                 "halyn", "-a", "K", "-g"}));
  }
}

TEST(KeychainStoreTest, NotFoundKeepsAndEscapesBothNames) {
  auto error = SecretError::not_found("s\"\\", "k\n\x01");
  EXPECT_EQ(error.display(), "no entry for service=\"s\\\"\\\\\" key=\"k\\n\\u{1}\"");
  EXPECT_EQ(error.service, "s\"\\");
  EXPECT_EQ(error.key, "k\n\x01");
  EXPECT_EQ(error.failure_class(), halyn_core::FailureClass::not_found);
  EXPECT_EQ(error_code(error.kind), "not_found");
}

// Names are quoted byte by byte: NUL as \u{0}, invisible characters kept.
TEST(KeychainStoreTest, NotFoundQuotesNamesByteByByte) {
  auto error = SecretError::not_found(std::string("s\0t", 3), "k\u200b");
  EXPECT_EQ(error.display(), "no entry for service=\"s\\u{0}t\" key=\"k\u200b\"");
}

TEST(KeychainStoreTest, StatusAndDeleteReadExitCode44AsAbsent) {
  Fixture f;
  f.runner.script(exited(44));
  f.runner.script(exited(0));
  f.runner.script(exited(44));
  f.runner.script(exited(2, "x"));
  EXPECT_EQ(f.store.status(kRef).value(), (SecretStatus{"halyn", "K", false}));
  EXPECT_EQ(f.store.status(kRef).value(), (SecretStatus{"halyn", "K", true}));
  EXPECT_TRUE(f.store.remove(kRef).has_value());
  EXPECT_EQ(f.store.remove(kRef).error().display(),
            "secret store error: /usr/bin/security delete-generic-password failed: code=2 x");
  EXPECT_EQ(f.runner.seen()[0].argv,
            (std::vector<std::string>{"/fake/security", "find-generic-password", "-s", "halyn", "-a", "K"}));
  EXPECT_EQ(f.runner.seen()[2].argv,
            (std::vector<std::string>{"/fake/security", "delete-generic-password", "-s", "halyn", "-a", "K"}));
}

// A runner that fails by throwing, so the helper ends without a reply.
class ThrowingRunner final : public halyn_core::ProcessRunner {
 public:
  boost::asio::awaitable<halyn_core::ProcessResult> run(halyn_core::ProcessSpec) override {
    throw std::runtime_error("runner broke");
  }
  halyn_core::ProcessResult run_blocking(halyn_core::ProcessSpec) override { throw std::runtime_error("runner broke"); }
};

TEST(KeychainStoreTest, AHelperGoneWithoutReplyingIsReportedAndFreesTheExecutor) {
  ThrowingRunner broken;
  FixedProbe probe(7u);
  SecurityCliExecutor executor{std::chrono::milliseconds(60000)};
  SystemSecurityCli cli(
      SystemSecurityCliOptions{.program = "/fake/security", .runner = &broken, .probe = &probe, .executor = &executor});
  KeychainSecretStore store(cli);
  EXPECT_EQ(text_of(store.get(kRef)),
            "secret store unavailable: macOS keychain helper worker disconnected; retry the credential operation");
  EXPECT_FALSE(executor.busy());

  // The same executor runs the next helper.
  halyn_core::FakeProcessRunner runner;
  runner.script(exited(0, "password: \"v\"\n"));
  SystemSecurityCli working(
      SystemSecurityCliOptions{.program = "/fake/security", .runner = &runner, .probe = &probe, .executor = &executor});
  EXPECT_EQ(text_of(KeychainSecretStore(working).get(kRef)), "v");
}

TEST(KeychainStoreTest, PutSendsTheValueOnlyOnStandardInput) {
  Fixture f;
  ASSERT_TRUE(f.store.put(kRef, SecretText("a\"b\\c")).has_value());
  auto run = f.runner.seen().at(0);
  EXPECT_EQ(run.argv, (std::vector<std::string>{"/fake/security", "-q", "-i"}));
  ASSERT_TRUE(std::holds_alternative<SecretText>(run.input));
  EXPECT_EQ(std::get<SecretText>(run.input).reveal(),
            "\"add-generic-password\" \"-U\" \"-s\" \"halyn\" \"-a\" \"K\" \"-w\" \"a\\\"b\\\\c\"\n");
}

TEST(KeychainStoreTest, ValuesTheLineCannotCarryAreRefusedBeforeAnyRun) {
  struct Case {
    std::string value;
    std::string expected;  // empty: accepted
  };
  const std::string refused = "secret store error: /usr/bin/security add-generic-password: refusing to pass the value "
                              "as a command-line argument ";
  const Case cases[] = {
      {std::string(4037, 'x'), ""},
      {std::string(4038, 'x'), refused + "(exceeds the helper's 4096-byte interactive line)"},
      {"a\nb", refused + "(contains a newline or NUL)"},
      {std::string("a\0b", 3), refused + "(contains a newline or NUL)"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto put = f.store.put(kRef, SecretText(c.value));
    EXPECT_EQ(put ? std::string() : put.error().display(), c.expected) << c.value.size();
    EXPECT_EQ(f.runner.seen().size(), c.expected.empty() ? 1u : 0u);
  }
}

TEST(KeychainStoreTest, TheValueNeverShowsInAnErrorText) {
  Fixture f;
  f.runner.script(exited(1, "could not store s3cr3t (s3cr3t)"));
  EXPECT_EQ(f.store.put(kRef, SecretText("s3cr3t")).error().display(),
            "secret store error: /usr/bin/security add-generic-password failed: code=1 could not store [REDACTED] "
            "([REDACTED])");
}

TEST(KeychainStoreTest, PreflightStartsNoProcess) {
  struct Case {
    halyn_core::Result<std::uint32_t, KeychainProbeFailure> bits;
    bool write;
    std::string expected;
  };
  const std::string prefix = "secret store unavailable: ";
  const Case cases[] = {
      {0u, false, prefix + "macOS keychain is locked; unlock it before retrying (no security helper was started)"},
      {1u, false, prefix + "macOS keychain is not readable (no security helper was started)"},
      {3u, true, prefix + "macOS keychain is not readable and writable (no security helper was started)"},
      {std::unexpected(KeychainProbeFailure{KeychainProbeFailure::Call::open, -25294}), false,
       prefix + "macOS keychain status probe could not open the selected keychain: code=-25294"},
      {std::unexpected(KeychainProbeFailure{KeychainProbeFailure::Call::status, -25291}), true,
       prefix + "macOS keychain status probe failed: code=-25291"},
  };
  for (const auto& c : cases) {
    Fixture f(c.bits);
    SecretError error = c.write ? f.store.put(kRef, SecretText("v")).error() : f.store.status(kRef).error();
    EXPECT_EQ(error.display(), c.expected);
    EXPECT_EQ(error.kind, SecretErrc::unavailable);
    EXPECT_TRUE(f.runner.seen().empty());
  }
}

TEST(KeychainStoreTest, AvailabilityChecksThenWritesTheProbeItem) {
  Fixture f;
  f.runner.script(exited(44));
  EXPECT_EQ(f.store.availability(), (Availability{true, std::nullopt}));
  ASSERT_EQ(f.runner.seen().size(), 2u);
  EXPECT_EQ(f.runner.seen()[0].argv, (std::vector<std::string>{"/fake/security", "find-generic-password", "-s",
                                                               "halyn-internal", "-a", "__availability_probe__"}));
  EXPECT_EQ(std::get<SecretText>(f.runner.seen()[1].input).reveal(),
            "\"add-generic-password\" \"-U\" \"-s\" \"halyn-internal\" \"-a\" \"__availability_probe__\" \"-w\" "
            "\"halyn-availability-probe\"\n");

  Fixture locked(0u);
  EXPECT_EQ(locked.store.availability(),
            (Availability{false, "secret store unavailable: macOS keychain is locked; unlock it before retrying (no "
                                 "security helper was started)"}));
}

TEST(KeychainStoreTest, PutJsonWritesCompactText) {
  Fixture f;
  halyn_core::json::Json value = {{"a", 1}, {"b", "x"}};
  ASSERT_TRUE(f.store.put_json(kRef, value).has_value());
  EXPECT_EQ(std::get<SecretText>(f.runner.seen().at(0).input).reveal(),
            "\"add-generic-password\" \"-U\" \"-s\" \"halyn\" \"-a\" \"K\" \"-w\" \"{\\\"a\\\":1,\\\"b\\\":\\\"x\\\"}\"\n");
}

// Keychain selection: HALYN_KEYCHAIN_PATH checked against its proof root.
TEST(KeychainStoreTest, KeychainSelection) {
  halyn_testing::ScratchDir scratch;
  auto root = scratch / "root";
  std::filesystem::create_directory(root);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  auto keychain = root / "test.keychain-db";
  std::ofstream(keychain) << "x";
  std::filesystem::permissions(keychain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  auto readable = root / "readable.keychain-db";
  std::ofstream(readable) << "x";
  std::filesystem::permissions(readable, std::filesystem::perms::group_read, std::filesystem::perm_options::add);
  auto link = root / "link.keychain-db";
  std::filesystem::create_symlink(keychain, link);
  auto outside = scratch / "outside.keychain-db";
  std::ofstream(outside) << "x";
  std::filesystem::permissions(outside, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  auto foreign = root / "foreign.keychain-db";
  std::ofstream(foreign) << "x";
  std::filesystem::permissions(foreign, std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
  const bool can_chown = ::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;

  const std::string prefix = "secret store error: select macOS keychain: ";
  const std::string file_refusal =
      prefix + "isolated Keychain must be an owner-private, non-symlink regular file owned by the current user";
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> proof_root;
    std::string expected;  // empty: selected, appended as the last argument
  };
  std::vector<Case> cases = {
      {keychain.string(), root.string(), ""},
      {link.string(), root.string(), file_refusal},
      {readable.string(), root.string(), file_refusal},
      {outside.string(), root.string(), prefix + "isolated Keychain must be canonically contained by its proof root"},
      {"relative.keychain-db", root.string(), prefix + "isolated Keychain path and proof root must be absolute"},
      {keychain.string(), std::nullopt, prefix + "HALYN_KEYCHAIN_PATH requires HALYN_KEYCHAIN_PROOF_ROOT"},
      {keychain.string(), "", prefix + "HALYN_KEYCHAIN_PATH requires HALYN_KEYCHAIN_PROOF_ROOT"},
      {keychain.string(), keychain.string(),
       prefix + "Keychain proof root must be an owner-private, non-symlink directory owned by the current user"},
      {"", std::nullopt, "default"},
  };
  if (can_chown) cases.push_back({foreign.string(), root.string(), file_refusal});
  for (const auto& c : cases) {
    halyn_testing::ScopedEnv path("HALYN_KEYCHAIN_PATH", c.path);
    halyn_testing::ScopedEnv proof("HALYN_KEYCHAIN_PROOF_ROOT", c.proof_root);
    Fixture f;
    f.runner.script(exited(44));
    auto status = f.store.status(kRef);
    if (c.expected.empty() || c.expected == "default") {
      ASSERT_TRUE(status.has_value()) << status.error().display();
      std::vector<std::string> argv = {"/fake/security", "find-generic-password", "-s", "halyn", "-a", "K"};
      if (c.expected.empty()) argv.push_back(std::filesystem::canonical(keychain).string());
      EXPECT_EQ(f.runner.seen().at(0).argv, argv);
    } else {
      ASSERT_FALSE(status.has_value()) << *c.path;
      EXPECT_EQ(status.error().display(), c.expected) << *c.path;
      EXPECT_TRUE(f.runner.seen().empty());
    }
  }
}

}  // namespace keychain_store_test
