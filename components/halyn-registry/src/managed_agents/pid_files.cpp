#include "halyn/registry/managed_agents/pid_files.hpp"

#include <fcntl.h>
#include <signal.h>

#include <string>

#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/home/home.hpp"
#include "halyn/registry/managed_agents/supervisor.hpp"
#include "path_text.hpp"

namespace halyn_registry::managed_agents {
namespace {


namespace log = halyn_core::log;
using halyn_core::FileSystem;

std::optional<std::filesystem::path> run_dir() {
  const auto root = halyn_home::root();
  if (!root) return std::nullopt;
  return *root / "run";
}

// The file's text: none for a missing file, the error's text for any other
// failure.
halyn_core::Result<std::optional<std::string>, std::string> read_text(FileSystem& fs,
                                                                      const std::filesystem::path& path) {
  auto fd = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!fd) {
    if (fd.error().os_code == ENOENT) return std::optional<std::string>();
    return std::unexpected(fd.error().message);
  }
  auto text = halyn_core::read_to_end(fs, fd->get());
  if (!text) return std::unexpected(text.error().message);
  if (!halyn_core::is_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*text));
}

// An optional sign and one or more ASCII digits within the signed 32-bit
// range, and above 0: signal 0 to 0 or a negative pid would probe a whole
// group or every process.
std::optional<std::int32_t> parse_pid(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  for (const char digit : digits) {
    value = value * 10 + (digit - '0');
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value <= 0) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::filesystem::path> supervisor_pid_file(std::string_view id) {
  auto dir = run_dir();
  if (!dir) return std::nullopt;
  return *dir / (std::string(id) + ".supervisor.pid");
}

bool pid_alive(std::int32_t pid) { return ::kill(pid, 0) == 0; }

std::optional<std::int32_t> read_live_pid(std::string_view agent, const std::filesystem::path& path, bool reap,
                                          FileSystem& fs) {
  const auto text = read_text(fs, path);
  if (!text) {
    log::warn(kSupervisorLogTarget, "reading agent pid file failed; assuming no external instance",
              {{"agent", std::string(agent)}, {"path", path_text(path)}, {"error", text.error()}});
    return std::nullopt;
  }
  if (!*text) return std::nullopt;
  const std::string_view content = halyn_core::trim_whitespace(**text);
  const auto pid = parse_pid(content);
  if (!pid) {
    log::warn(kSupervisorLogTarget, "agent pid file content unparseable",
              {{"agent", std::string(agent)}, {"path", path_text(path)}, {"content", std::string(content)},
               {"reaped", reap}});
    if (reap) (void)fs.remove(halyn_core::kWorkingDirectory, path);
    return std::nullopt;
  }
  if (pid_alive(*pid)) return pid;
  log::info(kSupervisorLogTarget, "stale agent pid file (process gone)",
            {{"agent", std::string(agent)}, {"pid", *pid}, {"path", path_text(path)}, {"reaped", reap}});
  if (reap) (void)fs.remove(halyn_core::kWorkingDirectory, path);
  return std::nullopt;
}

std::optional<std::pair<std::filesystem::path, std::int32_t>> external_agent_pid(std::string_view id,
                                                                                 FileSystem& fs) {
  if (auto own = supervisor_pid_file(id)) {
    if (auto pid = read_live_pid(id, *own, true, fs)) return std::pair(*own, *pid);
  }
  const auto dir = run_dir();
  if (!dir) return std::nullopt;
  const std::filesystem::path agents_own = *dir / (std::string(id) + ".pid");
  if (auto pid = read_live_pid(id, agents_own, false, fs)) return std::pair(agents_own, *pid);
  return std::nullopt;
}

void write_supervisor_pid_file(std::string_view id, std::uint32_t pid, FileSystem& fs) {
  const auto path = supervisor_pid_file(id);
  if (!path) return;
  if (auto made = halyn_core::create_directories(fs, path->parent_path()); !made) {
    log::warn(kSupervisorLogTarget, "could not create pid-file directory; double-spawn guard degraded for this agent",
              {{"agent", std::string(id)}, {"path", path_text(path->parent_path())}, {"error", made.error().message}});
    return;
  }
  auto written = [&]() -> halyn_core::FsResult<void> {
    HALYN_ASSIGN_OR_RETURN(auto fd, fs.open(halyn_core::kWorkingDirectory, *path,
                                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    return fs.write(fd.get(), std::to_string(pid));
  }();
  if (!written) {
    log::warn(kSupervisorLogTarget, "could not write pid file; double-spawn guard degraded for this agent",
              {{"agent", std::string(id)}, {"path", path_text(*path)}, {"error", written.error().message}});
  }
}

void clear_supervisor_pid_file(std::string_view id, std::uint32_t pid, FileSystem& fs) {
  const auto path = supervisor_pid_file(id);
  if (!path) return;
  const auto text = read_text(fs, *path);
  if (!text || !*text) return;
  if (halyn_core::trim_whitespace(**text) == std::to_string(pid)) (void)fs.remove(halyn_core::kWorkingDirectory, *path);
}

}  // namespace halyn_registry::managed_agents
