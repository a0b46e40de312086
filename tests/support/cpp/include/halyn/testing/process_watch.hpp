// Watching processes leave the process table: killed processes go a moment
// after the signal, so tests poll for it with a bound generous enough for a
// loaded machine, reading /proc.
//
// Thread-safety: any thread.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace halyn_testing {

// Polls `done` until it holds; false once `bound` has passed.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The whole of a /proc file, or "" once its process is gone. A process can
// leave between the open and the read, which then fails with ESRCH: that is
// the process being gone, not an error (an ifstream would throw here).
inline std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0) text.clear();
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The state letter of `pid` in /proc ('R', 'S', 'T' for stopped, 'Z' for a
// zombie...), or '\0' once it is gone.
inline char process_state(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '\0';
  return stat[close + 2];
}

// True when `pid` is gone or a zombie (a killed orphan waiting for init).
inline bool process_is_gone(pid_t pid) {
  const char state = process_state(pid);
  return state == '\0' || state == 'Z' || state == 'X';
}

// The ids of the live processes whose command line contains `text` (a
// zombie's command line is empty).
inline std::vector<pid_t> processes_running_with(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string line = read_proc_file(entry.path() / "cmdline");
    if (line.find(text) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

}  // namespace halyn_testing
