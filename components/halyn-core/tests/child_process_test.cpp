#include "halyn/core/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/runtime.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/process_watch.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "process_fixtures.hpp"

namespace child_process_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using halyn_core::block_on;
using halyn_core::ChildProcess;
using halyn_core::ChildSpec;
using halyn_core::ExitStatus;
using halyn_core::OutputStream;
using halyn_core::ProcessErrc;
using halyn_testing::ScratchDir;

constexpr OutputStream kOut = OutputStream::standard_output;
constexpr OutputStream kErr = OutputStream::standard_error;

ChildProcess start(ChildSpec spec) {
  auto child = ChildProcess::start(std::move(spec));
  if (!child) throw std::runtime_error(child.error().message);
  return std::move(*child);
}

ChildProcess start_shell(std::string line) { return start(ChildSpec{.argv = {"sh", "-c", std::move(line)}}); }

std::optional<std::string> line_of(ChildProcess& child, OutputStream stream) {
  auto line = block_on(child.read_line(stream));
  if (!line) throw std::runtime_error(line.error().message);
  return *line;
}

ExitStatus wait_for(ChildProcess& child) {
  auto status = block_on(child.wait());
  if (!status) throw std::runtime_error(status.error().message);
  return *status;
}

TEST(ChildProcess, ReadsLinesAsTheyArriveAndWritesItsInput) {
  ChildProcess child = start_shell("echo ready; while read line; do echo \"got $line\"; echo \"err $line\" >&2; done");
  EXPECT_EQ(line_of(child, kOut), "ready");
  // Each answer comes back before the next line is written: the child is
  // read while it runs, not after it ended.
  for (std::string word : {"one", "two", "three"}) {
    ASSERT_TRUE(block_on(child.write(word + "\n")));
    EXPECT_EQ(line_of(child, kOut), "got " + word);
    EXPECT_EQ(line_of(child, kErr), "err " + word);
  }
  EXPECT_EQ(child.try_wait().value(), std::nullopt);
  child.close_input();
  EXPECT_EQ(line_of(child, kOut), std::nullopt);
  EXPECT_EQ(line_of(child, kErr), std::nullopt);
  EXPECT_EQ(wait_for(child), ExitStatus{.code = 0});
  EXPECT_EQ(child.try_wait().value(), ExitStatus{.code = 0});
  auto closed = block_on(child.write("late\n"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ProcessErrc::stdin_closed);
}

TEST(ChildProcess, ProgramFileRunsInPlaceOfArgumentZero) {
  ChildProcess child = start(ChildSpec{.argv = {"as-given", "-c", "echo \"$0\""}, .program = "/bin/sh"});
  EXPECT_EQ(line_of(child, kOut), "as-given");
  EXPECT_EQ(wait_for(child), ExitStatus{.code = 0});
}

TEST(ChildProcess, LastLineWithoutFeedAndChunks) {
  ChildProcess lines = start_shell("printf 'a\\n\\nb'");
  std::vector<std::optional<std::string>> seen;
  do {
    seen.push_back(line_of(lines, kOut));
  } while (seen.back());
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"a", "", "b", std::nullopt}));

  ChildProcess chunks = start_shell("head -c 1000000 /dev/zero");
  std::size_t total = 0;
  while (true) {
    auto chunk = block_on(chunks.read_chunk(kOut));
    ASSERT_TRUE(chunk);
    if (!*chunk) break;
    EXPECT_FALSE((*chunk)->empty());
    total += (*chunk)->size();
  }
  EXPECT_EQ(total, 1000000u);
  EXPECT_EQ(wait_for(chunks), ExitStatus{.code = 0});
}

TEST(ChildProcess, WriteToAChildThatEndedIsABrokenPipe) {
  ChildProcess child = start(ChildSpec{.argv = {"true"}});
  EXPECT_EQ(wait_for(child), ExitStatus{.code = 0});
  auto wrote = block_on(child.write("nobody reads this\n"));
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().message, "stdin write: Broken pipe");
}

TEST(ChildProcess, TerminateGivesTheGroupItsGraceThenKills) {
  struct Case {
    const char* what;
    std::string line;
    std::chrono::milliseconds grace;
    ExitStatus status;
  };
  const Case cases[] = {
      // TERM ends it well within the grace, which is never waited out.
      {"ends on TERM", "echo ready; sleep 60 & wait", 60s, {.code = -1, .signal = SIGTERM}},
      // It ignores TERM (and so do the sleeps it starts): only KILL ends it.
      {"ignores TERM", "trap '' TERM; echo ready; while :; do sleep 1; done", 100ms, {.code = -1, .signal = SIGKILL}},
  };
  for (const Case& c : cases) {
    ChildProcess child = start_shell(c.line);
    ASSERT_EQ(line_of(child, kOut), "ready") << c.what;
    auto status = block_on(child.terminate(c.grace));
    ASSERT_TRUE(status) << c.what << ": " << status.error().message;
    EXPECT_EQ(*status, c.status) << c.what;
    EXPECT_TRUE(process_fixtures::eventually([&] { return child.group_is_empty(); })) << c.what;
  }
}

TEST(ChildProcess, DroppedWhileRunningIsStoppedAndReaped) {
  pid_t leader = 0;
  pid_t grandchild = 0;
  {
    ChildProcess child = start_shell("sleep 60 & echo $$ $!; wait");
    auto ids = line_of(child, kOut).value();
    std::sscanf(ids.c_str(), "%d %d", &leader, &grandchild);
    EXPECT_EQ(leader, child.pid());
    EXPECT_FALSE(child.group_is_empty());
  }
  // Reaped, so no zombie: the pid is no child of this process any more.
  EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(process_fixtures::eventually([&] { return halyn_core::process_group_is_empty(leader); }));
  EXPECT_TRUE(process_fixtures::process_is_gone(grandchild));
}

TEST(ChildProcess, AppendsBothOutputsToItsLogFile) {
  ScratchDir scratch;
  auto log = scratch / "child.log";
  std::ofstream(log) << "earlier\n";
  ChildProcess child = start(ChildSpec{.argv = {"sh", "-c", "echo out; echo err >&2"}, .log_file = log});
  EXPECT_EQ(wait_for(child), ExitStatus{.code = 0});
  std::ifstream in(log);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "earlier\nout\nerr\n");
  auto read = block_on(child.read_line(kOut));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ProcessErrc::output_not_piped);

  auto refused = ChildProcess::start(ChildSpec{.argv = {"true"}, .log_file = scratch / "missing" / "x.log"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProcessErrc::log_file);
  EXPECT_EQ(refused.error().failure_class(), halyn_core::FailureClass::not_found);
}

TEST(ChildProcess, AppendsEachOutputToALogFileOfItsOwn) {
  ScratchDir scratch;
  const ChildSpec::LogFiles logs{.standard_output = scratch / "out.log", .standard_error = scratch / "err.log"};
  for (int run = 0; run < 2; ++run) {
    ChildProcess child = start(ChildSpec{.argv = {"sh", "-c", "echo out; echo err >&2"}, .log_files = logs});
    EXPECT_EQ(wait_for(child), ExitStatus{.code = 0});
  }
  EXPECT_EQ(halyn_testing::read_file(logs.standard_output), "out\nout\n");
  EXPECT_EQ(halyn_testing::read_file(logs.standard_error), "err\nerr\n");
  EXPECT_EQ(halyn_testing::mode_of(logs.standard_output), 0600U);
  EXPECT_EQ(halyn_testing::mode_of(logs.standard_error), 0600U);

  const ChildSpec::LogFiles unopenable{.standard_output = scratch / "fine.log",
                                       .standard_error = scratch / "missing" / "err.log"};
  auto refused = ChildProcess::start(ChildSpec{.argv = {"touch", (scratch / "ran").string()}, .log_files = unopenable});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProcessErrc::log_file);
  EXPECT_FALSE(std::filesystem::exists(scratch / "ran"));
}

// Fields 5 and 6 of /proc/<pid>/stat: the process group and the session.
std::pair<long, long> group_and_session(pid_t pid) {
  const std::string stat = halyn_testing::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  long group = 0;
  long session = 0;
  std::sscanf(stat.c_str() + stat.rfind(')') + 2, "%*c %*d %ld %ld", &group, &session);
  return {group, session};
}

TEST(ChildProcess, ANewSessionIsLedByTheChildAsItsGroupIs) {
  ChildProcess child = start(ChildSpec{.argv = {"sleep", "60"}, .new_session = true});
  EXPECT_EQ(group_and_session(child.pid()), (std::pair<long, long>(child.pid(), child.pid())));
  ChildProcess plain = start(ChildSpec{.argv = {"sleep", "60"}});
  EXPECT_EQ(group_and_session(plain.pid()).first, plain.pid());
  EXPECT_EQ(group_and_session(plain.pid()).second, ::getsid(0));
}

TEST(ChildProcess, ReleasedWithoutStoppingItRunsOnAndIsReapedOnceItEnds) {
  pid_t pid = 0;
  std::optional<halyn_core::GroupSignaller> signaller;
  {
    ChildProcess child = start(ChildSpec{.argv = {"sleep", "60"}, .stop_on_release = false});
    pid = child.pid();
    signaller.emplace(child.group_signaller());
  }
  EXPECT_FALSE(process_fixtures::process_is_gone(pid));
  EXPECT_FALSE(signaller->leader_reaped());
  EXPECT_TRUE(signaller->signal(SIGTERM));
  EXPECT_TRUE(process_fixtures::eventually([&] { return signaller->leader_reaped(); }));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(signaller->signal(SIGKILL));

  // One that already ended is reaped as the handle goes.
  ChildProcess ended = start(ChildSpec{.argv = {"true"}, .stop_on_release = false});
  EXPECT_EQ(wait_for(ended), ExitStatus{.code = 0});
  auto ended_signaller = ended.group_signaller();
  { ChildProcess gone = std::move(ended); }
  EXPECT_TRUE(ended_signaller.leader_reaped());

  auto refused = ChildProcess::start(ChildSpec{.argv = {"true"}, .lifeline = true, .stop_on_release = false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProcessErrc::invalid_spec);
}

TEST(ChildProcess, ChildHoldsOnlyTheStandardDescriptors) {
  int inheritable = ::open("/dev/null", O_RDONLY);  // left open across exec on purpose
  ASSERT_GE(inheritable, 0);
  ChildProcess child = start(ChildSpec{.argv = {"ls", "-l", "/proc/self/fd"}, .lifeline = true});
  std::string listing;
  while (auto line = line_of(child, kOut)) listing += *line + "\n";
  EXPECT_EQ(process_fixtures::listed_descriptors(listing), (std::set<int>{0, 1, 2})) << listing;
  ::close(inheritable);
}

// The parent of a child with a lifeline, run as a process of its own (this
// test program again) so that the test can kill it: it starts the child,
// prints the child's group and waits to be killed.
constexpr const char* kParentRole = "HALYN_PROCESS_TEST_LIFELINE_PARENT";

TEST(ChildProcess, LifelineParent) {
  if (std::getenv(kParentRole) == nullptr) GTEST_SKIP() << "runs only as the parent of LifelineStopsTheGroupOfAKilledParent";
  ChildProcess child = start(ChildSpec{.argv = {"sh", "-c", "sleep 60 & sleep 60"}, .lifeline = true, .stop_grace = 100ms});
  std::printf("\nlifeline-group %d\n", child.pid());
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) != 0) {
  }
}

TEST(ChildProcess, LifelineStopsTheGroupOfAKilledParent) {
  ChildProcess parent = start(ChildSpec{.argv = {"/proc/self/exe", "--gtest_filter=ChildProcess.LifelineParent"},
                                        .environment = {.set = {{kParentRole, "1"}}}});
  pid_t group = 0;
  while (group == 0) {
    auto line = line_of(parent, kOut);
    ASSERT_TRUE(line) << "the parent ended before it started its child";
    std::sscanf(line->c_str(), "lifeline-group %d", &group);
  }
  ASSERT_FALSE(halyn_core::process_group_is_empty(group));
  ::kill(parent.pid(), SIGKILL);
  EXPECT_EQ(wait_for(parent), (ExitStatus{.code = -1, .signal = SIGKILL}));
  EXPECT_TRUE(process_fixtures::eventually([&] { return halyn_core::process_group_is_empty(group); }));
}

TEST(ChildProcess, StartRefusesWhatCannotRun) {
  auto missing = ChildProcess::start(ChildSpec{.argv = {"halyn-no-such-program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cannot run 'halyn-no-such-program': No such file or directory");
  auto empty = ChildProcess::start(ChildSpec{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, ProcessErrc::invalid_spec);
}

// Two pipes, close-on-exec as this process keeps them: the child reads one
// and writes the other.
struct PipePair {
  halyn_core::UniqueFd to_child_read, to_child_write, from_child_read, from_child_write;
  PipePair() {
    int a[2];
    int b[2];
    if (::pipe2(a, O_CLOEXEC) != 0 || ::pipe2(b, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    to_child_read.reset(a[0]);
    to_child_write.reset(a[1]);
    from_child_read.reset(b[0]);
    from_child_write.reset(b[1]);
  }
};

// The child lists its descriptors on stdout, then answers one line read on
// `in` with "got <line>" on `out` (both as numbers of the child).
TEST(ChildProcess, ExtraDescriptorsSitAtTheirNumbersAndNothingElseIsInherited) {
  struct Case {
    std::string name;
    // The child's numbers for the read end and the write end; 0 means "the
    // number of the other end in this process", so that each source lies at
    // the other's target and a naive placement would overwrite one of them.
    int in;
    int out;
  };
  for (const Case& c : std::vector<Case>{
           {"three and four", 3, 4}, {"swapped onto each other", 0, 0}, {"apart, an inherited one between", 3, 20}}) {
    SCOPED_TRACE(c.name);
    PipePair pipes;
    // Left open across exec on purpose, at 10 or above: between the numbers
    // of the third case.
    int opened = ::open("/dev/null", O_RDONLY);
    int inheritable = ::fcntl(opened, F_DUPFD, 10);
    ::close(opened);
    const int in = c.in != 0 ? c.in : pipes.from_child_write.get();
    const int out = c.out != 0 ? c.out : pipes.to_child_read.get();
    std::string script = fmt::format(
        "ls -l /proc/self/fd; echo; read line < /proc/self/fd/{}; echo \"got $line\" > /proc/self/fd/{}", in, out);
    ChildProcess child = start(ChildSpec{.argv = {"sh", "-c", script},
                                         .extra_descriptors = {{.number = in, .descriptor = pipes.to_child_read.get()},
                                                               {.number = out, .descriptor = pipes.from_child_write.get()}}});
    ::close(inheritable);
    std::string listing;
    while (auto line = line_of(child, kOut)) {
      if (line->empty()) break;
      listing += *line + "\n";
    }
    EXPECT_EQ(process_fixtures::listed_descriptors(listing), (std::set<int>{0, 1, 2, std::min(in, out), std::max(in, out)}))
        << listing;
    // Ours stay open here and close-on-exec.
    for (int fd : {pipes.to_child_read.get(), pipes.from_child_write.get()}) EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
    ASSERT_EQ(::write(pipes.to_child_write.get(), "hello\n", 6), 6);
    pipes.from_child_write.reset();
    pipes.to_child_read.reset();
    std::string answer;
    char buffer[64];
    for (ssize_t got; (got = ::read(pipes.from_child_read.get(), buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    EXPECT_EQ(answer, "got hello\n");
    EXPECT_EQ(wait_for(child), ExitStatus{});
  }
}

// A write to a pipe whose reader is gone fails with EPIPE and raises no
// SIGPIPE (one left pending would end this process once unblocked).
TEST(ChildProcess, WritesToAChildPipeWithoutAReaderFailWithoutASignal) {
  PipePair pipes;
  pipes.to_child_read.reset();
  EXPECT_EQ(halyn_core::write_to_child_pipe(pipes.to_child_write.get(), "x"), -EPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_NE(sigismember(&pending, SIGPIPE), 1);
  EXPECT_EQ(halyn_core::write_to_child_pipe(pipes.to_child_write.get(), "y"), -EPIPE);
}

TEST(ChildProcess, ExtraDescriptorsThatCannotBePlacedAreRefused) {
  struct Case {
    std::string name;
    std::vector<halyn_core::ExtraDescriptor> extra;
  };
  for (const Case& c : std::vector<Case>{{"a standard number", {{.number = 2, .descriptor = 0}}},
                                         {"a number twice", {{.number = 3, .descriptor = 0}, {.number = 3, .descriptor = 1}}},
                                         {"no descriptor", {{.number = 3, .descriptor = -1}}}}) {
    SCOPED_TRACE(c.name);
    auto refused = ChildProcess::start(ChildSpec{.argv = {"true"}, .extra_descriptors = c.extra});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ProcessErrc::invalid_spec);
  }
}

}  // namespace child_process_test
