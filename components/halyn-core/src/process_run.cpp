// One-shot runs: one state machine over one ready set, advanced by the
// calling thread (run_blocking) or by a coroutine that waits for the set's
// descriptor (run).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "halyn/core/fs.hpp"
#include "halyn/core/process.hpp"
#include "process_spawn.hpp"

namespace halyn_core {
namespace process_run {

namespace asio = boost::asio;
using process_detail::ReadySet;
using process_detail::SteadyTime;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 64 * 1024;

// Why the group is being stopped.
enum class StopReason { none, timed_out, abandoned };

class OneShotRun {
 public:
  explicit OneShotRun(ProcessSpec spec) : spec_(std::move(spec)) {}
  OneShotRun(const OneShotRun&) = delete;
  OneShotRun& operator=(const OneShotRun&) = delete;

  // A run left before its end stops the group and reaps it here.
  ~OneShotRun() {
    if (phase_ == Phase::ended || spawned_.pid <= 0) return;
    abandon();
    while (!advance(-1)) {
    }
  }

  Result<void, ProcessError> start() {
    started_at_ = Clock::now();
    bool has_input = !std::holds_alternative<std::monostate>(spec_.input);
    HALYN_ASSIGN_OR_RETURN(spawned_, process_detail::spawn({.argv = spec_.argv,
                                                            .program = spec_.program,
                                                            .environment = spec_.environment,
                                                            .working_directory = spec_.working_directory,
                                                            .pipe_input = has_input}));
    auto set = ReadySet::make(program());
    if (!set) return give_up(std::move(set).error());
    if (spec_.lifeline) {
      auto tied = process_detail::tie_to_this_process(spawned_.pid, program(), spec_.stop_grace);
      if (!tied) return give_up(std::move(tied).error());
      lifeline_ = std::move(*tied);
    }
    ready_.emplace(std::move(*set));
    ready_->watch(spawned_.pidfd.get(), EPOLLIN);
    ready_->watch(spawned_.output.get(), EPOLLIN);
    ready_->watch(spawned_.error.get(), EPOLLIN);
    if (spawned_.input) {
      if (input_bytes().empty()) {
        finish_input();
      } else {
        ready_->watch(spawned_.input.get(), EPOLLOUT);
      }
    }
    if (spec_.timeout) {
      ready_->set_deadline(started_at_ + std::chrono::duration_cast<Clock::duration>(*spec_.timeout));
    }
    phase_ = Phase::running;
    return {};
  }

  int descriptor() const { return ready_->descriptor(); }

  // Handles what is ready, waiting up to `timeout_ms` for something (0:
  // never). True once the run ended.
  bool advance(int timeout_ms) {
    for (const epoll_event& event : ready_->collect(timeout_ms)) {
      int fd = event.data.fd;
      if (fd < 0) continue;
      if (ready_->is_timer(fd)) {
        on_deadline();
      } else if (fd == spawned_.pidfd.get()) {
        leader_ended_ = true;
        ready_->unwatch(fd);
      } else if (fd == spawned_.output.get()) {
        drain(spawned_.output, out_, spec_.stdout_cap);
      } else if (fd == spawned_.error.get()) {
        drain(spawned_.error, err_, spec_.stderr_cap);
      } else if (fd == spawned_.input.get()) {
        write_input();
      }
    }
    if (!leader_ended_) return false;
    if (phase_ == Phase::running) {
      if (spawned_.output || spawned_.error) return false;
      // The child is gone and may not have read all of its input: one last
      // write tells whether anyone still could.
      if (spawned_.input) write_input();
      end();
    } else {
      // Whatever of the group outlived its leader goes now.
      process_detail::signal_group(spawned_.pid, SIGKILL);
      end();
    }
    return true;
  }

  // The caller gave up on the run: the group is stopped from here on.
  void abandon() { begin_stop(StopReason::abandoned); }

  ProcessResult take_result() {
    if (failure_) return std::unexpected(std::move(*failure_));
    if (spec_.cap_keeps == ProcessSpec::CapKeeps::last) {
      trim_to_last(out_, spec_.stdout_cap);
      trim_to_last(err_, spec_.stderr_cap);
    }
    return ProcessOutput{.status = status_,
                         .standard_output = std::move(out_),
                         .standard_error = std::move(err_),
                         .elapsed = ended_at_ - started_at_};
  }

 private:
  enum class Phase { starting, running, terminating, killing, ended };

  const std::string& program() const { return spec_.argv[0]; }

  std::string_view input_bytes() const {
    if (auto* bytes = std::get_if<std::string>(&spec_.input)) return *bytes;
    if (auto* secret = std::get_if<SecretText>(&spec_.input)) return secret->reveal();
    return {};
  }

  // A start that failed once the child ran: nothing of it is left.
  std::unexpected<ProcessError> give_up(ProcessError error) {
    process_detail::signal_group(spawned_.pid, SIGKILL);
    (void)process_detail::reap(spawned_.pid);
    spawned_.pid = -1;
    return std::unexpected(std::move(error));
  }

  void fail_once(ProcessError error) {
    if (!failure_) failure_ = std::move(error);
  }

  void on_deadline() {
    if (phase_ == Phase::running) {
      begin_stop(StopReason::timed_out);
    } else if (phase_ == Phase::terminating) {
      process_detail::signal_group(spawned_.pid, SIGKILL);
      phase_ = Phase::killing;
    }
  }

  void begin_stop(StopReason reason) {
    if (phase_ != Phase::running) return;
    auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(spec_.timeout.value_or(std::chrono::nanoseconds(0))).count();
    reason_ = reason;
    // What the run failed with outranks what went wrong with its pipes.
    failure_.reset();
    failure_ = reason == StopReason::timed_out ? make_error(ProcessErrc::timed_out, program(), timeout_ms)
                                               : make_error(ProcessErrc::abandoned, program());
    // Nothing more is kept, so that stopping needs no memory.
    spec_.stdout_cap = out_.bytes.size();
    spec_.stderr_cap = err_.bytes.size();
    finish_input();
    process_detail::signal_group(spawned_.pid, SIGTERM);
    phase_ = Phase::terminating;
    ready_->set_deadline(Clock::now() + spec_.stop_grace);
  }

  void drain(UniqueFd& fd, CapturedOutput& into, std::size_t cap) {
    char buffer[kReadSize];
    for (;;) {
      ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got > 0) {
        if (spec_.cap_keeps == ProcessSpec::CapKeeps::last) {
          keep_last(into, std::string_view(buffer, static_cast<std::size_t>(got)), cap);
        } else {
          std::size_t room = cap - std::min(cap, into.bytes.size());
          std::size_t kept = std::min(room, static_cast<std::size_t>(got));
          into.bytes.append(buffer, kept);
          if (kept < static_cast<std::size_t>(got)) into.cut = true;
        }
        if (static_cast<std::size_t>(got) < sizeof buffer) return;  // the pipe is empty for now
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return;
      if (got < 0 && phase_ == Phase::running) {
        fail_once(process_detail::os_failure(ProcessErrc::output_read, program(), errno));
      }
      ready_->unwatch(fd.get());
      fd.reset();
      return;
    }
  }

  // Appends `bytes` and drops what lies before the last `cap` bytes, once
  // that is at least a read's worth (or `cap`), so that the bytes kept move
  // a bounded number of times per byte read.
  static void keep_last(CapturedOutput& into, std::string_view bytes, std::size_t cap) {
    if (cap == 0) {
      into.cut = true;
      return;
    }
    into.bytes.append(bytes);
    if (into.bytes.size() <= cap) return;
    into.cut = true;
    const std::size_t excess = into.bytes.size() - cap;
    if (excess >= std::max(cap, kReadSize)) into.bytes.erase(0, excess);
  }

  static void trim_to_last(CapturedOutput& output, std::size_t cap) {
    if (output.bytes.size() > cap) output.bytes.erase(0, output.bytes.size() - cap);
  }

  void write_input() {
    std::string_view bytes = input_bytes().substr(written_);
    while (!bytes.empty()) {
      long wrote = process_detail::write_without_sigpipe(spawned_.input.get(), bytes);
      if (wrote == -EAGAIN) return;
      if (wrote < 0) {
        if (phase_ == Phase::running) fail_once(make_error(ProcessErrc::stdin_write, std::strerror(-wrote)).keep_errno(static_cast<int>(-wrote)));
        break;
      }
      written_ += static_cast<std::size_t>(wrote);
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    finish_input();
  }

  // Closes the child's input and wipes a secret's copy.
  void finish_input() {
    if (spawned_.input) {
      ready_->unwatch(spawned_.input.get());
      spawned_.input.reset();
    }
    if (std::holds_alternative<SecretText>(spec_.input)) spec_.input = SecretText();
  }

  void end() {
    auto reaped = process_detail::reap(spawned_.pid);
    lifeline_ = {};
    ended_at_ = Clock::now();
    phase_ = Phase::ended;
    finish_input();
    if (reaped) {
      status_ = *reaped;
    } else {
      fail_once(process_detail::os_failure(ProcessErrc::wait_failed, program(), reaped.error()));
    }
  }

  ProcessSpec spec_;
  process_detail::Spawned spawned_;
  process_detail::Lifeline lifeline_;
  std::optional<ReadySet> ready_;
  Phase phase_ = Phase::starting;
  StopReason reason_ = StopReason::none;
  bool leader_ended_ = false;
  std::size_t written_ = 0;
  CapturedOutput out_;
  CapturedOutput err_;
  ExitStatus status_;
  std::optional<ProcessError> failure_;
  Clock::time_point started_at_{};
  Clock::time_point ended_at_{};
};

class RealProcessRunner final : public ProcessRunner {
 public:
  asio::awaitable<ProcessResult> run(ProcessSpec spec) override {
    OneShotRun run(std::move(spec));
    HALYN_CO_TRY(run.start());
    // A cancelled caller is seen through its cancellation state, never
    // through an exception, so that the run can go on stopping the group.
    bool throws = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    // The coroutine waits on a descriptor of its own for the ready set, so
    // that the set outlives whatever the executor does with it.
    asio::posix::stream_descriptor ready(co_await asio::this_coro::executor, ::dup(run.descriptor()));
    while (!run.advance(0)) {
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) run.abandon();
      auto [error] = co_await ready.async_wait(asio::posix::stream_descriptor::wait_read,
                                               asio::as_tuple(asio::use_awaitable));
      if (error == asio::error::operation_aborted) run.abandon();
      if (error && error != asio::error::operation_aborted) {
        // The set cannot be waited for here: finish on this thread.
        run.abandon();
        while (!run.advance(-1)) {
        }
        break;
      }
    }
    co_await asio::this_coro::throw_if_cancelled(throws);
    co_return run.take_result();
  }

  ProcessResult run_blocking(ProcessSpec spec) override {
    OneShotRun run(std::move(spec));
    HALYN_TRY(run.start());
    while (!run.advance(-1)) {
    }
    return run.take_result();
  }
};

}  // namespace process_run

ProcessSpec ProcessSpec::shell(std::string command_line) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", std::move(command_line)};
  return spec;
}

ProcessRunner& default_process_runner() {
  static process_run::RealProcessRunner runner;
  return runner;
}

std::string_view signal_name(int number) {
  switch (number) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGCHLD: return "SIGCHLD";
    case SIGCONT: return "SIGCONT";
    case SIGSTOP: return "SIGSTOP";
    case SIGTSTP: return "SIGTSTP";
    case SIGTTIN: return "SIGTTIN";
    case SIGTTOU: return "SIGTTOU";
    case SIGURG: return "SIGURG";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGWINCH: return "SIGWINCH";
    case SIGIO: return "SIGIO";
    case SIGSYS: return "SIGSYS";
    default: return {};
  }
}

std::string exit_status_text(const ExitStatus& status) {
  if (status.exited()) return fmt::format("exit status: {}", status.code);
  const std::string_view name = signal_name(status.signal);
  if (name.empty()) return fmt::format("signal: {}", status.signal);
  return fmt::format("signal: {} ({})", status.signal, name);
}

std::string start_failure_text(const ProcessError& error, ErrnoWording wording) {
  if (error.os_errno() == 0) return error.message;
  if (wording == ErrnoWording::with_number) return os_error(error.os_errno()).message;
  return std::strerror(error.os_errno());
}

}  // namespace halyn_core
