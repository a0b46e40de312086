// The keychain path against the fake tool in real child processes: what the
// tool receives, the busy refusal and the bounded wait, and the checking
// build's switch.
#include <gtest/gtest.h>

#include <fstream>

#include "halyn/core/json_codec.hpp"
#include "halyn/secrets/secret_store.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace fake_tool_test {

using halyn_core::SecretText;
using namespace halyn_secrets;

class SevenProbe final : public KeychainStatusProbe {
 public:
  halyn_core::Result<std::uint32_t, KeychainProbeFailure> status(const std::optional<std::string>&) override {
    return 7u;
  }
};

struct Fixture {
  explicit Fixture(std::chrono::milliseconds wait = std::chrono::milliseconds(60000))
      : executor(wait),
        cli(SystemSecurityCliOptions{.program = tool.wrapper().string(), .probe = &probe, .executor = &executor}),
        store(cli) {}
  halyn_testing::FakeSecurityTool tool;
  SevenProbe probe;
  SecurityCliExecutor executor;
  SystemSecurityCli cli;
  KeychainSecretStore store;

  std::vector<halyn_core::json::Json> log() const {
    std::vector<halyn_core::json::Json> runs;
    for (const auto& line : tool.log()) runs.push_back(halyn_core::json::parse(line).value());
    return runs;
  }
};

const SecretRef kRef = SecretRef::with_default_service("K");

TEST(FakeToolTest, ValuesGoThroughStandardInputAndRoundTrip) {
  for (std::string value : {std::string("a\"b\\c"), std::string(4037, 'x'), std::string("é ☃"), std::string()}) {
    Fixture f;
    ASSERT_TRUE(f.store.put(kRef, SecretText(value)).has_value());
    auto runs = f.log();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["argv"], halyn_core::json::Json({"-q", "-i"}));
    EXPECT_EQ(runs[0]["stdin"], halyn_core::json::Json({"add-generic-password", "-U", "-s", "halyn", "-a", "K", "-w", value}));
    auto read = f.store.get(kRef);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(read->reveal(), value);
    EXPECT_TRUE(f.store.status(kRef)->exists);
    EXPECT_TRUE(f.store.remove(kRef).has_value());
    EXPECT_FALSE(f.store.status(kRef)->exists);
    EXPECT_EQ(f.store.get(kRef).error().display(), "no entry for service=\"halyn\" key=\"K\"");
    EXPECT_TRUE(f.store.remove(kRef).has_value());
  }
}

TEST(FakeToolTest, ScriptedAnswers) {
  struct Case {
    std::string answer;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"exit": 51, "stderr": "no"})", "secret store access denied: no"},
      {R"({"exit": 128, "stderr": "User canceled the operation."})",
       "secret store access cancelled: User canceled the operation."},
      {R"({"exit": 1, "stderr_hex": "ff41"})",
       "secret store error: /usr/bin/security find-generic-password failed: code=1 \xef\xbf\xbd" "A"},
      {R"({"exit": 0, "stderr": "password: 0x414243  \"ABC\"\n"})", "ABC"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.tool.script("[" + c.answer + "]");
    auto r = f.store.get(kRef);
    EXPECT_EQ(r ? r->reveal() : r.error().display(), c.expected) << c.answer;
  }
}

TEST(FakeToolTest, RefusedValuesStartNoRun) {
  for (std::string value : {std::string(4038, 'x'), std::string("a\nb")}) {
    Fixture f;
    EXPECT_EQ(f.store.put(kRef, SecretText(value)).error().kind, SecretErrc::backend);
    EXPECT_TRUE(f.tool.log().empty());
  }
}

TEST(FakeToolTest, AToolEchoingTheValueHasItRedacted) {
  Fixture f;
  f.tool.script(R"([{"exit": 1, "echo_value": true}])");
  auto put = f.store.put(kRef, SecretText("hunter2"));
  EXPECT_EQ(put.error().display(),
            "secret store error: /usr/bin/security add-generic-password failed: code=1 security: could not store "
            "[REDACTED]");
}

TEST(FakeToolTest, OneHelperAtATimeAndABoundedWait) {
  Fixture f(std::chrono::milliseconds(200));
  auto release = f.tool.dir() / "release";
  f.tool.script(R"([{"wait_for": ")" + release.string() + R"("}])");
  // The tool waits for the release file, so the 200 ms wait always ends first.
  EXPECT_EQ(f.store.status(kRef).error().display(),
            "secret store unavailable: macOS keychain helper is still pending; finish or dismiss its authorization "
            "prompt, then retry (helper retained without termination)");
  EXPECT_TRUE(f.executor.busy());
  EXPECT_EQ(f.store.get(kRef).error().display(),
            "secret store unavailable: macOS keychain helper is still pending; finish or dismiss its authorization "
            "prompt, then retry (no additional helper started)");
  auto wait_idle = [&f] {
    for (int i = 0; i < 60000 && f.executor.busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::ofstream(release) << "";
  wait_idle();
  EXPECT_FALSE(f.executor.busy());
  EXPECT_EQ(f.log().size(), 1u);
  // A new helper starts now. It has the same 200 ms, which a child
  // interpreter on a loaded machine may outlast; either answer shows that the
  // run was taken, and a refusal holds no status to read.
  auto status = f.store.status(kRef);
  if (status) {
    EXPECT_FALSE(status->exists);
  } else {
    EXPECT_EQ(status.error().display(),
              "secret store unavailable: macOS keychain helper is still pending; finish or dismiss its authorization "
              "prompt, then retry (helper retained without termination)");
  }
  wait_idle();
  EXPECT_EQ(f.log().size(), 2u);
}

// Through the process-wide store: only a checking build honours the test tool.
TEST(FakeToolTest, CheckingBuildSwitch) {
#if !defined(HALYN_CHECKING_BUILD)
  GTEST_SKIP() << "not a checking build: HALYN_TEST_SECURITY_TOOL is ignored";
#else
  halyn_testing::FakeSecurityTool tool;
  halyn_testing::ScopedEnv path("HALYN_TEST_SECURITY_TOOL", tool.wrapper().string());
  struct Case {
    std::optional<std::string> status;
    bool write;
    std::string expected;
  };
  const std::string prefix = "secret store unavailable: ";
  const Case cases[] = {
      {std::nullopt, true, ""},
      {"7", false, ""},
      {"0", false, prefix + "macOS keychain is locked; unlock it before retrying (no security helper was started)"},
      {"3", true, prefix + "macOS keychain is not readable and writable (no security helper was started)"},
      {"open:-25294", false, prefix + "macOS keychain status probe could not open the selected keychain: code=-25294"},
      {"status:-1", false, prefix + "macOS keychain status probe failed: code=-1"},
  };
  std::size_t runs = 0;
  for (const auto& c : cases) {
    halyn_testing::ScopedEnv status("HALYN_TEST_KEYCHAIN_STATUS", c.status);
    SecretStore& store = system_secret_store();
    std::string got;
    if (c.write) {
      auto r = store.put(kRef, SecretText("v"));
      if (!r) got = r.error().display();
    } else {
      auto r = store.status(kRef);
      if (!r) got = r.error().display();
    }
    EXPECT_EQ(got, c.expected) << c.status.value_or("unset");
    if (c.expected.empty()) ++runs;
    EXPECT_EQ(tool.log().size(), runs);
  }
  auto available = system_secret_store().availability();
  EXPECT_TRUE(available.available) << available.reason.value_or("");
#endif
}

}  // namespace fake_tool_test
