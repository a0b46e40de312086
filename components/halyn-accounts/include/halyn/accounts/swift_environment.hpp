// What every Swift compile and run of the system shares: the module caches
// it is given, the check that keeps them (and any shared cache directory)
// this user's own and the interpreter's path (the bound of its waits is
// halyn_core::child_deadline).
//
// The caches live in the temporary directory, which other local users may
// write: a cache directory planted there by someone else (or a link to one)
// would let them feed this user's compiler. So an existing cache path must
// be a directory owned by this user, checked on the opened directory itself;
// a missing one is left for the compiler to make.
//
// Thread-safety: any thread; the environment is read at each call.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/process.hpp"

namespace halyn_accounts::swift {

enum class CacheErrc { not_private, unreadable };

constexpr std::string_view error_format(CacheErrc e) {
  switch (e) {
    case CacheErrc::not_private: return "{} is not a private directory owned by the current user";
    // The path, then the system's text.
    case CacheErrc::unreadable: return "{}: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(CacheErrc e) {
  return e == CacheErrc::not_private ? halyn_core::FailureClass::permission_denied
                                     : halyn_core::FailureClass::internal;
}

using CacheError = halyn_core::Error<CacheErrc>;

// "{temporary}/halyn-swift-module-cache" and "{temporary}/halyn-clang-module-cache".
std::filesystem::path swift_module_cache();
std::filesystem::path clang_module_cache();

// SWIFT_MODULE_CACHE_PATH and CLANG_MODULE_CACHE_PATH added to the inherited
// environment.
halyn_core::EnvironmentChanges module_cache_environment();

// Fails when `directory` exists and is a link, not a directory, or not owned
// by the effective user; a missing one passes.
halyn_core::Result<void, CacheError> check_private_directory(const std::filesystem::path& directory);
// Both module caches.
halyn_core::Result<void, CacheError> check_module_caches();

// "/usr/bin/swift", or in a checking build the double HALYN_TEST_SWIFT_TOOL
// names.
std::string swift_program();

}  // namespace halyn_accounts::swift
