// A Shortcut's run against the double of tests/support/fake_macos_tool.py:
// its command line, its input file (created new and owner-only, never through
// a planted link, removed after every outcome), time-outs that stop the
// child, and the refusals. The temporary directory is the test's own.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/automation/shortcuts.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/process_watch.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace shortcuts_test {

namespace json = halyn_core::json;
namespace shortcuts = halyn_automation::shortcuts;
using halyn_automation::AutomationErrc;
using halyn_automation::AutomationOutput;
using halyn_automation::AutomationResult;
using halyn_testing::FakeMacosTool;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;
using namespace std::chrono_literals;

// The double and a temporary directory of the test's own, where input files go
// (other scratch directories of a test go beside the double, outside it).
struct Fixture {
  FakeMacosTool tool{"shortcuts"};
  ScratchDir temporary;
  ScopedEnv tmpdir{"TMPDIR", temporary.path().string()};

  std::vector<json::Json> runs() const {
    std::vector<json::Json> parsed;
    for (const auto& line : tool.log()) parsed.push_back(*json::read<json::Json>(line));
    return parsed;
  }
};

AutomationResult<AutomationOutput> run(std::string name, std::optional<std::string> input = std::nullopt,
                                       std::optional<std::string> output_type = std::nullopt,
                                       std::optional<std::chrono::nanoseconds> timeout = std::nullopt,
                                       shortcuts::SuffixSource suffix = shortcuts::rand_suffix) {
  return halyn_core::block_on(shortcuts::run(std::move(name), std::move(input), std::move(output_type), timeout,
                                             std::move(suffix)));
}

std::string input_name(std::uint32_t suffix) {
  return fmt::format("halyn-shortcut-input-{}", static_cast<std::uint32_t>(::getpid()) + suffix);
}

TEST(ShortcutRun, TheCommandLineNamesTheShortcutTheOutputAndTheType) {
  struct Case {
    std::string name;
    std::optional<std::string> output_type;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"Morning Routine", std::nullopt, {"run", "Morning Routine", "--output-path", "-"}},
      {"  ", std::nullopt, {"run", "  ", "--output-path", "-"}},
      {"A1B2-C3", "public.plain-text", {"run", "A1B2-C3", "--output-path", "-", "--output-type", "public.plain-text"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.tool.script(R"([{"stdout":"made\n"}])");
    auto ran = run(c.name, std::nullopt, c.output_type);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(*ran, (AutomationOutput{"made", "", 0}));
    auto logged = f.runs();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["argv"].get<std::vector<std::string>>(), c.argv);
    EXPECT_EQ(logged[0]["stdin"], "");
  }
}

TEST(ShortcutRun, InputGoesThroughAnOwnerOnlyFileThatIsGoneAfterEveryOutcome) {
  struct Case {
    const char* what;
    std::string input;
    const char* answer;
    std::optional<std::chrono::nanoseconds> timeout;
    const char* failure;  // nullptr: success
  };
  const Case cases[] = {
      {"success", "hello", R"({"inspect_after":"--input-path"})", std::nullopt, nullptr},
      {"empty input", "", R"({"inspect_after":"--input-path"})", std::nullopt, nullptr},
      {"failure", "hello", R"({"inspect_after":"--input-path","stderr":"no such shortcut","exit":1})",
       std::nullopt, "subprocess failed (exit Some(1)): no such shortcut"},
      {"time-out", "hello", R"({"inspect_after":"--input-path","sleep":60})", 1500ms,
       "subprocess failed (exit None): shortcuts run timed out after 1.5s"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.tool.script(fmt::format("[{}]", c.answer));
    auto ran = run("S", c.input, std::nullopt, c.timeout, [] { return 7u; });
    if (c.failure) {
      ASSERT_FALSE(ran) << c.what;
      EXPECT_EQ(ran.error().message, c.failure);
    } else {
      ASSERT_TRUE(ran) << c.what << ": " << ran.error().message;
    }
    auto logged = f.runs();
    ASSERT_EQ(logged.size(), 1u) << c.what;
    const std::string path = (f.temporary.path() / input_name(7)).string();
    EXPECT_EQ(logged[0]["argv"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"run", "S", "--input-path", path, "--output-path", "-"}))
        << c.what;
    EXPECT_EQ(logged[0]["file"], (json::Json{{"mode", "0600"}, {"text", c.input}})) << c.what;
    EXPECT_TRUE(f.temporary.entries().empty()) << c.what;
  }
}

TEST(ShortcutRun, ARunPastItsTimeOutIsStoppedBeforeItCanActAgain) {
  struct Case {
    std::chrono::nanoseconds timeout;
    const char* message;
  };
  const Case cases[] = {
      {250ms, "subprocess failed (exit None): shortcuts run timed out after 250ms"},
      {0ns, "subprocess failed (exit None): shortcuts run timed out after 0ns"},
  };
  for (const auto& c : cases) {
    Fixture f;
    ScratchDir markers(f.tool.dir().path());
    const auto marker = markers / "woke";
    f.tool.script(fmt::format(R"([{{"sleep":60,"touch":"{}"}}])", marker.string()));
    auto ran = run("S", "input", std::nullopt, c.timeout);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, c.message);
    EXPECT_EQ(ran.error().failure_class(), halyn_core::FailureClass::deadline_exceeded);
    // Once its group is empty the double can never write the marker.
    for (const auto& logged : f.runs()) {
      // The group is killed as the run ends; its members leave a moment later.
      const auto pid = logged["pid"].get<pid_t>();
      EXPECT_TRUE(halyn_testing::eventually([&] { return halyn_core::process_group_is_empty(pid); })) << c.message;
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(f.temporary.entries().empty()) << c.message;
  }
}

TEST(ShortcutRun, ANamePlantedAtTheInputPathIsPassedOverNeverWrittenThrough) {
  Fixture f;
  ScratchDir elsewhere(f.tool.dir().path());
  const auto target = elsewhere / "target";
  halyn_testing::write_file(target, "original");
  const auto planted = f.temporary.path() / input_name(11);
  std::filesystem::create_symlink(target, planted);
  f.tool.script(R"([{"inspect_after":"--input-path"}])");
  std::vector<std::uint32_t> suffixes{11, 12};
  auto ran = run("S", "secret", std::nullopt, std::nullopt, [&suffixes, i = std::size_t{0}]() mutable {
    return suffixes[i++];
  });
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(halyn_testing::read_file(target), "original");
  auto logged = f.runs();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["argv"][3], (f.temporary.path() / input_name(12)).string());
  EXPECT_EQ(logged[0]["file"]["text"], "secret");
  EXPECT_EQ(f.temporary.entries(), std::vector<std::string>{input_name(11)});
}

TEST(ShortcutRun, EightTakenNamesEndTheRunBeforeAnythingStarts) {
  Fixture f;
  halyn_testing::write_file(f.temporary.path() / input_name(3), "someone else's");
  int drawn = 0;
  auto ran = run("S", "input", std::nullopt, std::nullopt, [&drawn] {
    ++drawn;
    return 3u;
  });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind, AutomationErrc::io);
  EXPECT_EQ(ran.error().message, "i/o error: File exists (os error 17)");
  EXPECT_EQ(drawn, 8);
  EXPECT_TRUE(f.tool.log().empty());
  EXPECT_EQ(halyn_testing::read_file(f.temporary.path() / input_name(3)), "someone else's");
}

TEST(ShortcutRun, RefusalsStartNothing) {
  Fixture f;
  auto empty = run("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "invalid input: shortcut name/identifier is empty");

  ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "");
  int drawn = 0;
  auto refused = run("S", "input", std::nullopt, std::nullopt, [&drawn] {
    ++drawn;
    return 5u;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AutomationErrc::unsupported);
  EXPECT_EQ(refused.error().message,
            "automation backend not supported on this platform: process is running inside the macOS App Sandbox; "
            "`shortcuts(1)` invocation is denied by TCC and would fail silently. Disable the sandbox or call this "
            "from a non-sandboxed host.");
  // The input file was written before the refusal, and removed after it.
  EXPECT_EQ(drawn, 1);
  EXPECT_TRUE(f.temporary.entries().empty());
  EXPECT_TRUE(f.tool.log().empty());
}

TEST(ShortcutRun, WithoutTheToolTheStartFailureNamesIt) {
  if (std::filesystem::exists("/usr/bin/shortcuts")) GTEST_SKIP() << "this system has shortcuts";
  ScopedEnv no_double("HALYN_TEST_SHORTCUTS_TOOL", nullptr);
  auto ran = halyn_core::block_on(shortcuts::run_capture(shortcuts::command({"list"})));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind, AutomationErrc::spawn);
  EXPECT_EQ(ran.error().message, "could not spawn subprocess: shortcuts: No such file or directory (os error 2)");
}

TEST(ShortcutRun, TheSuffixIsASubSecondCount) { EXPECT_LT(shortcuts::rand_suffix(), 1'000'000'000u); }

}  // namespace shortcuts_test
