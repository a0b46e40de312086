// Small helpers for the file-system tests: the shared scratch directory, and
// one-line file reads, writes and mode queries.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "halyn/core/jsonl.hpp"
#include "halyn/core/private_files.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace halyn_core::testing {

using halyn_testing::ScratchDir;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// The permission bits of `path` itself (a link is not followed).
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The two ways a journal is opened for appending; both must keep the same
// promises about rows.
enum class Opener { plain, owner_private };

inline FsResult<UniqueFd> open_journal(FileSystem& fs, Opener opener, const std::filesystem::path& path) {
  return opener == Opener::plain ? open_jsonl_for_append(fs, path) : open_private_append(fs, path);
}

// A child process that reports on a pipe until the test kills it: the crash
// tests' writers. `body` runs in the child with the pipe's write end and must
// never return (it ends with _exit or is killed).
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

}  // namespace halyn_core::testing
