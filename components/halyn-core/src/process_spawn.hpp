// The mechanics under process.hpp, shared by one-shot runs and long-lived
// children: starting a child, signalling and reaping its group, writing to it
// without a process-wide SIGPIPE, and waiting for several descriptors and a
// deadline at once, either on the calling thread or from a coroutine.
#pragma once

#include <sys/epoll.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/core/fs.hpp"
#include "halyn/core/process.hpp"

namespace halyn_core::process_detail {

using SteadyTime = std::chrono::steady_clock::time_point;

// Checks what the system would refuse later, with the layer's own texts.
Result<void, ProcessError> check_command(const std::vector<std::string>& argv,
                                         const std::optional<std::filesystem::path>& program,
                                         const EnvironmentChanges& environment);

// The error of a failing system call `code` about `subject`, with the
// system's text; keeps the errno and, with `errno_class`, its class too.
ProcessError os_failure(ProcessErrc kind, std::string_view subject, int code, bool errno_class = false);

struct SpawnRequest {
  const std::vector<std::string>& argv;
  // Executed in place of argv[0] when given, without a PATH search.
  const std::optional<std::filesystem::path>& program;
  const EnvironmentChanges& environment;
  const std::optional<std::filesystem::path>& working_directory;
  // A pipe for the child's input; /dev/null otherwise.
  bool pipe_input = false;
  // Both outputs onto this descriptor; pipes when -1.
  int output_file = -1;
  // Standard error onto this descriptor instead of `output_file`.
  int error_file = -1;
  // setsid in the child in place of a new group of its own.
  bool new_session = false;
  // Copied onto their numbers in the child after the standard descriptors.
  std::span<const ExtraDescriptor> extra;
};

// A started child: the leader of its own group, unreaped. This process's ends
// of the pipes are non-blocking and close-on-exec.
struct Spawned {
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd input;
  UniqueFd output;
  UniqueFd error;
};

// Starts the child; on failure nothing of it is left.
Result<Spawned, ProcessError> spawn(const SpawnRequest& request);

// Signals every process of the group led by the unreaped `leader`.
void signal_group(pid_t leader, int signal);

// How the unreaped `pid` ended, without reaping it; none while it runs.
// Answers the errno when the system cannot tell.
std::optional<ExitStatus> peek_exit(pid_t pid, int& os_code);

// Reaps `pid`, which has ended or was killed.
Result<ExitStatus, int> reap(pid_t pid);

// Blocks until `fd` is readable or `limit` passed; true when readable.
bool wait_readable(int fd, std::chrono::milliseconds limit);

// write(2) of up to `bytes.size()` bytes with SIGPIPE blocked on this thread
// for the call; a SIGPIPE the call raised is taken back before the mask is
// restored. Answers the count written or -errno.
long write_without_sigpipe(int fd, std::string_view bytes);

// Descriptors and one deadline waited on together through one epoll set. The
// set's own descriptor turns readable when any of them is ready, so that a
// coroutine waits for all of them with one asynchronous wait.
class ReadySet {
 public:
  static Result<ReadySet, ProcessError> make(std::string_view program);

  // Level-triggered interest in `events` of `fd`; an event names the fd.
  void watch(int fd, std::uint32_t events);
  void unwatch(int fd);
  // The timer turns ready at `at`; never when none.
  void set_deadline(std::optional<SteadyTime> at);
  bool is_timer(int fd) const { return fd == timer_.get(); }

  // What is ready, waiting up to `timeout_ms` (-1: until something is, 0:
  // never). A fired deadline is reported once.
  std::span<const epoll_event> collect(int timeout_ms);

  int descriptor() const { return epoll_.get(); }

 private:
  ReadySet(UniqueFd epoll, UniqueFd timer) : epoll_(std::move(epoll)), timer_(std::move(timer)) {}

  UniqueFd epoll_;
  UniqueFd timer_;
  std::array<epoll_event, 8> events_{};
};

// Forks the lifeline helper of the group led by `leader`: it joins the group
// and holds `read_end`; when every write end is gone it sends TERM to the
// group, then KILL after `grace`. Answers its pid or the errno.
Result<pid_t, int> start_lifeline(pid_t leader, int read_end, std::chrono::milliseconds grace);

// A started lifeline: the helper, and the one write end, which this process
// holds (close-on-exec) for as long as the child is its to stop.
struct Lifeline {
  pid_t helper = -1;
  UniqueFd write_end;

  Lifeline() = default;
  Lifeline(Lifeline&& other) noexcept : helper(std::exchange(other.helper, -1)), write_end(std::move(other.write_end)) {}
  Lifeline& operator=(Lifeline&& other) noexcept;
  // Kills and reaps the helper, which then stops nothing.
  ~Lifeline();
};

// The pipe and the helper of a lifeline for the group led by `leader`; a
// failure is `lifeline` about `program`.
Result<Lifeline, ProcessError> tie_to_this_process(pid_t leader, std::string_view program,
                                                   std::chrono::milliseconds grace);

}  // namespace halyn_core::process_detail
