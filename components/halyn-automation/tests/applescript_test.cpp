// The osascript runner against the double of tests/support/fake_macos_tool.py,
// through the real process layer: the command line and standard input it
// gets, how its outputs and its end are read, time-outs, and the refusals
// that start nothing.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/automation/applescript.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/process_watch.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace applescript_test {

namespace json = halyn_core::json;
using halyn_automation::AutomationErrc;
using halyn_automation::AutomationOutput;
using halyn_automation::AutomationResult;
using halyn_automation::applescript::ScriptLanguage;
using halyn_testing::FakeMacosTool;
using halyn_testing::ScopedEnv;
using namespace std::chrono_literals;

AutomationResult<AutomationOutput> run(std::string source, ScriptLanguage language = ScriptLanguage::apple_script,
                                       std::vector<std::string> args = {},
                                       std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
  return halyn_core::block_on(
      halyn_automation::applescript::run_with_args(std::move(source), language, std::move(args), timeout));
}

json::Json only_run(const FakeMacosTool& tool) {
  auto log = tool.log();
  EXPECT_EQ(log.size(), 1u);
  return log.empty() ? json::Json() : *json::read<json::Json>(log.front());
}

TEST(AppleScriptRun, TheScriptGoesOnStandardInputAndTheArgumentsFollowTheLanguage) {
  struct Case {
    ScriptLanguage language;
    std::vector<std::string> args;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {ScriptLanguage::java_script,
       {"a b", "c:d", R"({"x":1})"},
       {"-l", "JavaScript", "-", "a b", "c:d", R"({"x":1})"}},
      {ScriptLanguage::apple_script, {}, {"-l", "AppleScript", "-"}},
      {ScriptLanguage::apple_script, {"", "-e"}, {"-l", "AppleScript", "-", "", "-e"}},
  };
  for (const auto& c : cases) {
    FakeMacosTool tool("osascript");
    auto ran = run("return 1\n", c.language, c.args);
    ASSERT_TRUE(ran) << ran.error().message;
    auto logged = only_run(tool);
    EXPECT_EQ(logged["argv"].get<std::vector<std::string>>(), c.argv);
    EXPECT_EQ(logged["stdin"], "return 1\n");
  }
}

TEST(AppleScriptRun, OutputsLoseTrailingLineFeedsOnlyAndAnExitOfZeroSucceeds) {
  struct Case {
    const char* answer;
    AutomationOutput output;
  };
  const Case cases[] = {
      {R"({"stdout":"done\n\n"})", {"done", "", 0}},
      {R"({"stdout":"done \r\n"})", {"done \r", "", 0}},
      {R"({"stdout":"\n\nx\n"})", {"\n\nx", "", 0}},
      {R"({"stderr":"warn","exit":0})", {"", "warn", 0}},
      {R"({"stdout_hex":"6f6bff0a"})", {"ok\xEF\xBF\xBD", "", 0}},
  };
  for (const auto& c : cases) {
    FakeMacosTool tool("osascript");
    tool.script(fmt::format("[{}]", c.answer));
    auto ran = run("x");
    ASSERT_TRUE(ran) << c.answer << ": " << ran.error().message;
    EXPECT_EQ(*ran, c.output) << c.answer;
  }
}

TEST(AppleScriptRun, AnyOtherEndIsAFailureCarryingBothOutputs) {
  struct Case {
    const char* answer;
    const char* message;
    AutomationOutput carried;
  };
  const Case cases[] = {
      {R"({"stdout":"partial\n","stderr":"boom\n","exit":1})", "subprocess failed (exit Some(1)): boom",
       {"partial", "boom", 1}},
      {R"({"stderr":"dying","signal":9})", "subprocess failed (exit None): dying", {"", "dying", std::nullopt}},
  };
  for (const auto& c : cases) {
    FakeMacosTool tool("osascript");
    tool.script(fmt::format("[{}]", c.answer));
    auto ran = run("x");
    ASSERT_FALSE(ran) << c.answer;
    EXPECT_EQ(ran.error().kind, AutomationErrc::subprocess_failed);
    EXPECT_EQ(ran.error().message, c.message);
    EXPECT_EQ(ran.error().output, c.carried);
  }
}

TEST(AppleScriptRun, ARunPastItsTimeOutFailsAndLeavesNoProcess) {
  struct Case {
    std::chrono::nanoseconds timeout;
    const char* message;
  };
  const Case cases[] = {
      {1000ms, "subprocess failed (exit None): osascript timed out after 1s"},
      {250ms, "subprocess failed (exit None): osascript timed out after 250ms"},
      {0ns, "subprocess failed (exit None): osascript timed out after 0ns"},
  };
  for (const auto& c : cases) {
    FakeMacosTool tool("osascript");
    tool.script(R"([{"sleep":60}])");
    auto ran = run("x", ScriptLanguage::apple_script, {}, c.timeout);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, c.message);
    EXPECT_TRUE(ran.error().output.standard_output.empty());
    EXPECT_FALSE(ran.error().output.exit_code);
    EXPECT_EQ(ran.error().failure_class(), halyn_core::FailureClass::deadline_exceeded);
    // A zero limit may stop the child before it logged anything.
    for (const auto& line : tool.log()) {
      const auto pid = (*json::read<json::Json>(line))["pid"].get<pid_t>();
      EXPECT_TRUE(halyn_testing::eventually([&] { return halyn_core::process_group_is_empty(pid); })) << c.message;
    }
  }
}

TEST(AppleScriptRun, RefusalsComeBeforeAnythingStarts) {
  FakeMacosTool tool("osascript");
  {
    ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "");
    auto empty = run("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, AutomationErrc::invalid_input);
    EXPECT_EQ(empty.error().message, "invalid input: script source is empty");
    auto refused = run("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AutomationErrc::unsupported);
    EXPECT_EQ(refused.error().message,
              "automation backend not supported on this platform: process is running inside the macOS App "
              "Sandbox; AppleScript automation is denied by TCC and would fail silently. Disable the sandbox or "
              "call this from a non-sandboxed host.");
  }
  EXPECT_TRUE(tool.log().empty());
}

TEST(AppleScriptRun, AChildThatLeavesItsScriptUnreadIsAnInputFailure) {
  FakeMacosTool tool("osascript");
  tool.script(R"([{"stdin":"ignore"}])");
  // More than a pipe holds, so the write meets the closed pipe.
  auto ran = run(std::string(4 << 20, 'x'));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind, AutomationErrc::io);
  EXPECT_EQ(ran.error().message, "i/o error: Broken pipe (os error 32)");
}

TEST(AppleScriptRun, WithoutTheToolTheStartFailureNamesIt) {
  if (std::filesystem::exists("/usr/bin/osascript")) GTEST_SKIP() << "this system has osascript";
  ScopedEnv no_double("HALYN_TEST_OSASCRIPT_TOOL", nullptr);
  auto ran = run("x");
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind, AutomationErrc::spawn);
  EXPECT_EQ(ran.error().message, "could not spawn subprocess: osascript: No such file or directory (os error 2)");
}

}  // namespace applescript_test
