#include "halyn/accounts/swift_environment.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>

#include "halyn/core/env.hpp"
#include "halyn/core/file_system.hpp"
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
#if defined(HALYN_CHECKING_BUILD)
  if (auto chosen = halyn_core::env_value("HALYN_TEST_SWIFT_TOOL"); chosen && !chosen->empty()) return *chosen;
#endif
  return "/usr/bin/swift";
}

std::chrono::milliseconds child_deadline(std::chrono::milliseconds nominal) {
#if defined(HALYN_CHECKING_BUILD)
  if (auto text = halyn_core::env_value("HALYN_TEST_CHILD_DEADLINE_MS")) {
    std::uint64_t ms = 0;
    const char* end = text->data() + text->size();
    auto [at, errc] = std::from_chars(text->data(), end, ms);
    if (!text->empty() && errc == std::errc() && at == end) {
      return std::min(nominal, std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
                                   std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()))));
    }
  }
#endif
  return nominal;
}

}  // namespace halyn_accounts::swift
