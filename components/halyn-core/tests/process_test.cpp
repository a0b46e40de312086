#include "halyn/core/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/runtime.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "process_fixtures.hpp"

namespace process_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using halyn_core::block_on;
using halyn_core::FailureClass;
using halyn_core::ProcessErrc;
using halyn_core::ProcessResult;
using halyn_core::ProcessSpec;
using halyn_testing::ScratchDir;

// Every one-shot case runs both ways.
enum class Mode { blocking, awaitable };
constexpr Mode kModes[] = {Mode::blocking, Mode::awaitable};

const char* name_of(Mode mode) { return mode == Mode::blocking ? "blocking" : "awaitable"; }

ProcessResult run(Mode mode, ProcessSpec spec) {
  auto& runner = halyn_core::default_process_runner();
  if (mode == Mode::blocking) return runner.run_blocking(std::move(spec));
  return block_on(runner.run(std::move(spec)));
}

ProcessSpec shell(std::string line) { return ProcessSpec::shell(std::move(line)); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// 1 MB that is not one byte repeated, so that a lost or reordered piece shows.
std::string megabyte() {
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return bytes;
}

TEST(ProcessRun, ReportsHowTheChildEnded) {
  struct Case {
    std::string line;
    halyn_core::ExitStatus status;
  };
  const Case cases[] = {
      {"exit 0", {.code = 0}},
      {"exit 1", {.code = 1}},
      {"exit 255", {.code = 255}},
      {"kill -TERM $$", {.code = -1, .signal = SIGTERM}},
      {"kill -KILL $$", {.code = -1, .signal = SIGKILL}},
  };
  for (Mode mode : kModes) {
    for (const Case& c : cases) {
      auto ran = run(mode, shell(c.line));
      ASSERT_TRUE(ran) << name_of(mode) << " " << c.line << ": " << ran.error().message;
      EXPECT_EQ(ran->status, c.status) << name_of(mode) << " " << c.line;
      EXPECT_EQ(ran->status.success(), c.line == "exit 0");
      EXPECT_GT(ran->elapsed.count(), 0);
    }
  }
}

TEST(ProcessRun, SignalsHaveTheirSymbolicNames) {
  const std::pair<int, std::string_view> cases[] = {
      {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGSEGV, "SIGSEGV"},
      {SIGPIPE, "SIGPIPE"}, {SIGABRT, "SIGABRT"}, {0, ""},           {64, ""},
  };
  for (const auto& [number, name] : cases) EXPECT_EQ(halyn_core::signal_name(number), name) << number;
}

TEST(ProcessRun, ExitStatusText) {
  const std::pair<halyn_core::ExitStatus, std::string_view> cases[] = {
      {{0, 0}, "exit status: 0"},
      {{3, 0}, "exit status: 3"},
      {{0, SIGKILL}, "signal: 9 (SIGKILL)"},
      {{0, SIGTERM}, "signal: 15 (SIGTERM)"},
      {{0, 64}, "signal: 64"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(halyn_core::exit_status_text(status), text) << text;
}

TEST(ProcessRun, StartFailureTextIsTheSystemsReason) {
  using halyn_core::ErrnoWording;
  using halyn_core::ProcessErrc;
  const auto refused = halyn_core::make_error(ProcessErrc::program_not_runnable, "tool", "No such file or directory")
                           .keep_errno(ENOENT);
  const auto plain = halyn_core::make_error(ProcessErrc::invalid_spec, "the argument vector is empty");
  const struct {
    halyn_core::ProcessError error;
    ErrnoWording wording;
    std::string_view text;
  } cases[] = {
      {refused, ErrnoWording::description, "No such file or directory"},
      {refused, ErrnoWording::with_number, "No such file or directory (os error 2)"},
      {plain, ErrnoWording::description, "invalid process spec: the argument vector is empty"},
      {plain, ErrnoWording::with_number, "invalid process spec: the argument vector is empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_core::start_failure_text(c.error, c.wording), c.text);
}

TEST(ProcessRun, StartFailuresAreTheKindsBeforeTheProgramRan) {
  using halyn_core::ProcessErrc;
  for (ProcessErrc kind : {ProcessErrc::program_not_runnable, ProcessErrc::working_directory,
                           ProcessErrc::start_failed}) {
    EXPECT_TRUE(halyn_core::is_start_failure(kind));
  }
  for (ProcessErrc kind : {ProcessErrc::invalid_spec, ProcessErrc::timed_out, ProcessErrc::wait_failed,
                           ProcessErrc::lifeline, ProcessErrc::abandoned}) {
    EXPECT_FALSE(halyn_core::is_start_failure(kind));
  }
}

TEST(ProcessRun, CapturesBothOutputsUpToTheirCaps) {
  struct Case {
    std::string line;
    std::size_t stdout_cap;
    std::size_t stderr_cap;
    std::string out;
    bool out_cut;
    std::string err;
    bool err_cut;
    ProcessSpec::CapKeeps keeps = ProcessSpec::CapKeeps::first;
  };
  constexpr auto kLast = ProcessSpec::CapKeeps::last;
  const Case cases[] = {
      {"printf out; printf err >&2", halyn_core::kUncapped, halyn_core::kUncapped, "out", false, "err", false},
      {"printf abcdef; printf uvwxyz >&2", 3, 6, "abc", true, "uvwxyz", false},
      {"printf abc", 0, 0, "", true, "", false},
      // Far more than a pipe holds, on both outputs: reading goes on past the
      // cap, so the child is never held up.
      {"head -c 3000000 /dev/zero | tr '\\0' x; head -c 3000000 /dev/zero >&2", 4, 2, "xxxx", true,
       std::string(2, '\0'), true},
      // The last bytes, also when they arrive in many reads far past the cap.
      {"printf abcdef; printf uvwxyz >&2", 3, 6, "def", true, "uvwxyz", false, kLast},
      {"head -c 3000000 /dev/zero; printf tail; head -c 3000000 /dev/zero | tr '\\0' y >&2; printf end >&2", 0,
       70000, "", true, std::string(69997, 'y') + "end", true, kLast},
  };
  for (Mode mode : kModes) {
    for (const Case& c : cases) {
      ProcessSpec spec = shell(c.line);
      spec.stdout_cap = c.stdout_cap;
      spec.stderr_cap = c.stderr_cap;
      spec.cap_keeps = c.keeps;
      auto ran = run(mode, std::move(spec));
      ASSERT_TRUE(ran) << name_of(mode) << " " << c.line << ": " << ran.error().message;
      EXPECT_EQ(ran->standard_output.bytes, c.out) << name_of(mode) << " " << c.line;
      EXPECT_EQ(ran->standard_output.cut, c.out_cut) << name_of(mode) << " " << c.line;
      EXPECT_EQ(ran->standard_error.bytes, c.err) << name_of(mode) << " " << c.line;
      EXPECT_EQ(ran->standard_error.cut, c.err_cut) << name_of(mode) << " " << c.line;
    }
  }
}

TEST(ProcessRun, WritesStandardInputWhileDrainingTheOutputs) {
  const std::string bytes = megabyte();
  struct Case {
    const char* what;
    halyn_core::ProcessInput input;
    std::string line;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      // cat writes back as it reads: a run that wrote everything first would stall.
      {"plain bytes echoed", bytes, "cat", bytes, ""},
      {"plain bytes counted", bytes, "wc -c | tr -d ' '", "1048576\n", ""},
      {"echoed on both outputs", bytes, "tee /dev/stderr", bytes, bytes},
      {"a secret", halyn_core::SecretText("s3cret-token"), "cat", "s3cret-token", ""},
      {"empty input", std::string(), "cat; echo end", "end\n", ""},
      {"no input reads /dev/null", std::monostate(), "cat; echo end", "end\n", ""},
  };
  for (Mode mode : kModes) {
    for (const Case& c : cases) {
      ProcessSpec spec = shell(c.line);
      spec.input = c.input;
      auto ran = run(mode, std::move(spec));
      ASSERT_TRUE(ran) << name_of(mode) << " " << c.what << ": " << ran.error().message;
      EXPECT_TRUE(ran->standard_output.bytes == c.out) << name_of(mode) << " " << c.what;
      EXPECT_TRUE(ran->standard_error.bytes == c.err) << name_of(mode) << " " << c.what;
      EXPECT_TRUE(ran->status.success()) << name_of(mode) << " " << c.what;
    }
  }
}

TEST(ProcessRun, ChildThatLeavesItsInputUnreadIsABrokenPipe) {
  for (Mode mode : kModes) {
    // More than a pipe holds, so that the write must still be going when
    // the child has gone.
    ProcessSpec spec{.argv = {"true"}, .input = megabyte()};
    auto ran = run(mode, std::move(spec));
    ASSERT_FALSE(ran) << name_of(mode);
    EXPECT_EQ(ran.error().kind, ProcessErrc::stdin_write);
    EXPECT_EQ(ran.error().message, "stdin write: Broken pipe");
    EXPECT_EQ(ran.error().os_errno(), EPIPE) << name_of(mode);
  }
  // The writing thread's signal mask is back as it was, with nothing pending.
  sigset_t mask;
  sigset_t pending;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ProcessRun, EnvironmentIsSetRemovedOrStartedEmpty) {
  halyn_testing::ScopedEnv present("HALYN_PROCESS_TEST_PRESENT", "inherited");
  struct Case {
    const char* what;
    halyn_core::EnvironmentChanges changes;
    std::vector<std::string> argv;
    std::string out;
  };
  const std::string show = "printf '%s|%s' \"${HALYN_PROCESS_TEST_PRESENT-unset}\" \"${HALYN_PROCESS_TEST_SET-unset}\"";
  const Case cases[] = {
      {"inherited", {}, {"sh", "-c", show}, "inherited|unset"},
      {"set", {.set = {{"HALYN_PROCESS_TEST_SET", "a value"}}}, {"sh", "-c", show}, "inherited|a value"},
      {"set over inherited", {.set = {{"HALYN_PROCESS_TEST_PRESENT", "new"}}}, {"sh", "-c", show}, "new|unset"},
      {"removed", {.remove = {"HALYN_PROCESS_TEST_PRESENT"}}, {"sh", "-c", show}, "unset|unset"},
      {"empty", {.start_empty = true}, {"/usr/bin/env"}, ""},
      {"empty with one set", {.start_empty = true, .set = {{"ONLY", "1"}}}, {"/usr/bin/env"}, "ONLY=1\n"},
  };
  for (Mode mode : kModes) {
    for (const Case& c : cases) {
      auto ran = run(mode, ProcessSpec{.argv = c.argv, .environment = c.changes});
      ASSERT_TRUE(ran) << name_of(mode) << " " << c.what << ": " << ran.error().message;
      EXPECT_EQ(ran->standard_output.bytes, c.out) << name_of(mode) << " " << c.what;
    }
  }
}

TEST(ProcessRun, RunsInTheGivenWorkingDirectory) {
  ScratchDir scratch;
  for (Mode mode : kModes) {
    auto ran = run(mode, ProcessSpec{.argv = {"pwd"}, .working_directory = scratch.path()});
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->standard_output.bytes, scratch.path().string() + "\n");

    auto missing = run(mode, ProcessSpec{.argv = {"pwd"}, .working_directory = scratch / "missing"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ProcessErrc::working_directory);
    EXPECT_EQ(missing.error().message,
              "cannot use working directory '" + (scratch / "missing").string() + "': No such file or directory");
  }
}

TEST(ProcessRun, ProgramThatCannotRunIsItsOwnError) {
  ScratchDir scratch;
  std::ofstream(scratch / "plain") << "echo never\n";
  ::chmod((scratch / "plain").c_str(), 0644);
  struct Case {
    std::string program;
    std::string reason;
    FailureClass failure;
  };
  const Case cases[] = {
      {"halyn-no-such-program", "No such file or directory", FailureClass::not_found},
      {(scratch / "missing").string(), "No such file or directory", FailureClass::not_found},
      {scratch.path().string(), "Permission denied", FailureClass::permission_denied},
      {(scratch / "plain").string(), "Permission denied", FailureClass::permission_denied},
  };
  for (Mode mode : kModes) {
    for (const Case& c : cases) {
      auto ran = run(mode, ProcessSpec{.argv = {c.program, "x"}});
      ASSERT_FALSE(ran) << name_of(mode) << " " << c.program;
      EXPECT_EQ(ran.error().kind, ProcessErrc::program_not_runnable);
      EXPECT_EQ(ran.error().message, "cannot run '" + c.program + "': " + c.reason);
      EXPECT_EQ(ran.error().failure_class(), c.failure) << c.program;
    }
  }
}

// A separate program file runs while the child sees argument zero as given;
// the file is taken as a path, never looked up on PATH.
TEST(ProcessRun, ProgramFileRunsInPlaceOfArgumentZero) {
  struct Case {
    std::filesystem::path program;
    std::string output;  // empty: the run fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {"/bin/sh", "as-given\n", ""},
      {"sh", "", "cannot run 'sh': No such file or directory"},
      {"", "", "invalid process spec: the program file is empty"},
  };
  for (Mode mode : kModes) {
    for (const Case& c : cases) {
      auto ran = run(mode, ProcessSpec{.argv = {"as-given", "-c", "echo \"$0\""}, .program = c.program});
      if (c.output.empty()) {
        ASSERT_FALSE(ran) << name_of(mode) << " " << c.program;
        EXPECT_EQ(ran.error().message, c.error);
        continue;
      }
      ASSERT_TRUE(ran) << name_of(mode) << " " << c.program << ": " << ran.error().message;
      EXPECT_EQ(ran->standard_output.bytes, c.output);
    }
  }
}

TEST(ProcessRun, RefusesAProcessSpecTheSystemCouldNotTake) {
  struct Case {
    ProcessSpec spec;
    std::string message;
  };
  const Case cases[] = {
      {ProcessSpec{}, "invalid process spec: the argument vector is empty"},
      {ProcessSpec{.argv = {"echo", std::string("a\0b", 3)}}, "invalid process spec: argument 1 contains NUL"},
      {ProcessSpec{.argv = {"env"}, .environment = {.set = {{"A=B", "c"}}}},
       "invalid process spec: environment name 'A=B' is not valid"},
  };
  for (Mode mode : kModes) {
    for (const Case& c : cases) {
      auto ran = run(mode, c.spec);
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().kind, ProcessErrc::invalid_spec);
      EXPECT_EQ(ran.error().message, c.message);
      EXPECT_EQ(ran.error().failure_class(), FailureClass::invalid_input);
    }
  }
}

TEST(ProcessRun, TimeOutStopsTheChildAndItsGrandchild) {
  for (Mode mode : kModes) {
    ScratchDir scratch;
    auto pids = scratch / "pids";
    // The bound leaves a loaded machine time to start the shell and let it
    // write its process ids before the time-out stops it.
    ProcessSpec spec = shell("sleep 60 & echo $$ $! > '" + pids.string() + "'; wait");
    spec.timeout = 3s;
    auto ran = run(mode, std::move(spec));
    ASSERT_FALSE(ran) << name_of(mode);
    EXPECT_EQ(ran.error().kind, ProcessErrc::timed_out);
    EXPECT_EQ(ran.error().message, "'sh' timed out after 3000ms");
    EXPECT_EQ(ran.error().failure_class(), FailureClass::deadline_exceeded);
    pid_t leader = 0;
    pid_t grandchild = 0;
    std::ifstream(pids) >> leader >> grandchild;
    ASSERT_GT(grandchild, 0) << "the shell did not start within the time-out";
    EXPECT_TRUE(process_fixtures::eventually([&] { return halyn_core::process_group_is_empty(leader); }));
    EXPECT_TRUE(process_fixtures::process_is_gone(grandchild));
    EXPECT_TRUE(process_fixtures::process_is_gone(leader));
  }
}

// A named pipe the child writes its ids into: opening it waits for the
// other side, so the test knows the child runs without timing it.
class IdPipe {
 public:
  IdPipe() { ::mkfifo(path().c_str(), 0600); }
  std::filesystem::path path() const { return scratch_ / "ids"; }
  std::string command() const { return "sleep 60 & echo $$ $! > '" + path().string() + "'; wait"; }
  std::pair<pid_t, pid_t> read() const {
    pid_t leader = 0;
    pid_t grandchild = 0;
    std::ifstream(path()) >> leader >> grandchild;
    return {leader, grandchild};
  }

 private:
  ScratchDir scratch_;
};

void expect_stopped(std::pair<pid_t, pid_t> ids) {
  ASSERT_GT(ids.second, 0);
  EXPECT_TRUE(process_fixtures::eventually([&] { return halyn_core::process_group_is_empty(ids.first); }));
  EXPECT_TRUE(process_fixtures::process_is_gone(ids.first));
  EXPECT_TRUE(process_fixtures::process_is_gone(ids.second));
}

TEST(ProcessRun, CancelledRunStopsItsGroupBeforeItEnds) {
  using namespace asio::experimental::awaitable_operators;
  IdPipe ids;
  std::pair<pid_t, pid_t> seen;
  std::optional<ProcessResult> ran;
  // On the calling thread, so that the race's cancellation reaches the run
  // on the one thread that runs it.
  block_on(halyn_core::on_calling_thread([&]() -> asio::awaitable<void> {
    auto run_it = [&]() -> asio::awaitable<void> {
      ran = co_await halyn_core::default_process_runner().run(shell(ids.command()));
    };
    auto read_ids = [&]() -> asio::awaitable<void> {
      seen = co_await halyn_core::run_blocking([&] { return ids.read(); });
    };
    // Reading the ids wins; the run is cancelled, and the race ends only
    // once the run did.
    co_await (run_it() || read_ids());
  }()));
  ASSERT_TRUE(ran.has_value());
  ASSERT_FALSE(*ran);
  EXPECT_EQ(ran->error().kind, ProcessErrc::abandoned);
  EXPECT_EQ(ran->error().message, "the run of 'sh' was abandoned by its caller");
  EXPECT_EQ(ran->error().failure_class(), FailureClass::cancelled);
  // The run reaped its leader before it answered.
  EXPECT_TRUE(process_fixtures::process_is_gone(seen.first));
  expect_stopped(seen);
}

TEST(ProcessRun, DroppedRunStopsItsGroup) {
  IdPipe ids;
  std::pair<pid_t, pid_t> seen;
  {
    asio::io_context io;
    asio::co_spawn(io, halyn_core::default_process_runner().run(shell(ids.command())), asio::detached);
    io.poll();  // the run starts its child and waits
    seen = ids.read();
  }  // the context goes with the run's frame
  EXPECT_TRUE(process_fixtures::process_is_gone(seen.first));
  expect_stopped(seen);
}

TEST(ProcessRun, ChildHoldsOnlyTheStandardDescriptors) {
  // Left open across exec on purpose: the child must still not see it.
  int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  for (Mode mode : kModes) {
    // cat takes the input first, so that its write never meets a child
    // that has already gone.
    ProcessSpec spec = shell("cat > /dev/null; exec ls -l /proc/self/fd");
    spec.input = std::string("x");
    auto ran = run(mode, std::move(spec));
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(process_fixtures::listed_descriptors(ran->standard_output.bytes), (std::set<int>{0, 1, 2}))
        << ran->standard_output.bytes;
  }
  ::close(inheritable);
}

}  // namespace process_test
