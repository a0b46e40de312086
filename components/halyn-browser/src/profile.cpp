#include "halyn/browser/profile.hpp"

#include <unistd.h>

#include <mutex>
#include <set>

#include "halyn/core/text.hpp"

namespace halyn_browser {

namespace {

struct ClaimedSet {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

// Lives for the process: a claim dropped during exit still finds it.
ClaimedSet& claimed() {
  static ClaimedSet* set = new ClaimedSet();
  return *set;
}

}  // namespace

std::optional<ProfileClaim> ProfileClaim::acquire(std::filesystem::path path) {
  ClaimedSet& set = claimed();
  {
    std::lock_guard lock(set.mutex);
    if (!set.paths.insert(path).second) return std::nullopt;
  }
  ProfileClaim claim(std::move(path));
  claim.held_ = true;
  return claim;
}

ProfileClaim::ProfileClaim(ProfileClaim&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {
  other.path_.clear();
}

ProfileClaim& ProfileClaim::operator=(ProfileClaim&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

ProfileClaim::~ProfileClaim() { release(); }

void ProfileClaim::release() {
  if (!held_) return;
  held_ = false;
  ClaimedSet& set = claimed();
  std::lock_guard lock(set.mutex);
  set.paths.erase(path_);
}

bool is_profile_in_use(std::string_view error_text) {
  const std::string lower = halyn_core::ascii_lower(error_text);
  return lower.find("singletonlock") != std::string::npos ||
         (lower.find("profile") != std::string::npos && lower.find("already") != std::string::npos) ||
         lower.find("cannot create a profile directory") != std::string::npos;
}

bool inside_seatbelt_sandbox() { return ::geteuid() == 0; }

}  // namespace halyn_browser
