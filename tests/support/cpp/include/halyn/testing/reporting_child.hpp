// A child process that reports on a pipe until the test kills it: the
// writers of the crash tests, killed at a moment the test chooses, after
// which the test reads what the writer left behind.
//
// `body` runs in the forked child with the pipe's write end and must never
// return (it ends with _exit or is killed). Not shared between threads.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace halyn_testing {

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

}  // namespace halyn_testing
