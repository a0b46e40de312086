// find_program, configured_program and the checking build's substitutes
// (process.hpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "halyn/core/env.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/text.hpp"

namespace halyn_core {
namespace {

// What execvp searches when PATH is unset (glibc's _CS_PATH).
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

bool names_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Whether execve(2) would run the file: a regular file the effective ids
// may execute.
bool names_executable_file(const std::filesystem::path& path) {
  return names_regular_file(path) && ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name, ProgramFile wanted) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    if (names_regular_file(path)) return path;
    return std::nullopt;
  }
  const std::optional<std::string> variable = env_value("PATH");
  const std::string search = variable ? *variable : std::string(kDefaultSearchPath);
  for (std::string_view rest = search;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    std::filesystem::path candidate = entry.empty() ? std::filesystem::path(name) : std::filesystem::path(entry) / name;
    const bool found =
        wanted == ProgramFile::executable ? names_executable_file(candidate) : names_regular_file(candidate);
    if (found) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_program(FileSystem& fs, std::string_view name,
                                                  std::string_view search_path) {
  for (std::string_view rest = search_path;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) {
      std::filesystem::path candidate = std::filesystem::path(entry) / name;
      auto opened = fs.open(kWorkingDirectory, candidate, O_PATH | O_CLOEXEC);
      if (opened && fs.stat(opened->get())) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::string configured_program(const char* env_var, std::string_view fallback) {
  std::optional<std::string> configured = env_value(env_var);
  if (configured && !configured->empty()) return std::move(*configured);
  return std::string(fallback);
}

std::optional<std::string> checking_tool_double([[maybe_unused]] const char* env_var) {
#if defined(HALYN_CHECKING_BUILD)
  if (auto chosen = env_value(env_var); chosen && !chosen->empty()) return chosen;
#endif
  return std::nullopt;
}

std::chrono::milliseconds child_deadline(std::chrono::milliseconds nominal) {
#if defined(HALYN_CHECKING_BUILD)
  if (auto text = env_value("HALYN_TEST_CHILD_DEADLINE_MS")) {
    if (auto ms = parse_integer<std::uint64_t>(*text)) {
      return std::min(nominal, std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
                                   std::min<std::uint64_t>(*ms, std::numeric_limits<std::int64_t>::max()))));
    }
  }
#endif
  return nominal;
}

}  // namespace halyn_core
