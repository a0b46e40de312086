// Claims on persistent Chromium profile directories, so that two browsers of
// this process never share one (the second would fail on its lock).
//
// A claim holds one path; while it lives the path is in the process-wide
// claimed set, and dropping it takes the path out. Paths are compared as
// given, component by component, not canonicalised.
//
// Thread-safety: `acquire` and the destructor may run on any thread at once;
// of two acquires of one path exactly one wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace halyn_browser {

class ProfileClaim {
 public:
  // None when a live claim of this process already holds `path`.
  static std::optional<ProfileClaim> acquire(std::filesystem::path path);

  ProfileClaim(ProfileClaim&& other) noexcept;
  ProfileClaim& operator=(ProfileClaim&& other) noexcept;
  ProfileClaim(const ProfileClaim&) = delete;
  ProfileClaim& operator=(const ProfileClaim&) = delete;
  ~ProfileClaim();

  // Empty once moved from.
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ProfileClaim(std::filesystem::path path) : path_(std::move(path)) {}
  void release();

  std::filesystem::path path_;
  bool held_ = false;
};

// Whether a launch failure's text says another browser holds the profile:
// in ASCII lower case it holds "singletonlock", or both "profile" and
// "already", or "cannot create a profile directory".
bool is_profile_in_use(std::string_view error_text);

// Whether Chromium cannot set up its own sandbox in this process, so that it
// must be started with that sandbox switched off. On Linux: exactly when this
// process runs with effective uid 0, where Chromium refuses to start with it.
bool inside_seatbelt_sandbox();

}  // namespace halyn_browser
