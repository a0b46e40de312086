// Where tests keep the stand-in programs that the product refuses or passes
// over below the world-writable scratch prefixes ("/tmp/", "/private/tmp/",
// "/var/tmp/", "/dev/shm/"): supervised agent commands, launchers found on a
// search path. Neither the system's temporary directory nor the build tree
// will do, since a clone may itself lie under the temporary directory.
//
// The root is a private directory of this test process (mode 0700) made on
// first use below $XDG_CACHE_HOME, else below $HOME/.cache, else below the
// .cache of the user's home in the password database (tests clear HOME),
// whichever lies outside the scratch prefixes, and removed with everything in
// it when the process ends. tests/support/stand_in_dir.py chooses the Python tests' root
// by the same rule; keep the two alike.
//
// Thread-safe (the root is made once); each test takes a ScratchDir of its
// own inside it.
#pragma once

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace halyn_testing {

inline constexpr std::array<std::string_view, 4> kScratchPrefixes = {"/tmp/", "/private/tmp/", "/var/tmp/",
                                                                     "/dev/shm/"};

// True when `path`, as written or with its links resolved, lies below a
// scratch prefix.
inline bool under_scratch_prefix(const std::filesystem::path& path) {
  std::error_code ignored;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ignored);
  for (const std::string& form : {path.string() + "/", resolved.string() + "/"}) {
    for (std::string_view prefix : kScratchPrefixes) {
      if (form.starts_with(prefix)) return true;
    }
  }
  return false;
}

namespace detail {

// The root once made, or why none could be; removes the root when the
// process that made it ends (a forked child that exits leaves it alone).
class StandInRoot {
 public:
  StandInRoot() {
    std::string refused;
    for (const auto& [name, base] : candidates()) {
      if (base.empty() || base.is_relative()) {
        refused += "; " + name + " is unset";
        continue;
      }
      if (under_scratch_prefix(base)) {
        refused += "; " + name + " (" + base.string() + ") lies under a scratch prefix";
        continue;
      }
      std::error_code made;
      std::filesystem::create_directories(base, made);
      std::string pattern = (base / "halyn-stand-ins-XXXXXX").string();
      if (made || ::mkdtemp(pattern.data()) == nullptr) {
        refused += "; cannot make a directory in " + name + " (" + base.string() + ")";
        continue;
      }
      path_ = std::filesystem::canonical(pattern);
      return;
    }
    unavailable_ = "no directory for stand-in programs outside the scratch prefixes" + refused;
  }
  ~StandInRoot() {
    if (path_.empty() || ::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  StandInRoot(const StandInRoot&) = delete;
  StandInRoot& operator=(const StandInRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::string& unavailable() const { return unavailable_; }

 private:
  static std::array<std::pair<std::string, std::filesystem::path>, 3> candidates() {
    const auto below = [](const char* base, const char* name) {
      return base && *base ? std::filesystem::path(base) / name : std::filesystem::path();
    };
    const struct passwd* user = ::getpwuid(::getuid());
    return {{{"$XDG_CACHE_HOME", below(std::getenv("XDG_CACHE_HOME"), "")},
             {"$HOME/.cache", below(std::getenv("HOME"), ".cache")},
             {"the password database's home/.cache", below(user ? user->pw_dir : nullptr, ".cache")}}};
  }

  std::filesystem::path path_;
  std::string unavailable_;
  pid_t owner_ = ::getpid();
};

inline const StandInRoot& stand_in_root() {
  static const StandInRoot root;
  return root;
}

}  // namespace detail

// Why this machine offers no stand-in root (a test skips with it), or nothing.
inline std::optional<std::string> stand_in_root_unavailable() {
  const auto& root = detail::stand_in_root();
  if (root.path().empty()) return root.unavailable();
  return std::nullopt;
}

// The root, to make a test's ScratchDir in: `ScratchDir bin{stand_in_root()}`.
// Throws the reason when there is none; fixtures that can skip check
// stand_in_root_unavailable() first.
inline const std::filesystem::path& stand_in_root() {
  const auto& root = detail::stand_in_root();
  if (root.path().empty()) throw std::runtime_error(root.unavailable());
  return root.path();
}

}  // namespace halyn_testing
