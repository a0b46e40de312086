#include "halyn/accounts/swift_environment.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/scratch_directory.hpp"

namespace halyn_accounts::swift {

std::filesystem::path swift_module_cache() { return halyn_core::temporary_directory() / "halyn-swift-module-cache"; }

std::filesystem::path clang_module_cache() { return halyn_core::temporary_directory() / "halyn-clang-module-cache"; }

halyn_core::EnvironmentChanges module_cache_environment() {
  halyn_core::EnvironmentChanges changes;
  changes.set["SWIFT_MODULE_CACHE_PATH"] = swift_module_cache().string();
  changes.set["CLANG_MODULE_CACHE_PATH"] = clang_module_cache().string();
  return changes;
}

halyn_core::Result<void, CacheError> check_private_directory(const std::filesystem::path& directory) {
  auto& fs = halyn_core::default_file_system();
  // O_NOFOLLOW refuses a link at the last component; the owner is read from
  // the descriptor, so the name cannot be swapped between check and use.
  auto opened =
      fs.open(halyn_core::kWorkingDirectory, directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!opened) {
    if (opened.error().os_code == ENOENT) return {};
    if (opened.error().os_code == ELOOP || opened.error().os_code == ENOTDIR) {
      return halyn_core::fail(CacheErrc::not_private, directory.string());
    }
    return halyn_core::fail(CacheErrc::unreadable, directory.string(), opened.error().message);
  }
  auto status = fs.stat(opened->get());
  if (!status) return halyn_core::fail(CacheErrc::unreadable, directory.string(), status.error().message);
  if (status->st_uid != ::geteuid()) return halyn_core::fail(CacheErrc::not_private, directory.string());
  return {};
}

halyn_core::Result<void, CacheError> check_module_caches() {
  HALYN_TRY(check_private_directory(swift_module_cache()));
  return check_private_directory(clang_module_cache());
}

std::string swift_program() {
  return halyn_core::checking_tool_double("HALYN_TEST_SWIFT_TOOL").value_or("/usr/bin/swift");
}

}  // namespace halyn_accounts::swift
