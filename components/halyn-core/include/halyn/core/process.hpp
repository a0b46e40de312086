// Child processes: one-shot runs that capture what a program prints, and
// long-lived children read and written while they run.
//
// Every child the runtime starts goes through this layer, and what stays true
// of each one:
// - It runs from an argument vector. No shell is involved unless the caller
//   builds the explicit `sh -c` form with `ProcessSpec::shell`. A program
//   name without a slash is looked up on this process's PATH, unless a
//   separate `program` file is named.
// - It leads a process group of its own. Stopping a child stops its group:
//   TERM to the group, KILL to the group once the leader ended or the grace
//   ran out, whichever comes first.
// - It holds descriptors 0, 1 and 2 only (its input, its outputs or the log
//   file), and for a long-lived child the extra descriptors its spec names,
//   at exactly their numbers; every other descriptor is closed before the
//   program starts. Its
//   signal mask is empty and every signal is at its default, whatever this
//   process set (a Python host ignores SIGPIPE).
// - It is reaped by what started it: a finished, timed-out or abandoned run
//   and a dropped `ChildProcess` leave no zombie. A group is signalled only
//   while its leader is unreaped (or, by the lifeline helper, while the
//   helper itself is still a member), so the group's id cannot have passed
//   to an unrelated process; a child is watched through a pidfd, never
//   through a pid that could be reused.
// - Nothing process-wide changes: SIGPIPE is blocked only around this
//   layer's own writes to a child, on the writing thread, and a SIGPIPE such
//   a write raised is taken back there.
// - Between the fork and the start of the program only async-signal-safe
//   calls are made (posix_spawn; the lifeline helper's loop).
//
// One-shot runs go through a `ProcessRunner`, so that tests can put the
// recording fake of fake_process_runner.hpp in place of real processes;
// `default_process_runner()` is the real one. Long-lived children are real
// processes only (`ChildProcess::start`).
//
// Thread-safety: the runners may be used from any thread at once. A
// `ChildProcess` belongs to one owner; while it lives, one task may read each
// of its outputs, one may write its input and one may wait for or stop it,
// all at the same time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/secret_text.hpp"

namespace halyn_core {

class FileSystem;

enum class ProcessErrc {
  invalid_spec,
  program_not_runnable,
  working_directory,
  start_failed,
  stdin_write,
  stdin_closed,
  output_read,
  output_not_piped,
  wait_failed,
  timed_out,
  abandoned,
  log_file,
  lifeline,
};

constexpr std::string_view error_format(ProcessErrc e) {
  switch (e) {
    case ProcessErrc::invalid_spec: return "invalid process spec: {}";
    case ProcessErrc::program_not_runnable: return "cannot run '{}': {}";  // the system's reason
    case ProcessErrc::working_directory: return "cannot use working directory '{}': {}";
    case ProcessErrc::start_failed: return "starting '{}' failed: {}";
    case ProcessErrc::stdin_write: return "stdin write: {}";
    case ProcessErrc::stdin_closed: return "stdin of '{}' is closed";
    case ProcessErrc::output_read: return "reading the output of '{}' failed: {}";
    case ProcessErrc::output_not_piped: return "the output of '{}' goes to its log file";
    case ProcessErrc::wait_failed: return "waiting for '{}' failed: {}";
    case ProcessErrc::timed_out: return "'{}' timed out after {}ms";
    case ProcessErrc::abandoned: return "the run of '{}' was abandoned by its caller";
    case ProcessErrc::log_file: return "cannot open the log file '{}': {}";
    case ProcessErrc::lifeline: return "starting the lifeline of '{}' failed: {}";
  }
  return "";
}

// Errors made from a failing system call also keep its errno and the class of
// that errno (a missing program is not_found, a directory or a file without
// the execute bit permission_denied); these are the classes otherwise.
constexpr FailureClass failure_class(ProcessErrc e) {
  switch (e) {
    case ProcessErrc::invalid_spec:
    case ProcessErrc::stdin_closed:
    case ProcessErrc::output_not_piped: return FailureClass::invalid_input;
    case ProcessErrc::program_not_runnable:
    case ProcessErrc::working_directory: return FailureClass::not_found;
    case ProcessErrc::start_failed:
    case ProcessErrc::stdin_write:
    case ProcessErrc::lifeline: return FailureClass::unavailable;
    case ProcessErrc::timed_out: return FailureClass::deadline_exceeded;
    case ProcessErrc::abandoned: return FailureClass::cancelled;
    case ProcessErrc::output_read:
    case ProcessErrc::wait_failed:
    case ProcessErrc::log_file: return FailureClass::internal;
  }
  return FailureClass::internal;
}

using ProcessError = Error<ProcessErrc>;

// How long a stopped group gets between TERM and KILL unless the ProcessSpec sets one.
inline constexpr std::chrono::milliseconds kDefaultStopGrace{200};
// A capture cap that keeps everything.
inline constexpr std::size_t kUncapped = std::numeric_limits<std::size_t>::max();

// What the child's environment is made of: this process's environment (or
// nothing, with `start_empty`), without the names in `remove`, with `set`
// added over it.
struct EnvironmentChanges {
  bool start_empty = false;
  std::map<std::string, std::string> set;
  std::vector<std::string> remove;
};

// What a one-shot run writes to the child's standard input: nothing (the
// child reads /dev/null), plain bytes, or a secret whose copy held by the run
// is wiped as soon as it was written.
using ProcessInput = std::variant<std::monostate, std::string, SecretText>;

struct ProcessSpec {
  // The program and its arguments; argv[0] names the program.
  std::vector<std::string> argv;
  // The file executed in place of argv[0], never looked up on PATH; the child
  // still receives argv[0] as given (a tool reached through a link sees the
  // link's name while the file it points to runs).
  std::optional<std::filesystem::path> program;
  EnvironmentChanges environment;
  // This process's working directory when absent.
  std::optional<std::filesystem::path> working_directory;
  ProcessInput input;
  // Bytes of each output kept; the rest is read and dropped, so a chatty
  // child never stalls, and the capture is marked cut.
  std::size_t stdout_cap = kUncapped;
  std::size_t stderr_cap = kUncapped;
  // Which bytes a cap keeps of an output that runs past it: its first ones,
  // or (for a tail that explains how a run ended) its last ones.
  enum class CapKeeps { first, last };
  CapKeeps cap_keeps = CapKeeps::first;
  // Once it passes, the group is stopped and reaped and the run fails with
  // `timed_out`. No bound when absent.
  std::optional<std::chrono::nanoseconds> timeout;
  std::chrono::milliseconds stop_grace = kDefaultStopGrace;
  // The group is stopped (TERM, KILL after the grace) when this process
  // dies, however it dies, as for ChildSpec::lifeline.
  bool lifeline = false;

  // `sh -c command_line`: the one way to have a shell read a command.
  static ProcessSpec shell(std::string command_line);
};

// How the child ended: its exit status, or the signal that ended it.
struct ExitStatus {
  int code = 0;
  // 0 when the child exited.
  int signal = 0;

  bool exited() const { return signal == 0; }
  bool success() const { return signal == 0 && code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// The symbolic name of signal `number` ("SIGKILL" for 9), for texts that
// say how a child ended; empty for a number that names no standard signal.
std::string_view signal_name(int number);

// How a child ended, as failure texts say it: "exit status: 3", or
// "signal: 9 (SIGKILL)" for a child a signal ended ("signal: 64" for a number
// that names no standard signal).
std::string exit_status_text(const ExitStatus& status);

struct CapturedOutput {
  std::string bytes;
  // More was written than the cap kept.
  bool cut = false;
};

struct ProcessOutput {
  ExitStatus status;
  CapturedOutput standard_output;
  CapturedOutput standard_error;
  // From the start of the child to its reaping.
  std::chrono::nanoseconds elapsed{0};
};

using ProcessResult = Result<ProcessOutput, ProcessError>;

// Whether `kind` says that the program never started (it could not be run,
// its working directory could not be used, or the start itself failed), as
// opposed to a failure while it ran or was waited for.
constexpr bool is_start_failure(ProcessErrc kind) {
  return kind == ProcessErrc::program_not_runnable || kind == ProcessErrc::start_failed ||
         kind == ProcessErrc::working_directory;
}

// How a failure text words the errno a process error kept: the system's
// description alone ("No such file or directory"), or that description with
// the number, as the file layer's errors read ("No such file or directory
// (os error 2)").
enum class ErrnoWording { description, with_number };

// The system's reason for a failed run or start, to follow "{program}: " in
// a caller's text: the errno the layer kept, worded as `wording` says, else
// the layer's own message.
std::string start_failure_text(const ProcessError& error, ErrnoWording wording = ErrnoWording::description);

// One-shot runs: start the child, write its input while draining both of its
// outputs, wait for both outputs to end and the child to exit, reap it. A
// non-zero exit or a death by a signal is a result, not a failure. A child
// that exits without reading all of its input fails the run with "stdin
// write: Broken pipe", once it was reaped.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // The awaiting coroutine waits; no thread is held. When the caller cancels
  // the wait, the group is stopped and reaped before the run fails with
  // `abandoned`; when the coroutine is destroyed instead, its destruction
  // stops and reaps the group, blocking for at most the grace.
  virtual boost::asio::awaitable<ProcessResult> run(ProcessSpec spec) = 0;

  // Blocks the calling thread until the run ends: call it from the blocking
  // pool or from a thread of the caller's own, never from a runtime worker.
  virtual ProcessResult run_blocking(ProcessSpec spec) = 0;
};

// The process-wide runner: real processes, stateless, alive for the whole
// life of the process.
ProcessRunner& default_process_runner();

// The environment a child of `changes` starts with.
std::map<std::string, std::string> child_environment(const EnvironmentChanges& changes);

// What a PATH entry must hold for find_program to stop there: what execvp
// would run (a regular file this process may execute), or any regular file
// (for a caller that reports a program it finds without the execute
// permission rather than passing over it).
enum class ProgramFile { executable, any_regular_file };

// Where the program `name` is, as execvp(3) finds it: a name holding a "/"
// is not searched and is the program when it names a regular file (whether
// it may be executed is the run's to find out); any other name is looked for
// in each entry of PATH in turn (an empty entry is the working directory,
// an unset PATH is "/bin:/usr/bin"), and the first entry holding a file of
// that name that is `wanted` is the one, a directory (and, for `executable`,
// a file without the execute permission) being passed over as execvp passes
// over them. Links are followed. None when there is no such file, and for an
// empty name.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  ProgramFile wanted = ProgramFile::executable);

// The search of a caller that checks what it finds itself, each candidate
// looked at through `fs`: the entries of `search_path` (a PATH value) in
// turn, empty ones skipped, each joined with `name`; the first candidate
// whose metadata can be read (links followed) ends the search whatever it
// is, a directory or a file without the execute permission included, so
// that the caller refuses it rather than passing over it. A relative entry
// gives a relative candidate. None when no entry gives one.
std::optional<std::filesystem::path> find_program(FileSystem& fs, std::string_view name,
                                                  std::string_view search_path);

// The program a product's own setting names: the value of `env_var` when it
// is set and not empty, else `fallback` (a name find_program looks up).
std::string configured_program(const char* env_var, std::string_view fallback);

// The stand-in a test names for an outside tool: in a checking build
// (HALYN_CHECKING_BUILD), the value of `env_var` (a HALYN_TEST_<TOOL>_TOOL
// variable) when it is set and not empty; none otherwise, and always in any
// other build.
std::optional<std::string> checking_tool_double(const char* env_var);

// The deadline a child gets that would get `nominal`: in a checking build,
// the shorter of `nominal` and the milliseconds that HALYN_TEST_CHILD_DEADLINE_MS
// holds when it is a whole decimal number (larger ones held at the largest a
// duration takes), so that a test sees a deadline pass without waiting for
// it; `nominal` otherwise, and always in any other build.
std::chrono::milliseconds child_deadline(std::chrono::milliseconds nominal);

// True when no live process (zombies do not count) belongs to the process
// group `group`, leaving `except` out; reads /proc.
bool process_group_is_empty(pid_t group, pid_t except = -1);

// What /proc tells of a process that is not one's own child: its group and
// the wall-clock time it started (to the clock tick), which tells it apart
// from a later process given the same pid. None once it ended (a zombie
// counts as ended) or when /proc cannot say.
struct ProcessFacts {
  pid_t process_group = -1;
  // Exactly as /proc keeps it: the same value for as long as the process
  // lives, so the one to compare to tell it from a later one.
  std::chrono::nanoseconds started_after_boot{0};
  // As wall-clock time, to a few milliseconds: read anew at each call.
  std::chrono::system_clock::time_point started;
};
std::optional<ProcessFacts> process_facts(pid_t pid);

// A descriptor of this process that a long-lived child holds at `number`
// (above 2): a pipe end of a protocol spoken on descriptors 3 and 4, say.
// This process's own descriptor stays as it is (close-on-exec), and it keeps
// it: the child gets a copy, and the caller closes its copy of the child's
// end once the child started.
struct ExtraDescriptor {
  int number = -1;
  int descriptor = -1;
};

// write(2) of up to `bytes.size()` bytes to a pipe read by a child (an
// extra descriptor's other end), with SIGPIPE held off on this thread for the
// call as for this layer's own writes. Answers the count written or -errno
// (-EPIPE once the child no longer reads).
long write_to_child_pipe(int fd, std::string_view bytes);

// Which output of a long-lived child to read.
enum class OutputStream { standard_output, standard_error };

struct ChildSpec {
  std::vector<std::string> argv;
  // As for ProcessSpec.
  std::optional<std::filesystem::path> program;
  EnvironmentChanges environment;
  std::optional<std::filesystem::path> working_directory;
  // Both outputs are appended to this file (made owner-private when new)
  // instead of reaching this process through pipes. A final link there is
  // not followed and anything but a regular file is refused (`log_file`),
  // without waiting on a FIFO.
  std::optional<std::filesystem::path> log_file;
  // Starts the lifeline: a small helper process, a member of the child's
  // group, that holds the read end of a pipe whose write end only this
  // process has (close-on-exec). When this process dies, however it dies,
  // the helper sees the pipe end and stops the group.
  bool lifeline = false;
  // Used when the handle is dropped and by the lifeline.
  std::chrono::milliseconds stop_grace = kDefaultStopGrace;
  // Standard output and standard error each appended to a file of its own
  // (owner-private when new) instead of pipes; not together with `log_file`.
  // A file that cannot be opened fails the start before anything runs.
  struct LogFiles {
    std::filesystem::path standard_output;
    std::filesystem::path standard_error;
  };
  std::optional<LogFiles> log_files;
  // The child calls setsid before exec: it leads a new session, and still
  // its own group, whose id is its pid. Not together with `lifeline`.
  bool new_session = false;
  // When false, dropping the handle sends no signal and does not block: the
  // layer keeps watching the leader and reaps it once it ends, and a child
  // still running when this process ends lives on. Not together with
  // `lifeline`.
  bool stop_on_release = true;
  // Placed before the program starts; numbers distinct, each above 2.
  std::vector<ExtraDescriptor> extra_descriptors;
};

// A shared handle on a child's group that stays valid after the
// `ChildProcess` is gone. It signals the group only while the leader is
// unreaped, so the group's id cannot have passed to another process; once
// the leader has been reaped it sends nothing and says so.
// Thread-safety: any thread, at once.
class GroupSignaller {
 public:
  struct Leader;
  explicit GroupSignaller(std::shared_ptr<Leader> leader) : leader_(std::move(leader)) {}

  // Sends `signal` to the group; false (nothing sent) once the leader has
  // been reaped.
  bool signal(int signal) const;
  bool leader_reaped() const;
  // The leader's pid, which its group's id is.
  pid_t pid() const;

 private:
  std::shared_ptr<Leader> leader_;
};

// A long-lived child with its input and outputs on pipes. Outputs are read
// as they arrive, as lines or chunks; an output nobody reads fills its pipe
// and holds the child up, as any pipe does (send it to the log file when it
// is not wanted). The leader stays unreaped, its status known, from its exit
// until the handle is dropped, so that its group can still be signalled
// safely. Dropping the handle stops what is left of the group (TERM, KILL
// after the grace, blocking the dropping thread for at most the grace) and
// reaps the leader and the lifeline helper; with `stop_on_release` false it
// only hands the leader to the layer, which reaps it once it ends.
class ChildProcess {
 public:
  // The child's pipes are driven by `executor` (the runtime's when not given).
  static Result<ChildProcess, ProcessError> start(ChildSpec spec);
  static Result<ChildProcess, ProcessError> start(ChildSpec spec, boost::asio::any_io_executor executor);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // The leader's process id, which is also its group's id.
  pid_t pid() const;

  // The next line of `stream` without its line feed (a last line without one
  // too); none once the output ended.
  boost::asio::awaitable<Result<std::optional<std::string>, ProcessError>> read_line(OutputStream stream);
  // What arrived on `stream` since the last read, waiting for something when
  // nothing did; none once the output ended.
  boost::asio::awaitable<Result<std::optional<std::string>, ProcessError>> read_chunk(OutputStream stream);

  // Writes all of `bytes` to the child's input; "stdin write: Broken pipe"
  // once the child no longer reads it.
  boost::asio::awaitable<Result<void, ProcessError>> write(std::string bytes);
  // The child reads the end of its input.
  void close_input();

  // Waits until the leader ended.
  boost::asio::awaitable<Result<ExitStatus, ProcessError>> wait();
  // The leader's status once it ended, none while it runs; never waits.
  Result<std::optional<ExitStatus>, ProcessError> try_wait();
  // TERM to the group; KILL to the group once the leader ended or after
  // `grace`; answers how the leader ended.
  boost::asio::awaitable<Result<ExitStatus, ProcessError>> terminate(std::chrono::milliseconds grace);

  // True once no live process of the child's group is left: the ended,
  // unreaped leader and the lifeline helper do not count.
  bool group_is_empty() const;

  // The signaller of this child's group.
  GroupSignaller group_signaller() const;

  struct State;

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace halyn_core
