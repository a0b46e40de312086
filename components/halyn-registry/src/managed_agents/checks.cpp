#include "halyn/registry/managed_agents/checks.hpp"

#include <sys/stat.h>

#include "halyn/core/env.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/text.hpp"
#include "halyn/peers/peer_name.hpp"

namespace halyn_registry::managed_agents {
namespace {

using halyn_core::FileSystem;
using halyn_core::Result;

constexpr std::string_view kEmpty = "command is empty";
constexpr std::string_view kNotAbsolute = "command must be an absolute path; PATH lookup is not allowed";
constexpr std::string_view kParentSegment = "command path must not contain `..` segments";
constexpr std::string_view kScratch =
    "command lives under a world-writable scratch directory (/tmp, /private/tmp, /var/tmp, /dev/shm)";
constexpr std::string_view kUnreadable = "command file does not exist or is not readable";
constexpr std::string_view kNotRegular = "command path is not a regular file";
constexpr std::string_view kNotExecutable = "command file has no execute bit set";
constexpr std::string_view kInterpreterEmpty = "interpreter name is empty";
constexpr std::string_view kInterpreterPath =
    "interpreter name must be a bare program name, not a path; pass paths via `command`";
constexpr std::string_view kInterpreterParent = "interpreter name must not contain `..` segments";
constexpr std::string_view kNoPath = "no $PATH set; cannot resolve interpreter";
constexpr std::string_view kInterpreterMissing = "interpreter not found on $PATH";

bool has_parent_segment(std::string_view path) {
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

// The metadata of what `path` names, a final link followed.
halyn_core::FsResult<struct stat> stat_following(FileSystem& fs, const std::filesystem::path& path) {
  HALYN_ASSIGN_OR_RETURN(auto fd, fs.open(halyn_core::kWorkingDirectory, path, O_PATH | O_CLOEXEC));
  return fs.stat(fd.get());
}

Result<void, SupervisorError> set_permissions(FileSystem& fs, const std::filesystem::path& path, int flags,
                                              mode_t permissions) {
  HALYN_ASSIGN_OR_RETURN(auto fd, fs.open(halyn_core::kWorkingDirectory, path, flags | O_CLOEXEC));
  HALYN_TRY(fs.change_mode(fd.get(), permissions));
  return {};
}

}  // namespace

Result<void, SupervisorError> validate_id(std::string_view id) {
  if (!halyn_peers::is_valid_peer_name(id)) return std::unexpected(invalid_id(id));
  return {};
}

Result<void, SupervisorError> validate_command(std::string_view command, FileSystem& fs) {
  const auto refuse = [&](std::string_view reason) { return std::unexpected(invalid_command(command, reason)); };
  if (command.empty()) return refuse(kEmpty);
  if (command.front() != '/') return refuse(kNotAbsolute);
  if (has_parent_segment(command)) return refuse(kParentSegment);
  for (const std::string_view prefix : kScratchPrefixes) {
    if (command.starts_with(prefix)) return refuse(kScratch);
  }
  const auto metadata = stat_following(fs, std::filesystem::path(std::string(command)));
  if (!metadata) return refuse(kUnreadable);
  if (!S_ISREG(metadata->st_mode)) return refuse(kNotRegular);
  if ((metadata->st_mode & 0111) == 0) return refuse(kNotExecutable);
  return {};
}

Result<std::string, SupervisorError> resolve_interpreter(std::string_view name, FileSystem& fs) {
  const auto refuse = [&](std::string_view reason) { return std::unexpected(invalid_command(name, reason)); };
  if (name.empty()) return refuse(kInterpreterEmpty);
  if (name.find_first_of("/\\") != std::string_view::npos) return refuse(kInterpreterPath);
  if (name == "." || name.find("..") != std::string_view::npos) return refuse(kInterpreterParent);
  const auto search_path = halyn_core::env_value("PATH");
  if (!search_path) return refuse(kNoPath);
  const auto candidate = halyn_core::find_program(fs, name, *search_path);
  if (!candidate) return refuse(kInterpreterMissing);
  HALYN_TRY(validate_command(halyn_core::to_utf8_lossy(candidate->native()), fs));
  return candidate->native();
}

Result<void, SupervisorError> repair_private_file(const std::filesystem::path& path, FileSystem& fs) {
  const auto metadata = fs.stat_at(halyn_core::kWorkingDirectory, path);
  if (!metadata) {
    if (metadata.error().os_code == ENOENT) return {};
    return std::unexpected(SupervisorError(metadata.error()));
  }
  if (!S_ISREG(metadata->st_mode)) {
    return halyn_core::fail(SupervisorErrc::io, "private manifest is not a regular file: " + path.string());
  }
  if ((metadata->st_mode & 0777) == 0600) return {};
  // O_NOFOLLOW: a link swapped in after the look-up is refused, not followed.
  return set_permissions(fs, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0600);
}

Result<void, SupervisorError> ensure_private_directory(const std::filesystem::path& path, FileSystem& fs) {
  HALYN_TRY(halyn_core::create_directories(fs, path));
  HALYN_ASSIGN_OR_RETURN(const auto metadata, stat_following(fs, path));
  if ((metadata.st_mode & 0777) == 0700) return {};
  return set_permissions(fs, path, O_RDONLY | O_DIRECTORY, 0700);
}

}  // namespace halyn_registry::managed_agents
