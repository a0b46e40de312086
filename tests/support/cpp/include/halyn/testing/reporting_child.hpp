// A child process that reports on a pipe until the test kills it: the
// writers of the crash tests, killed at a moment the test chooses, after
// which the test reads what the writer left behind. Forked as it is, or as
// this test binary started again (`RerunChild`).
//
// `body` runs in the forked child with the pipe's write end and must never
// return (it ends with _exit or is killed). Not shared between threads.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace halyn_testing {

// The pid of a child that already exited and was reaped: no process holds
// it (until the system hands it out again, after a whole round of pids).
inline pid_t pid_of_a_gone_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return pid;
}

// Temporaries as a writer killed before its rename leaves them, planted in
// `directory` (which must exist): `name` with "{pid}" where the writer's pid
// goes, once for a writer that is gone and once for this live process.
struct PlantedTemporaries {
  std::filesystem::path of_gone_writer;
  std::filesystem::path of_live_writer;
};
inline PlantedTemporaries plant_temporaries(const std::filesystem::path& directory, const std::string& name) {
  auto named = [&](pid_t pid) {
    std::string text = name;
    text.replace(text.find("{pid}"), 5, std::to_string(pid));
    const std::filesystem::path path = directory / text;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, "half", 4);
      ::close(fd);
    }
    return path;
  };
  return {named(pid_of_a_gone_process()), named(::getpid())};
}

class ReportingChild {
 public:
  explicit ReportingChild(const std::function<void(int report)>& body) {
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      body(ends[1]);
      ::_exit(5);
    }
    ::close(ends[1]);
    reports_ = ends[0];
  }
  ~ReportingChild() {
    kill_and_reap();
    if (reports_ >= 0) ::close(reports_);
  }
  ReportingChild(const ReportingChild&) = delete;
  ReportingChild& operator=(const ReportingChild&) = delete;

  bool started() const { return pid_ > 0 && reports_ >= 0; }
  // The read end of the child's reports.
  int reports() const { return reports_; }

  // Kills the child with SIGKILL and answers its wait status (-1 once reaped).
  int kill_and_reap() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) status = -1;
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int reports_ = -1;
};

// This test binary started again as a child that runs the one test `test`
// ("Suite.Name") with `variables` ("NAME=value") added to its environment,
// its standard output sent to /dev/null and its report pipe at descriptor
// `report_fd`: a child that may use threads and the runtime, which a bare
// fork of a test process may not. The child's test reads its variables and
// skips itself when they are missing, so that an ordinary run passes it.
class RerunChild {
 public:
  explicit RerunChild(std::string_view test, const std::vector<std::string>& variables, int report_fd = 100)
      : filter_("--gtest_filter=" + std::string(test)), report_fd_(report_fd) {
    for (char** variable = environ; *variable != nullptr; ++variable) environment_.emplace_back(*variable);
    environment_.insert(environment_.end(), variables.begin(), variables.end());
    for (auto& variable : environment_) envp_.push_back(variable.data());
    envp_.push_back(nullptr);
    argv_ = {executable_.data(), filter_.data(), nullptr};
    // Only async-signal-safe calls between fork and exec.
    child_.emplace([this](int report) {
      if (::dup2(report, report_fd_) < 0) ::_exit(6);
      if (int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
      ::execve(argv_[0], argv_.data(), envp_.data());
      ::_exit(7);
    });
  }

  ReportingChild& child() { return *child_; }

 private:
  std::string executable_ = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter_;
  int report_fd_;
  std::vector<std::string> environment_;
  std::vector<char*> envp_;
  std::vector<char*> argv_;
  std::optional<ReportingChild> child_;
};

}  // namespace halyn_testing
