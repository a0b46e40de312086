#include "process_spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "halyn/core/text.hpp"

extern char** environ;

namespace halyn_core {

std::map<std::string, std::string> child_environment(const EnvironmentChanges& changes) {
  std::map<std::string, std::string> variables;
  if (!changes.start_empty) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      auto equals = text.find('=');
      if (equals == std::string_view::npos || equals == 0) continue;
      variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  for (const std::string& name : changes.remove) variables.erase(name);
  for (const auto& [name, value] : changes.set) variables.insert_or_assign(name, value);
  return variables;
}

long write_to_child_pipe(int fd, std::string_view bytes) { return process_detail::write_without_sigpipe(fd, bytes); }

bool process_group_is_empty(pid_t group, pid_t except) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;
  bool empty = true;
  while (const dirent* entry = ::readdir(proc)) {
    const auto pid = parse_integer<pid_t>(entry->d_name);
    if (!pid || *pid == except) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(*pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile
    char stat[512];
    ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0) continue;
    stat[got] = '\0';
    // "pid (name) S ppid pgrp ...": the name may hold anything, ')' too.
    const char* close = std::strrchr(stat, ')');
    if (close == nullptr || close[1] == '\0' || close[2] == '\0') continue;
    char state = close[2];
    long parent = 0;
    long process_group = 0;
    if (std::sscanf(close + 3, " %ld %ld", &parent, &process_group) != 2) continue;
    if (process_group == group && state != 'Z' && state != 'X') {
      empty = false;
      break;
    }
  }
  ::closedir(proc);
  return empty;
}

std::optional<ProcessFacts> process_facts(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char stat[1024];
  ssize_t got = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  stat[got] = '\0';
  // "pid (name) S ppid pgrp ... starttime ...": the name may hold anything.
  const char* close = std::strrchr(stat, ')');
  if (close == nullptr) return std::nullopt;
  char state = 0;
  long process_group = 0;
  unsigned long long start_ticks = 0;
  if (std::sscanf(close + 1,
                  " %c %*d %ld %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                  &process_group, &start_ticks) != 3) {
    return std::nullopt;
  }
  if (state == 'Z' || state == 'X') return std::nullopt;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  timespec since_boot{};
  if (ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) return std::nullopt;
  // Its age now, taken from the wall clock now: the start as wall time.
  const auto now = std::chrono::system_clock::now();
  const auto boot_age = std::chrono::seconds(since_boot.tv_sec) + std::chrono::nanoseconds(since_boot.tv_nsec);
  const auto started_after_boot = std::chrono::nanoseconds(static_cast<std::int64_t>(
      start_ticks * 1'000'000'000ULL / static_cast<unsigned long long>(ticks_per_second)));
  return ProcessFacts{.process_group = static_cast<pid_t>(process_group),
                      .started_after_boot = started_after_boot,
                      .started = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                           boot_age - started_after_boot)};
}

namespace process_detail {

Result<void, ProcessError> check_command(const std::vector<std::string>& argv,
                                         const std::optional<std::filesystem::path>& program,
                                         const EnvironmentChanges& environment) {
  auto refused = [](std::string detail) { return fail(ProcessErrc::invalid_spec, detail); };
  if (argv.empty()) return refused("the argument vector is empty");
  if (argv[0].empty()) return refused("the program name is empty");
  if (program && program->empty()) return refused("the program file is empty");
  if (program && program->native().find('\0') != std::string::npos) return refused("the program file contains NUL");
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (argv[i].find('\0') != std::string::npos) return refused(fmt::format("argument {} contains NUL", i));
  }
  auto bad_name = [](std::string_view name) {
    return name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos;
  };
  for (const auto& [name, value] : environment.set) {
    if (bad_name(name)) return refused(fmt::format("environment name '{}' is not valid", name));
    if (value.find('\0') != std::string::npos) return refused(fmt::format("environment value of '{}' contains NUL", name));
  }
  for (const std::string& name : environment.remove) {
    if (bad_name(name)) return refused(fmt::format("environment name '{}' is not valid", name));
  }
  return {};
}

ProcessError os_failure(ProcessErrc kind, std::string_view subject, int code, bool errno_class) {
  ProcessError error = make_error(kind, subject, std::strerror(code));
  error.keep_errno(code);
  if (errno_class) error.keep_class(errno_failure_class(code));
  return error;
}

namespace {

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
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A pipe whose ends both lie above the standard descriptors (a host that
// closed one of 0, 1, 2 would otherwise get it back, and the child's dup2
// onto it would clobber another), close-on-exec.
Result<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  std::pair<UniqueFd, UniqueFd> pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
  for (UniqueFd* end : {&pipe.first, &pipe.second}) {
    if (end->get() > STDERR_FILENO) continue;
    int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::unexpected(errno);
    end->reset(moved);
  }
  return pipe;
}

bool set_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Errors of the program itself, as opposed to a lack of resources.
bool program_refused(int code) {
  switch (code) {
    case ENOENT:
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case ETXTBSY: return true;
    default: return false;
  }
}

// Why `directory` cannot be a working directory, 0 when it can.
int unusable_directory(const std::filesystem::path& directory) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::access(directory.c_str(), X_OK) != 0) return errno;
  return 0;
}

Result<void, ProcessError> check_extra(std::span<const ExtraDescriptor> extra) {
  for (std::size_t i = 0; i < extra.size(); ++i) {
    const ExtraDescriptor& entry = extra[i];
    if (entry.number <= STDERR_FILENO) {
      return fail(ProcessErrc::invalid_spec, fmt::format("extra descriptor number {} is not above 2", entry.number));
    }
    if (entry.descriptor < 0) {
      return fail(ProcessErrc::invalid_spec, fmt::format("extra descriptor {} is not open", entry.number));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (extra[j].number == entry.number) {
        return fail(ProcessErrc::invalid_spec, fmt::format("extra descriptor number {} is given twice", entry.number));
      }
    }
  }
  return {};
}

}  // namespace

Result<Spawned, ProcessError> spawn(const SpawnRequest& request) {
  HALYN_TRY(check_command(request.argv, request.program, request.environment));
  HALYN_TRY(check_extra(request.extra));
  // Failures name the file that was to run.
  const std::string program = request.program ? request.program->string() : request.argv[0];
  auto os = [&program](int code) { return std::unexpected(os_failure(ProcessErrc::start_failed, program, code)); };

  Spawned spawned;
  UniqueFd input_read;
  UniqueFd output_write;
  UniqueFd error_write;
  if (request.pipe_input) {
    auto pipe = make_pipe();
    if (!pipe) return os(pipe.error());
    input_read = std::move(pipe->first);
    spawned.input = std::move(pipe->second);
  }
  if (request.output_file < 0) {
    auto out = make_pipe();
    if (!out) return os(out.error());
    spawned.output = std::move(out->first);
    output_write = std::move(out->second);
    auto err = make_pipe();
    if (!err) return os(err.error());
    spawned.error = std::move(err->first);
    error_write = std::move(err->second);
  }
  for (const UniqueFd* end : {&spawned.input, &spawned.output, &spawned.error}) {
    if (*end && !set_non_blocking(end->get())) return os(errno);
  }

  SpawnSetup setup;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  // A session leader cannot change its group: setsid alone gives the child
  // a group of its own, whose id is its pid.
  short group_flag = POSIX_SPAWN_SETPGROUP;
  if (request.new_session) {
    group_flag = POSIX_SPAWN_SETSID;
  } else {
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  posix_spawnattr_setflags(&setup.attributes, group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t* actions = &setup.actions;
  if (input_read) {
    posix_spawn_file_actions_adddup2(actions, input_read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  int out_target = request.output_file >= 0 ? request.output_file : output_write.get();
  int err_target = request.output_file < 0   ? error_write.get()
                   : request.error_file >= 0 ? request.error_file
                                             : request.output_file;
  posix_spawn_file_actions_adddup2(actions, out_target, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions, err_target, STDERR_FILENO);
  // Each extra descriptor goes through a copy above every number it is to
  // land on, so that placing one never overwrites the source of another (nor
  // a source that already is at its own number, whose dup2 would keep it
  // close-on-exec).
  int highest = STDERR_FILENO;
  for (const ExtraDescriptor& entry : request.extra) highest = std::max(highest, entry.number);
  std::vector<UniqueFd> copies;
  copies.reserve(request.extra.size());
  for (const ExtraDescriptor& entry : request.extra) {
    int copy = ::fcntl(entry.descriptor, F_DUPFD_CLOEXEC, highest + 1);
    if (copy < 0) return os(errno);
    copies.emplace_back(copy);
    posix_spawn_file_actions_adddup2(actions, copy, entry.number);
  }
  // Below the highest placed number, every other descriptor is closed too:
  // closefrom starts above it, and an inherited one in between (a caller's
  // descriptor without close-on-exec) must not reach the child.
  for (int number = STDERR_FILENO + 1; number < highest; ++number) {
    bool placed = std::ranges::any_of(request.extra, [number](const ExtraDescriptor& e) { return e.number == number; });
    if (!placed) posix_spawn_file_actions_addclose(actions, number);
  }
  if (request.working_directory) {
    posix_spawn_file_actions_addchdir_np(actions, request.working_directory->c_str());
  }
  // Whatever this process holds without close-on-exec stays out of the child.
  posix_spawn_file_actions_addclosefrom_np(actions, highest + 1);

  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const std::string& argument : request.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const EnvironmentChanges& changes = request.environment;
  bool inherits = !changes.start_empty && changes.set.empty() && changes.remove.empty();
  std::vector<std::string> entries;
  std::vector<char*> envp;
  if (!inherits) {
    for (auto& [name, value] : child_environment(changes)) entries.push_back(name + "=" + value);
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  char** environment = inherits ? environ : envp.data();

  bool search = !request.program && program.find('/') == std::string::npos;
  pid_t pid = -1;
  int refused = search ? ::posix_spawnp(&pid, program.c_str(), actions, &setup.attributes, argv.data(), environment)
                       : ::posix_spawn(&pid, program.c_str(), actions, &setup.attributes, argv.data(), environment);
  if (refused != 0) {
    if (request.working_directory) {
      if (int code = unusable_directory(*request.working_directory); code != 0) {
        return std::unexpected(
            os_failure(ProcessErrc::working_directory, request.working_directory->string(), code, true));
      }
    }
    if (program_refused(refused)) {
      return std::unexpected(os_failure(ProcessErrc::program_not_runnable, program, refused, true));
    }
    return os(refused);
  }
  spawned.pid = pid;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int code = errno;
    signal_group(pid, SIGKILL);
    (void)reap(pid);
    return os(code);
  }
  spawned.pidfd.reset(pidfd);
  return spawned;
}

void signal_group(pid_t leader, int signal) {
  if (leader > 0) ::kill(-leader, signal);
}

namespace {
ExitStatus status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{.code = info.si_status};
  return ExitStatus{.code = -1, .signal = info.si_status};
}
}  // namespace

std::optional<ExitStatus> peek_exit(pid_t pid, int& os_code) {
  os_code = 0;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    os_code = errno;
    return std::nullopt;
  }
  if (info.si_pid == 0) return std::nullopt;
  return status_of(info);
}

Result<ExitStatus, int> reap(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status_of(info);
}

bool wait_readable(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

long write_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t written;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  int code = written < 0 ? errno : 0;
  if (code == EPIPE && !was_pending) {
    // The signal the failed write raised is pending on this thread: take it
    // so that it is not delivered once the mask is back.
    timespec zero{};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  if (sigismember(&previous, SIGPIPE) != 1) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written < 0 ? -code : static_cast<long>(written);
}

Result<ReadySet, ProcessError> ReadySet::make(std::string_view program) {
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return std::unexpected(os_failure(ProcessErrc::start_failed, program, errno));
  UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!timer) return std::unexpected(os_failure(ProcessErrc::start_failed, program, errno));
  ReadySet set(std::move(epoll), std::move(timer));
  set.watch(set.timer_.get(), EPOLLIN);
  return set;
}

void ReadySet::watch(int fd, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
}

void ReadySet::unwatch(int fd) { ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); }

void ReadySet::set_deadline(std::optional<SteadyTime> at) {
  itimerspec when{};
  if (at) {
    // steady_clock is CLOCK_MONOTONIC; a zero time would disarm the timer.
    auto since = std::max(at->time_since_epoch(), std::chrono::steady_clock::duration(1));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    when.it_value.tv_sec = seconds.count();
    when.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  }
  ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &when, nullptr);
}

std::span<const epoll_event> ReadySet::collect(int timeout_ms) {
  int ready;
  do {
    ready = ::epoll_wait(epoll_.get(), events_.data(), static_cast<int>(events_.size()), timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) ready = 0;
  for (int i = 0; i < ready; ++i) {
    if (events_[i].data.fd == timer_.get()) {
      std::uint64_t expirations = 0;
      if (::read(timer_.get(), &expirations, sizeof expirations) != sizeof expirations) {
        // Re-armed since it fired: not a deadline any more.
        events_[i].data.fd = -1;
      }
    }
  }
  return std::span<const epoll_event>(events_.data(), static_cast<std::size_t>(ready));
}

Result<pid_t, int> start_lifeline(pid_t leader, int read_end, std::chrono::milliseconds grace) {
  pid_t helper = ::fork();
  if (helper < 0) return std::unexpected(errno);
  if (helper == 0) {
    // The helper never execs: from here on, only async-signal-safe calls.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);  // TERM to the group leaves it standing; KILL does not
    setpgid(0, leader);
    if (read_end > 0) ::syscall(SYS_close_range, 0U, static_cast<unsigned>(read_end - 1), 0U);
    ::syscall(SYS_close_range, static_cast<unsigned>(read_end + 1), ~0U, 0U);
    char byte;
    for (;;) {
      ssize_t got = ::read(read_end, &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    ::kill(-leader, SIGTERM);
    ::poll(nullptr, 0, static_cast<int>(grace.count()));
    ::kill(-leader, SIGKILL);
    ::_exit(0);
  }
  // Set from both sides, so that the helper is in the group whichever runs first.
  ::setpgid(helper, leader);
  return helper;
}

Lifeline& Lifeline::operator=(Lifeline&& other) noexcept {
  if (this != &other) {
    Lifeline dropped(std::move(*this));
    helper = std::exchange(other.helper, -1);
    write_end = std::move(other.write_end);
  }
  return *this;
}

Lifeline::~Lifeline() {
  if (helper <= 0) return;
  ::kill(helper, SIGKILL);
  (void)reap(helper);
}

Result<Lifeline, ProcessError> tie_to_this_process(pid_t leader, std::string_view program,
                                                   std::chrono::milliseconds grace) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(os_failure(ProcessErrc::lifeline, program, errno));
  UniqueFd read_end(ends[0]);
  Lifeline lifeline;
  lifeline.write_end.reset(ends[1]);
  auto helper = start_lifeline(leader, read_end.get(), grace);
  if (!helper) return std::unexpected(os_failure(ProcessErrc::lifeline, program, helper.error()));
  lifeline.helper = *helper;
  return lifeline;
}

}  // namespace process_detail
}  // namespace halyn_core
