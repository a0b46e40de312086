// The Secret Service backend: against a real private gnome-keyring service,
// without any service, and the classification of secret-tool's answers.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "halyn/core/fake_process_runner.hpp"
#include "halyn/secrets/secret_store.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/secret_service_session.hpp"

namespace secret_service_test {

using halyn_core::ExitStatus;
using halyn_core::ScriptedRun;
using halyn_core::SecretText;
using namespace halyn_secrets;

const SecretRef kRef("halyn", "K");
const std::string kElsewhere = "; credentials can also come from the environment or the env file in the state root";

std::string outcome(const SecretResult<SecretText>& r) { return r ? "value:" + r->reveal() : r.error().display(); }

// True when any process's command line holds `value`.
bool in_some_cmdline(const std::string& value) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find(value) != std::string::npos) return true;
  }
  return false;
}

TEST(SecretServiceTest, RoundTripsAgainstARealService) {
  halyn_testing::SecretServiceSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  SecurityCliExecutor executor;
  SecretServiceStore store(SecretServiceOptions{.executor = &executor});

  EXPECT_EQ(store.status(kRef).value(), (SecretStatus{"halyn", "K", false}));
  EXPECT_EQ(outcome(store.get(kRef)), "no entry for service=\"halyn\" key=\"K\"");
  EXPECT_TRUE(store.remove(kRef).has_value());
  for (std::string value : {std::string("plain"), std::string("two\nlines\n"), std::string("nul\0in", 6),
                            std::string(kSecretToolMaxValue, 'z'), std::string("\xff\xfe")}) {
    ASSERT_TRUE(store.put(kRef, SecretText(value)).has_value());
    EXPECT_EQ(outcome(store.get(kRef)), "value:" + value);
    EXPECT_TRUE(store.status(kRef)->exists);
  }
  EXPECT_TRUE(store.remove(kRef).has_value());
  EXPECT_FALSE(store.status(kRef)->exists);

  // secret-tool would keep the first 8 KiB of a longer value and exit 0.
  auto big = store.put(kRef, SecretText(std::string(64 * 1024, 'b')));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().display(),
            "secret store error: secret-tool store: refusing a value of 65536 bytes (secret-tool keeps at most 8191 "
            "and cuts the rest)");
  EXPECT_FALSE(store.status(kRef)->exists);
  EXPECT_EQ(store.availability(), (Availability{true, std::nullopt}));
}

TEST(SecretServiceTest, TheValueNeverReachesACommandLine) {
  halyn_testing::SecretServiceSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  SecurityCliExecutor executor;
  SecretServiceStore store(SecretServiceOptions{.executor = &executor});
  const std::string value = "cmdline-canary-7f3a9c";
  std::atomic<bool> done = false;
  std::atomic<bool> seen = false;
  std::thread scanner([&] {
    while (!done) {
      if (in_some_cmdline(value)) seen = true;
    }
  });
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(store.put(SecretRef("halyn", "canary"), SecretText(value)).has_value());
  done = true;
  scanner.join();
  EXPECT_FALSE(seen);
}

TEST(SecretServiceTest, ALockedCollectionIsUnavailable) {
  halyn_testing::SecretServiceSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  SecurityCliExecutor executor;
  SecretServiceStore store(SecretServiceOptions{.executor = &executor});
  ASSERT_TRUE(store.put(kRef, SecretText("v")).has_value());
  auto lock = halyn_core::default_process_runner().run_blocking(halyn_core::ProcessSpec{
      .argv = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
               "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"}});
  ASSERT_TRUE(lock && lock->status.success());
  const std::string locked = "secret store unavailable: the Secret Service collection is locked and cannot be "
                             "unlocked without a prompt" + kElsewhere;
  EXPECT_EQ(outcome(store.get(kRef)), locked);
  EXPECT_EQ(store.status(kRef).error().display(), locked);
  EXPECT_EQ(store.put(kRef, SecretText("w")).error().display(), locked);
}

TEST(SecretServiceTest, NoServiceReachable) {
  halyn_testing::ScratchDir scratch;
  struct Case {
    std::string program;
    std::string bus;
    std::string cause;
  };
  const Case cases[] = {
      {"secret-tool", "unix:path=" + (scratch / "no-bus").string(), "no D-Bus session bus is reachable"},
      {(scratch / "secret-tool").string(), "", "secret-tool cannot be run ("},
  };
  for (const auto& c : cases) {
    if (c.program == "secret-tool" && !halyn_testing::SecretServiceSession::missing_programs().empty()) {
      std::cout << "skipped the no-bus row: " << halyn_testing::SecretServiceSession::missing_programs() << "\n";
      continue;
    }
    halyn_testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.bus);
    SecurityCliExecutor executor;
    SecretServiceStore store(SecretServiceOptions{.program = c.program, .executor = &executor});
    std::vector<SecretError> errors = {store.get(kRef).error(), store.status(kRef).error(),
                                       store.put(kRef, SecretText("v")).error(), store.remove(kRef).error()};
    for (const auto& e : errors) {
      EXPECT_EQ(e.kind, SecretErrc::unavailable);
      EXPECT_TRUE(e.display().starts_with("secret store unavailable: " + c.cause)) << e.display();
      EXPECT_TRUE(e.display().ends_with(kElsewhere)) << e.display();
    }
    auto available = store.availability();
    EXPECT_FALSE(available.available);
    EXPECT_EQ(available.reason, errors[1].display());
  }
}

TEST(SecretServiceTest, ClassifiesSecretToolAnswers) {
  struct Case {
    ScriptedRun answer;
    std::string expected;
  };
  const std::string unavailable = "secret store unavailable: ";
  const Case cases[] = {
      {ScriptedRun{ExitStatus{1, 0}, "", "secret-tool: Cannot create an item in a locked collection\n"},
       unavailable + "the Secret Service collection is locked and cannot be unlocked without a prompt" + kElsewhere},
      {ScriptedRun{ExitStatus{1, 0}, "",
                   "secret-tool: The name org.freedesktop.secrets was not provided by any .service files\n"},
       unavailable + "no Secret Service answers on the session bus" + kElsewhere},
      {ScriptedRun{ExitStatus{1, 0}, "", "secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY\n"},
       unavailable + "no D-Bus session bus is reachable" + kElsewhere},
      {ScriptedRun{ExitStatus{1, 0}, "", "secret-tool: rejected pw-9 (pw-9)\n"},
       "secret store error: secret-tool store failed: code=1 secret-tool: rejected [REDACTED] ([REDACTED])"},
      {ScriptedRun{ExitStatus{0, 0}, "", "secret-tool: something odd\n"},
       "secret store error: secret-tool store failed: code=0 secret-tool: something odd"},
  };
  for (const auto& c : cases) {
    halyn_core::FakeProcessRunner runner;
    runner.script(c.answer);
    SecurityCliExecutor executor;
    SecretServiceStore store(SecretServiceOptions{.runner = &runner, .executor = &executor});
    auto put = store.put(kRef, SecretText("pw-9"));
    EXPECT_EQ(put ? std::string() : put.error().display(), c.expected);
    auto seen = runner.seen().at(0);
    EXPECT_EQ(seen.argv, (std::vector<std::string>{"secret-tool", "store", "--label", "halyn K", "service", "halyn",
                                                   "account", "K"}));
    EXPECT_EQ(std::get<SecretText>(seen.input).reveal(), "pw-9");
  }
}

TEST(SecretServiceTest, AChildThatExitsBeforeReadingItsInput) {
  // More than a pipe holds, so the write cannot finish before the child exits.
  SecurityCliExecutor executor;
  auto ran = executor.run(halyn_core::default_process_runner(),
                          halyn_core::ProcessSpec{.argv = {"/bin/true"}, .input = SecretText(std::string(1 << 20, 'v'))},
                          "store");
  ASSERT_TRUE(ran.has_value());
  ASSERT_FALSE(ran->has_value());
  EXPECT_EQ(ran->error().message, "stdin write: Broken pipe");
  EXPECT_FALSE(executor.busy());
}

}  // namespace secret_service_test
