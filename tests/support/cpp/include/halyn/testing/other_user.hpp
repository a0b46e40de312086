// For tests that run a child as another user (setpriv to uid 65534): what
// that user can reach. The tree may lie below a directory only its owner can
// pass (a 0700 home, a `mktemp -d` directory), so such a test copies what the
// child needs into a directory of its own on a reachable parent, or skips
// naming the directory that stops the other user.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace halyn_testing {

// The first directory on the way to `path` (itself included) that users
// other than its owner cannot pass, as "'<dir>' (mode 0700)", or nothing
// when every one of them can.
inline std::optional<std::string> unreachable_by_others(const std::filesystem::path& path) {
  std::filesystem::path walked;
  for (const auto& part : std::filesystem::absolute(path)) {
    walked /= part;
    struct stat metadata {};
    if (::stat(walked.c_str(), &metadata) != 0) return "'" + walked.string() + "' (cannot be inspected)";
    if (S_ISDIR(metadata.st_mode) && (metadata.st_mode & S_IXOTH) == 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(metadata.st_mode & 07777));
      return "'" + walked.string() + "' (mode " + mode + ")";
    }
  }
  return std::nullopt;
}

}  // namespace halyn_testing
