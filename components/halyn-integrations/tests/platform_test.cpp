// The macOS tools' paths, the doubles a checking build runs in their place,
// and the texts every child of the integrations shares. The doubles run
// through the real process layer.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/text.hpp"
#include "halyn/integrations/platform.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace platform_test {

namespace json = halyn_core::json;
namespace platform = halyn_integrations::platform;
using halyn_testing::FakeMacosTool;
using halyn_testing::ScopedEnv;
using platform::Tool;
using namespace std::chrono_literals;

struct ToolRow {
  Tool tool;
  std::string_view name;
  std::string_view path;
  std::string_view variable;
};

constexpr ToolRow kTools[] = {
    {Tool::osascript, "osascript", "/usr/bin/osascript", "HALYN_TEST_OSASCRIPT_TOOL"},
    {Tool::sqlite3, "sqlite3", "/usr/bin/sqlite3", "HALYN_TEST_SQLITE3_TOOL"},
    {Tool::plutil, "plutil", "/usr/bin/plutil", "HALYN_TEST_PLUTIL_TOOL"},
    {Tool::swiftc, "swiftc", "/usr/bin/swiftc", "HALYN_TEST_SWIFTC_TOOL"},
    {Tool::codesign, "codesign", "/usr/bin/codesign", "HALYN_TEST_CODESIGN_TOOL"},
    {Tool::swift, "swift", "/usr/bin/swift", "HALYN_TEST_SWIFT_TOOL"},
};

TEST(ToolPaths, TheVariableNamesTheProgramOnlyWhenSetAndNotEmpty) {
  for (const auto& row : kTools) {
    const std::string variable(row.variable);
    EXPECT_EQ(platform::tool_name(row.tool), row.name);
    EXPECT_EQ(platform::tool_path(row.tool), row.path);
    EXPECT_EQ(platform::test_tool_variable(row.tool), row.variable);
    {
      ScopedEnv unset(variable.c_str(), nullptr);
      EXPECT_EQ(platform::tool_program(row.tool), row.path);
    }
    {
      ScopedEnv empty(variable.c_str(), "");
      EXPECT_EQ(platform::tool_program(row.tool), row.path);
    }
    ScopedEnv set(variable.c_str(), "/tmp/double");
#if defined(HALYN_CHECKING_BUILD)
    EXPECT_EQ(platform::tool_program(row.tool), "/tmp/double");
#else
    EXPECT_EQ(platform::tool_program(row.tool), row.path);
#endif
  }
}

TEST(ChildDeadline, TheVariableCapsTheNominalWait) {
  struct Row {
    std::optional<std::string> value;
    std::chrono::milliseconds expected;
  };
  const Row rows[] = {
#if defined(HALYN_CHECKING_BUILD)
      {"50", 50ms},
      {"0", 0ms},
      {"200000", 120s},  // never longer than the nominal wait
#endif
      {std::nullopt, 120s},
      {"", 120s},
      {"fifty", 120s},
      {"50ms", 120s},
      {"-50", 120s},
      {" 50", 120s},
  };
  for (const auto& row : rows) {
    ScopedEnv env("HALYN_TEST_CHILD_DEADLINE_MS", row.value);
    EXPECT_EQ(halyn_core::child_deadline(120s), row.expected) << row.value.value_or("<unset>");
  }
}

TEST(ExitStatusText, ExitsAndSignals) {
  struct Row {
    halyn_core::ExitStatus status;
    std::string_view text;
  };
  const Row rows[] = {
      {{0, 0}, "exit status: 0"},
      {{3, 0}, "exit status: 3"},
      {{0, 9}, "signal: 9 (SIGKILL)"},
      {{0, 15}, "signal: 15 (SIGTERM)"},
      {{0, 6}, "signal: 6 (SIGABRT)"},
      {{0, 64}, "signal: 64"},
  };
  for (const auto& row : rows) EXPECT_EQ(halyn_core::exit_status_text(row.status), row.text);
}

#if defined(HALYN_CHECKING_BUILD)

halyn_core::ProcessResult run_osascript(std::vector<std::string> args, halyn_core::ProcessInput input = {}) {
  halyn_core::ProcessSpec spec;
  spec.argv.push_back(platform::tool_program(Tool::osascript));
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.input = std::move(input);
  return halyn_core::default_process_runner().run_blocking(std::move(spec));
}

// 1 MiB of numbered pieces, so that a lost or reordered piece shows.
std::string megabyte() {
  std::string out;
  for (int line = 0; out.size() < (1u << 20); ++line) out += fmt::format("{:07};", line);
  return out;
}

TEST(MacosToolDouble, WithoutTheVariableTheAbsentToolIsRun) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env("HALYN_TEST_OSASCRIPT_TOOL", value);
    auto run = run_osascript({"-e", "1"});
    ASSERT_FALSE(run);
    EXPECT_EQ(halyn_core::start_failure_text(run.error(), halyn_core::ErrnoWording::with_number),
            "No such file or directory (os error 2)");
  }
  ScopedEnv missing("HALYN_TEST_OSASCRIPT_TOOL", "/nonexistent/halyn-double/osascript");
  auto run = run_osascript({});
  ASSERT_FALSE(run);
  EXPECT_EQ(halyn_core::start_failure_text(run.error(), halyn_core::ErrnoWording::with_number),
            "No such file or directory (os error 2)");
}

TEST(MacosToolDouble, WithoutTheVariableDebiansSqliteServes) {
  ScopedEnv env("HALYN_TEST_SQLITE3_TOOL", nullptr);
  halyn_core::ProcessSpec spec;
  spec.argv = {platform::tool_program(Tool::sqlite3), "-readonly", "-json", ":memory:", "select 1 as a"};
  auto run = halyn_core::default_process_runner().run_blocking(std::move(spec));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(halyn_core::exit_status_text(run->status), "exit status: 0");
  EXPECT_EQ(halyn_core::trim_whitespace(run->standard_output.bytes), R"([{"a":1}])");
}

TEST(MacosToolDouble, AnswersAsScriptedAndHowItEndedIsTold) {
  FakeMacosTool osascript("osascript");
  osascript.script(R"([
      {"argv": ["exit"], "stderr": "boom", "exit": 3},
      {"argv": ["kill"], "signal": 9},
      {"argv": ["lossy"], "stderr_hex": "6f6bff0a"},
      {"argv": ["big"], "stdout": ")" + megabyte() + R"("},
      {"argv_prefix": ["-l", "JavaScript"], "stdout": "{\"ok\":true}\n", "once": true},
      {"argv_prefix": ["-l"], "stdout": "again"}
  ])");
  struct Row {
    std::vector<std::string> args;
    std::string status;
    std::string out;
    std::string err;
  };
  const Row rows[] = {
      {{"exit"}, "exit status: 3", "", "boom"},
      {{"kill"}, "signal: 9 (SIGKILL)", "", ""},
      {{"lossy"}, "exit status: 0", "", "ok\xEF\xBF\xBD\n"},
      {{"-l", "JavaScript", "-"}, "exit status: 0", "{\"ok\":true}\n", ""},
      {{"-l", "JavaScript", "-"}, "exit status: 0", "again", ""},
      {{"unscripted"}, "exit status: 0", "", ""},
  };
  for (const auto& row : rows) {
    auto run = run_osascript(row.args);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(halyn_core::exit_status_text(run->status), row.status) << row.args[0];
    EXPECT_EQ(run->standard_output.bytes, row.out) << row.args[0];
    EXPECT_EQ(halyn_core::to_utf8_lossy(run->standard_error.bytes), row.err) << row.args[0];
  }

  auto big = run_osascript({"big"});
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_FALSE(big->standard_output.cut);
  EXPECT_TRUE(big->standard_output.bytes == megabyte()) << big->standard_output.bytes.size();
}

TEST(MacosToolDouble, TheLogHoldsArgvStdinAndChosenEnvironment) {
  FakeMacosTool sqlite3("sqlite3");
  sqlite3.script(R"([{"log_env": ["HALYN_FAKE_PROBE", "HALYN_FAKE_ABSENT"], "stdout": "[]"}])");
  ScopedEnv probe("HALYN_FAKE_PROBE", "seen");
  ScopedEnv absent("HALYN_FAKE_ABSENT", nullptr);
  ScopedEnv env(sqlite3.variable().c_str(), sqlite3.wrapper().string());
  halyn_core::ProcessSpec spec;
  spec.argv = {platform::tool_program(Tool::sqlite3), "-readonly", "-json", "a b", "\xC3\xBC", ""};
  spec.input = std::string("SELECT 1;\n\xFF\x00x", 13);
  spec.working_directory = sqlite3.dir().path();
  auto run = halyn_core::default_process_runner().run_blocking(std::move(spec));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->standard_output.bytes, "[]");

  const auto lines = sqlite3.log();
  ASSERT_EQ(lines.size(), 1u);
  auto entry = json::read<json::Json>(lines[0]);
  ASSERT_TRUE(entry) << lines[0];
  EXPECT_EQ(json::write((*entry)["tool"]), R"("sqlite3")");
  EXPECT_EQ(json::write((*entry)["argv"]), "[\"-readonly\",\"-json\",\"a b\",\"\xC3\xBC\",\"\"]");
  EXPECT_EQ(json::write((*entry)["stdin"]), "null");  // not UTF-8
  EXPECT_EQ(json::write((*entry)["stdin_hex"]), R"("53454c45435420313b0aff0078")");
  EXPECT_EQ(json::write((*entry)["env"]), R"({"HALYN_FAKE_ABSENT":null,"HALYN_FAKE_PROBE":"seen"})");
  EXPECT_EQ(json::write((*entry)["cwd"]), json::write(json::Json(sqlite3.dir().path().string())));
}

TEST(MacosToolDouble, TwoToolsKeepTheirScriptsAndLogsApart) {
  FakeMacosTool osascript("osascript");
  FakeMacosTool plutil("plutil");
  osascript.script(R"([{"stdout": "from osascript"}])");
  plutil.script(R"([{"tool": "plutil", "stdout": "from plutil"}])");
  auto first = run_osascript({"-e", "x"}, std::string("script text"));
  halyn_core::ProcessSpec spec;
  spec.argv = {platform::tool_program(Tool::plutil), "-convert", "json"};
  spec.environment.start_empty = true;
  auto second = halyn_core::default_process_runner().run_blocking(std::move(spec));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->standard_output.bytes, "from osascript");
  EXPECT_EQ(second->standard_output.bytes, "from plutil");
  ASSERT_EQ(osascript.log().size(), 1u);
  ASSERT_EQ(plutil.log().size(), 1u);
  EXPECT_NE(osascript.log()[0].find(R"("stdin":"script text")"), std::string::npos) << osascript.log()[0];
  EXPECT_NE(plutil.log()[0].find(R"("argv":["-convert","json"])"), std::string::npos) << plutil.log()[0];
}

#endif

}  // namespace platform_test
