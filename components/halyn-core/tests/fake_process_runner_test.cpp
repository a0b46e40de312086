#include "halyn/core/fake_process_runner.hpp"

#include <gtest/gtest.h>

#include "halyn/core/runtime.hpp"
#include "halyn/testing/manual_clock.hpp"

namespace fake_process_runner_test {

using namespace std::chrono_literals;
using halyn_core::block_on;
using halyn_core::ExitStatus;
using halyn_core::FakeProcessRunner;
using halyn_core::ProcessErrc;
using halyn_core::ProcessResult;
using halyn_core::ProcessSpec;
using halyn_core::ScriptedRun;
using halyn_core::SecretText;

ProcessResult run(FakeProcessRunner& runner, bool blocking, ProcessSpec spec) {
  if (blocking) return runner.run_blocking(std::move(spec));
  return block_on(runner.run(std::move(spec)));
}

TEST(FakeProcessRunner, AnswersAsScriptedInOrder) {
  struct Case {
    ScriptedRun answer;
    ProcessSpec spec;
    ExitStatus status;
    std::string out;
    bool out_cut;
    std::string err;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {{.status = {.code = 3}, .standard_output = "out", .standard_error = "err"},
       {.argv = {"tool"}},
       {.code = 3},
       "out",
       false,
       "err",
       std::nullopt},
      {{.status = {.code = -1, .signal = 9}}, {.argv = {"tool"}}, {.code = -1, .signal = 9}, "", false, "", std::nullopt},
      {{.standard_output = "abcdef"}, {.argv = {"tool"}, .stdout_cap = 2}, {}, "ab", true, "", std::nullopt},
      {{.standard_output = "abcdef"},
       {.argv = {"tool"}, .stdout_cap = 2, .cap_keeps = halyn_core::ProcessSpec::CapKeeps::last},
       {},
       "ef",
       true,
       "",
       std::nullopt},
      {{.delay = 1ms}, {.argv = {"tool"}, .timeout = 1s}, {}, "", false, "", std::nullopt},
      {{.delay = 1h}, {.argv = {"slow"}, .timeout = 5ms}, {}, "", false, "", "'slow' timed out after 5ms"},
      {{.error = halyn_core::make_error(ProcessErrc::program_not_runnable, "tool", "No such file or directory")},
       {.argv = {"tool"}},
       {},
       "",
       false,
       "",
       "cannot run 'tool': No such file or directory"},
  };
  for (bool blocking : {true, false}) {
    halyn_testing::ManualClock clock;
    FakeProcessRunner runner(clock);
    for (const Case& c : cases) runner.script(c.answer);
    for (const Case& c : cases) {
      auto ran = run(runner, blocking, c.spec);
      if (c.failure) {
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().message, *c.failure);
        continue;
      }
      ASSERT_TRUE(ran) << ran.error().message;
      EXPECT_EQ(ran->status, c.status);
      EXPECT_EQ(ran->standard_output.bytes, c.out);
      EXPECT_EQ(ran->standard_output.cut, c.out_cut);
      EXPECT_EQ(ran->standard_error.bytes, c.err);
    }
    // Past the script: a run that exits 0 and prints nothing.
    auto unscripted = run(runner, blocking, {.argv = {"tool"}});
    ASSERT_TRUE(unscripted);
    EXPECT_TRUE(unscripted->status.success());
    EXPECT_EQ(runner.seen().size(), std::size(cases) + 1);
    // Both forms waited on the clock, not on the thread: the scripted delay,
    // or the time-out where that was shorter.
    EXPECT_EQ(clock.slept(), std::chrono::nanoseconds(1ms + 5ms));
  }
}

TEST(FakeProcessRunner, RecordsWhatEachRunWasAskedFor) {
  FakeProcessRunner runner;
  ASSERT_TRUE(runner.run_blocking(ProcessSpec{.argv = {"git", "status"},
                                              .environment = {.start_empty = true, .set = {{"GIT_DIR", "/r"}}},
                                              .working_directory = "/work",
                                              .input = SecretText("token")}));
  ASSERT_TRUE(block_on(runner.run(ProcessSpec{.argv = {"cat"}, .program = "/bin/cat", .input = std::string("bytes")})));
  auto refused = runner.run_blocking(ProcessSpec{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProcessErrc::invalid_spec);

  auto seen = runner.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].argv, (std::vector<std::string>{"git", "status"}));
  EXPECT_EQ(seen[0].environment, (std::map<std::string, std::string>{{"GIT_DIR", "/r"}}));
  EXPECT_EQ(seen[0].working_directory, std::filesystem::path("/work"));
  EXPECT_EQ(std::get<SecretText>(seen[0].input).reveal(), "token");
  EXPECT_EQ(seen[1].argv, (std::vector<std::string>{"cat"}));
  EXPECT_EQ(seen[0].program, std::nullopt);
  EXPECT_EQ(seen[1].program, std::filesystem::path("/bin/cat"));
  EXPECT_EQ(std::get<std::string>(seen[1].input), "bytes");
  EXPECT_FALSE(seen[1].environment.empty());  // this process's environment
}

}  // namespace fake_process_runner_test
