// The command slot of LocalSubstrate: `sh -c` in a process group of its own,
// both outputs collected in full, an optional time-out that stops the group.
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/fs.hpp"
#include "halyn/core/text.hpp"
#include "halyn/engine/substrate.hpp"

extern char** environ;

namespace halyn_engine::substrate {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using halyn_core::UniqueFd;
using Descriptor = asio::posix::stream_descriptor;

// How long a timed-out group gets between TERM and KILL.
constexpr auto kStopGrace = std::chrono::milliseconds(200);
// Bounds longer than this are no bound at all (and would overflow the timer).
constexpr double kLongestBoundSecs = 1e9;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A started `sh`, the leader of its own process group. Until it is reaped,
// going away kills the whole group and reaps the leader, so no way out of
// run_command (a failure, a time-out, a cancelled caller) leaves it running.
class ShellChild {
 public:
  ShellChild(pid_t pid, UniqueFd exited) : pid_(pid), exited_(std::move(exited)) {}
  ShellChild(ShellChild&& other) noexcept : pid_(std::exchange(other.pid_, -1)), exited_(std::move(other.exited_)) {}
  ShellChild& operator=(ShellChild&&) = delete;
  ~ShellChild() {
    if (pid_ > 0) {
      signal_group(SIGKILL);
      (void)reap();
    }
  }

  int release_exit_descriptor() { return exited_.release(); }
  void signal_group(int signal) const { ::kill(-pid_, signal); }

  // Waits for the leader, which must have ended or been killed; its exit
  // status, or -1 when a signal ended it.
  halyn_core::FsResult<std::int32_t> reap() {
    int status = 0;
    pid_t pid = std::exchange(pid_, -1);
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(halyn_core::last_os_error());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_;
  UniqueFd exited_;
};

struct SpawnedShell {
  ShellChild child;
  UniqueFd out;
  UniqueFd err;
};

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

halyn_core::FsResult<SpawnedShell> spawn_shell(const std::string& command) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(halyn_core::last_os_error());
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(halyn_core::last_os_error());
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  SpawnSetup setup;
  // The child starts with every signal at its default and none blocked,
  // whatever this process (a Python host ignores SIGPIPE) has set.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);

  std::string shell = "sh";
  std::string flag = "-c";
  std::string line = command;
  char* argv[] = {shell.data(), flag.data(), line.data(), nullptr};
  pid_t pid = -1;
  if (int error = ::posix_spawnp(&pid, "sh", &setup.actions, &setup.attributes, argv, environ); error != 0) {
    return std::unexpected(halyn_core::os_error(error));
  }
  int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (exited < 0) {
    auto error = halyn_core::last_os_error();
    ShellChild unwatchable(pid, UniqueFd());  // killed with its group and reaped on the way out
    return std::unexpected(error);
  }
  return SpawnedShell{ShellChild(pid, UniqueFd(exited)), std::move(out_read), std::move(err_read)};
}

// Reads `from` to its end into `into`.
asio::awaitable<boost::system::error_code> read_to_end(Descriptor& from, std::string& into) {
  char buffer[16 * 1024];
  for (;;) {
    auto [error, got] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
    into.append(buffer, got);
    if (error == asio::error::eof) co_return boost::system::error_code();
    if (error) co_return error;
  }
}

// Both outputs to their end, then the leader's end.
asio::awaitable<boost::system::error_code> collect(Descriptor& out, Descriptor& err, Descriptor& exited,
                                                   std::string& out_bytes, std::string& err_bytes) {
  auto [out_error, err_error] = co_await (read_to_end(out, out_bytes) && read_to_end(err, err_bytes));
  if (out_error) co_return out_error;
  if (err_error) co_return err_error;
  auto [wait_error] = co_await exited.async_wait(Descriptor::wait_read, kTuple);
  co_return wait_error;
}

asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(kTuple);
}

// Stops a timed-out group: TERM, a short grace for the leader to end, then
// KILL for whatever of the group is left.
asio::awaitable<void> stop_group(ShellChild& child, Descriptor& exited) {
  child.signal_group(SIGTERM);
  co_await (exited.async_wait(Descriptor::wait_read, kTuple) || sleep_for(kStopGrace));
  child.signal_group(SIGKILL);
  co_await exited.async_wait(Descriptor::wait_read, kTuple);
}

std::optional<std::chrono::nanoseconds> bound_of(std::optional<double> timeout_secs) {
  if (!timeout_secs || !(*timeout_secs > 0) || !(*timeout_secs <= kLongestBoundSecs)) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*timeout_secs));
}

}  // namespace

std::string shortest_decimal(double seconds) {
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (error != std::errc()) return std::to_string(seconds);
  return std::string(buffer, end);
}

SubstrateAnswer<CommandOutput> LocalSubstrate::run_command(std::string command, std::optional<double> timeout_secs) {
  auto failed = [](std::string_view text) { return halyn_core::fail(SubstrateErrc::run_command, text); };
  auto spawned = spawn_shell(command);
  if (!spawned) co_return failed(spawned.error().message);
  ShellChild child = std::move(spawned->child);
  auto executor = co_await asio::this_coro::executor;
  Descriptor out(executor, spawned->out.release());
  Descriptor err(executor, spawned->err.release());
  Descriptor exited(executor, child.release_exit_descriptor());

  std::string out_bytes;
  std::string err_bytes;
  boost::system::error_code collected;
  if (auto bound = bound_of(timeout_secs)) {
    auto first = co_await (collect(out, err, exited, out_bytes, err_bytes) || sleep_for(*bound));
    if (first.index() == 1) {
      co_await stop_group(child, exited);
      (void)child.reap();
      co_return halyn_core::fail(SubstrateErrc::timed_out, shortest_decimal(*timeout_secs));
    }
    collected = std::get<0>(first);
  } else {
    collected = co_await collect(out, err, exited, out_bytes, err_bytes);
  }
  if (collected) co_return failed(collected.message());
  auto exit_code = child.reap();
  if (!exit_code) co_return failed(exit_code.error().message);
  co_return CommandOutput{halyn_core::to_utf8_lossy(out_bytes), halyn_core::to_utf8_lossy(err_bytes), *exit_code};
}

}  // namespace halyn_engine::substrate
