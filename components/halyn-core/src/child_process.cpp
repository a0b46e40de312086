#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/byte_buffer.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "process_spawn.hpp"

namespace halyn_core {
namespace child_process_impl {

using Descriptor = boost::asio::posix::stream_descriptor;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// One output of the child: its pipe and what was read past the last line.
struct OutputPipe {
  std::optional<Descriptor> pipe;
  // Bytes read and not yet handed out start at `taken`: lines are taken by
  // moving the offset, and the buffer is compacted once per read, so a stream
  // of short lines costs no move of the rest after each one.
  std::string pending;
  std::size_t taken = 0;
  bool ended = false;

  void compact() {
    pending.erase(0, taken);
    taken = 0;
  }
  std::string take_rest() {
    compact();
    return std::exchange(pending, std::string());
  }
};

}  // namespace child_process_impl



// The leader's pid and whether it was reaped, shared with the group
// signallers: reaping and signalling take turns under `mutex`, so a signal
// never reaches a pid the system may have handed on.
struct GroupSignaller::Leader {
  explicit Leader(pid_t pid) : pid(pid) {}

  // Reaps the leader, which has ended or will.
  void reap() {
    std::lock_guard lock(mutex);
    if (reaped) return;
    (void)process_detail::reap(pid);
    reaped = true;
  }

  mutable std::mutex mutex;
  const pid_t pid;
  bool reaped = false;
};

bool GroupSignaller::signal(int signal) const {
  std::lock_guard lock(leader_->mutex);
  if (leader_->reaped) return false;
  process_detail::signal_group(leader_->pid, signal);
  return true;
}

bool GroupSignaller::leader_reaped() const {
  std::lock_guard lock(leader_->mutex);
  return leader_->reaped;
}

pid_t GroupSignaller::pid() const { return leader_->pid; }

struct ChildProcess::State {
  std::string program;
  pid_t pid = -1;
  std::shared_ptr<GroupSignaller::Leader> leader;
  UniqueFd pidfd;
  bool stop_on_release = true;
  // Where a released leader is watched until it ends.
  std::optional<boost::asio::any_io_executor> executor;
  std::chrono::milliseconds stop_grace{};
  bool log_mode = false;
  child_process_impl::OutputPipe output;
  child_process_impl::OutputPipe error;
  std::optional<child_process_impl::Descriptor> input;
  // The leader's end and a deadline, for the coroutine waits.
  std::optional<process_detail::ReadySet> waits;
  std::optional<child_process_impl::Descriptor> waits_descriptor;
  std::optional<ExitStatus> status;
  process_detail::Lifeline lifeline;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    // The descriptors go first: nothing may wait on them past this point.
    output.pipe.reset();
    error.pipe.reset();
    input.reset();
    waits_descriptor.reset();
    if (pid > 0 && !stop_on_release) {
      release_leader();
    } else if (pid > 0) {
      int ignored = 0;
      if (!status && !process_detail::peek_exit(pid, ignored)) {
        process_detail::signal_group(pid, SIGTERM);
        process_detail::wait_readable(pidfd.get(), stop_grace);
      }
      process_detail::signal_group(pid, SIGKILL);
      leader->reap();
    }
    lifeline = {};
  }

  // Leaves the leader running: reaped now when it already ended, otherwise
  // once its pidfd turns readable. Never waitpid(-1), which would reap
  // children that are not ours.
  void release_leader() {
    int ignored = 0;
    if (status || process_detail::peek_exit(pid, ignored)) {
      leader->reap();
      return;
    }
    try {
      auto watch = std::make_shared<child_process_impl::Descriptor>(*executor, pidfd.release());
      watch->async_wait(child_process_impl::Descriptor::wait_read,
                        [watch, leader = leader](const boost::system::error_code& failed) {
                          if (!failed) {
                            leader->reap();
                            return;
                          }
                          // Not watched any more: a blocking-pool thread waits instead.
                          detail::post_blocking([leader] { leader->reap(); });
                        });
    } catch (...) {
      detail::post_blocking([leader = leader] { leader->reap(); });
    }
  }

  child_process_impl::OutputPipe& pipe_of(OutputStream stream) {
    return stream == OutputStream::standard_output ? output : error;
  }

  Result<std::optional<ExitStatus>, ProcessError> peek() {
    if (status) return status;
    int code = 0;
    status = process_detail::peek_exit(pid, code);
    if (code != 0) return std::unexpected(process_detail::os_failure(ProcessErrc::wait_failed, program, code));
    return status;
  }

  // Waits until the leader ended (true) or `deadline` passed (false).
  boost::asio::awaitable<Result<bool, ProcessError>> await_end(std::optional<child_process_impl::Clock::time_point> deadline) {
    for (;;) {
      HALYN_CO_ASSIGN_OR_RETURN(auto ended, peek());
      if (ended) co_return true;
      if (deadline && child_process_impl::Clock::now() >= *deadline) co_return false;
      waits->set_deadline(deadline);
      auto [error] = co_await waits_descriptor->async_wait(child_process_impl::Descriptor::wait_read, child_process_impl::kTuple);
      if (error) {
        co_return std::unexpected(
            make_error(ProcessErrc::wait_failed, program, error.message()).keep_class(FailureClass::cancelled));
      }
      (void)waits->collect(0);
    }
  }

  // Reads once more into `from.pending`; false once the output ended. The
  // pipe is read right away and waited for only when it is empty, so that a
  // child that writes fast is read without a trip through the executor.
  boost::asio::awaitable<Result<bool, ProcessError>> fill(child_process_impl::OutputPipe& from) {
    from.compact();
    for (;;) {
      ssize_t got = -1;
      int code = 0;
      append_filled(from.pending, child_process_impl::kChunkSize, [&](char* at, std::size_t room) -> std::size_t {
        do {
          got = ::read(from.pipe->native_handle(), at, room);
        } while (got < 0 && errno == EINTR);
        code = got < 0 ? errno : 0;
        return static_cast<std::size_t>(std::max<ssize_t>(got, 0));
      });
      if (got > 0) co_return true;
      if (got == 0) {
        from.ended = true;
        co_return false;
      }
      if (code != EAGAIN) {
        co_return std::unexpected(process_detail::os_failure(ProcessErrc::output_read, program, code));
      }
      auto [error] =
          co_await from.pipe->async_wait(child_process_impl::Descriptor::wait_read, child_process_impl::kTuple);
      if (error) co_return std::unexpected(make_error(ProcessErrc::output_read, program, error.message()));
    }
  }

  Result<child_process_impl::OutputPipe*, ProcessError> readable(OutputStream stream) {
    if (log_mode) return fail(ProcessErrc::output_not_piped, program);
    return &pipe_of(stream);
  }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess, ProcessError> ChildProcess::start(ChildSpec spec) {
  return start(std::move(spec), runtime().executor());
}

Result<ChildProcess, ProcessError> ChildProcess::start(ChildSpec spec, boost::asio::any_io_executor executor) {
  HALYN_TRY(process_detail::check_command(spec.argv, spec.program, spec.environment));
  if (spec.log_file && spec.log_files) return fail(ProcessErrc::invalid_spec, "one log file or two, not both");
  if (spec.lifeline && (spec.new_session || !spec.stop_on_release)) {
    return fail(ProcessErrc::invalid_spec, "a lifeline stops its group, which a new session or a release leaves running");
  }
  auto state = std::make_unique<State>();
  state->program = spec.argv[0];
  state->stop_grace = spec.stop_grace;
  state->executor = executor;
  auto open_log = [](const std::filesystem::path& path) -> Result<UniqueFd, ProcessError> {
    // A link planted at the path is not followed and a FIFO not waited on.
    auto opened = open_regular_file(default_file_system(), kWorkingDirectory, path,
                                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (!opened) {
      return std::unexpected(
          make_error(ProcessErrc::log_file, path.string(), opened.error().message).keep_cause(opened.error()));
    }
    return std::move(*opened);
  };
  UniqueFd log;
  UniqueFd error_log;
  if (spec.log_file) {
    HALYN_ASSIGN_OR_RETURN(log, open_log(*spec.log_file));
    state->log_mode = true;
  }
  if (spec.log_files) {
    HALYN_ASSIGN_OR_RETURN(log, open_log(spec.log_files->standard_output));
    HALYN_ASSIGN_OR_RETURN(error_log, open_log(spec.log_files->standard_error));
    state->log_mode = true;
  }
  HALYN_ASSIGN_OR_RETURN(auto waits, process_detail::ReadySet::make(state->program));
  HALYN_ASSIGN_OR_RETURN(process_detail::Spawned spawned,
                         process_detail::spawn({.argv = spec.argv,
                                                .program = spec.program,
                                                .environment = spec.environment,
                                                .working_directory = spec.working_directory,
                                                .pipe_input = true,
                                                .output_file = log ? log.get() : -1,
                                                .error_file = error_log ? error_log.get() : -1,
                                                .new_session = spec.new_session,
                                                .extra = spec.extra_descriptors}));
  // From here on the state owns the child: every way out stops and reaps it
  // (or, released, leaves it to the layer's reaping).
  state->pid = spawned.pid;
  state->leader = std::make_shared<GroupSignaller::Leader>(spawned.pid);
  state->pidfd = std::move(spawned.pidfd);
  state->waits.emplace(std::move(waits));
  state->waits->watch(state->pidfd.get(), EPOLLIN);
  int waits_copy = ::dup(state->waits->descriptor());
  if (waits_copy < 0) return std::unexpected(process_detail::os_failure(ProcessErrc::start_failed, state->program, errno));
  state->waits_descriptor.emplace(executor, waits_copy);
  state->input.emplace(executor, spawned.input.release());
  if (spawned.output) state->output.pipe.emplace(executor, spawned.output.release());
  if (spawned.error) state->error.pipe.emplace(executor, spawned.error.release());

  if (spec.lifeline) {
    HALYN_ASSIGN_OR_RETURN(state->lifeline,
                           process_detail::tie_to_this_process(state->pid, state->program, spec.stop_grace));
  }
  // Only a child that started whole is left running on release.
  state->stop_on_release = spec.stop_on_release;
  return ChildProcess(std::move(state));
}

pid_t ChildProcess::pid() const { return state_->pid; }

boost::asio::awaitable<Result<std::optional<std::string>, ProcessError>> ChildProcess::read_line(OutputStream stream) {
  HALYN_CO_ASSIGN_OR_RETURN(child_process_impl::OutputPipe * from, state_->readable(stream));
  // Searched bytes past `taken`; a read compacts the buffer, which keeps it.
  std::size_t searched = 0;
  for (;;) {
    auto feed = from->pending.find('\n', from->taken + searched);
    if (feed != std::string::npos) {
      std::string line = from->pending.substr(from->taken, feed - from->taken);
      from->taken = feed + 1;
      co_return line;
    }
    searched = from->pending.size() - from->taken;
    if (from->ended) break;
    HALYN_CO_ASSIGN_OR_RETURN(bool more, co_await state_->fill(*from));
    if (!more) break;
  }
  if (from->pending.size() == from->taken) co_return std::nullopt;
  co_return from->take_rest();
}

boost::asio::awaitable<Result<std::optional<std::string>, ProcessError>> ChildProcess::read_chunk(OutputStream stream) {
  HALYN_CO_ASSIGN_OR_RETURN(child_process_impl::OutputPipe * from, state_->readable(stream));
  if (from->pending.size() == from->taken && !from->ended) {
    HALYN_CO_TRY(co_await state_->fill(*from));
  }
  if (from->pending.size() == from->taken) co_return std::nullopt;
  co_return from->take_rest();
}

boost::asio::awaitable<Result<void, ProcessError>> ChildProcess::write(std::string bytes) {
  std::string_view left = bytes;
  while (!left.empty()) {
    if (!state_->input) co_return fail(ProcessErrc::stdin_closed, state_->program);
    long wrote = process_detail::write_without_sigpipe(state_->input->native_handle(), left);
    if (wrote == -EAGAIN) {
      auto [error] = co_await state_->input->async_wait(child_process_impl::Descriptor::wait_write, child_process_impl::kTuple);
      if (error) co_return fail(ProcessErrc::stdin_write, error.message());
      continue;
    }
    if (wrote < 0) {
      co_return std::unexpected(make_error(ProcessErrc::stdin_write, std::strerror(static_cast<int>(-wrote)))
                                    .keep_errno(static_cast<int>(-wrote)));
    }
    left.remove_prefix(static_cast<std::size_t>(wrote));
  }
  co_return Result<void, ProcessError>();
}

void ChildProcess::close_input() { state_->input.reset(); }

boost::asio::awaitable<Result<ExitStatus, ProcessError>> ChildProcess::wait() {
  HALYN_CO_TRY(co_await state_->await_end(std::nullopt));
  co_return *state_->status;
}

Result<std::optional<ExitStatus>, ProcessError> ChildProcess::try_wait() { return state_->peek(); }

boost::asio::awaitable<Result<ExitStatus, ProcessError>> ChildProcess::terminate(std::chrono::milliseconds grace) {
  process_detail::signal_group(state_->pid, SIGTERM);
  HALYN_CO_ASSIGN_OR_RETURN(bool ended, co_await state_->await_end(child_process_impl::Clock::now() + grace));
  process_detail::signal_group(state_->pid, SIGKILL);
  if (!ended) HALYN_CO_TRY(co_await state_->await_end(std::nullopt));
  co_return *state_->status;
}

bool ChildProcess::group_is_empty() const { return process_group_is_empty(state_->pid, state_->lifeline.helper); }

GroupSignaller ChildProcess::group_signaller() const { return GroupSignaller(state_->leader); }

}  // namespace halyn_core
