#include "halyn/scheduler/plist_claim.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "halyn/core/text.hpp"

namespace halyn_scheduler {
namespace {

using halyn_core::kWorkingDirectory;

constexpr int kNameAttempts = 1024;
constexpr std::string_view kClaimMark = ".halyn-claim-";

std::uint64_t nanos_since_epoch(const halyn_core::WallClock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

struct NameAndParent {
  std::string name;
  std::filesystem::path parent;
};

PlistClaimResult<NameAndParent> name_and_parent(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !halyn_core::is_utf8(name)) {
    return halyn_core::fail(PlistClaimErrc::no_file_name, path.string());
  }
  if (!path.has_parent_path()) return halyn_core::fail(PlistClaimErrc::no_parent, path.string());
  return NameAndParent{name, path.parent_path()};
}

bool names_something(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  return fs.open(kWorkingDirectory, path, O_PATH | O_CLOEXEC).has_value();
}

halyn_core::FsResult<std::string> read_whole(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  HALYN_ASSIGN_OR_RETURN(auto fd, halyn_core::open_regular_file(fs, kWorkingDirectory, path, O_RDONLY | O_CLOEXEC));
  return halyn_core::read_to_end(fs, fd.get());
}

}  // namespace

PlistClaimError wrap_error(std::type_identity<PlistClaimErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(PlistClaimErrc::io, e.message).keep_cause(e);
}

std::string conflict_timestamp(halyn_core::WallClock::time_point time) {
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(time);
  const auto day = std::chrono::floor<std::chrono::days>(millis);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{millis - day};
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

PlistClaimResult<std::optional<PlistClaim>> claim_existing(const std::filesystem::path& path, ClaimOptions options) {
  HALYN_ASSIGN_OR_RETURN(const NameAndParent target, name_and_parent(path));
  halyn_core::FileSystem& fs = *options.fs;
  const std::uint64_t nanos = nanos_since_epoch(*options.clock);
  const auto pid = static_cast<long>(::getpid());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const auto candidate = target.parent / fmt::format(".{}{}{}-{}-{}", target.name, kClaimMark, pid, nanos, attempt);
    if (names_something(fs, candidate)) continue;
    auto moved = fs.rename(kWorkingDirectory, path, kWorkingDirectory, candidate);
    if (!moved) {
      if (moved.error().os_code == ENOENT) return std::optional<PlistClaim>{};
      return std::unexpected(PlistClaimError(moved.error()));
    }
    HALYN_ASSIGN_OR_RETURN(std::string prior, read_whole(fs, candidate));
    return std::optional<PlistClaim>(PlistClaim(candidate, std::move(prior), options));
  }
  return halyn_core::fail(PlistClaimErrc::no_claim_name, path.string());
}

PlistClaimResult<void> publish_atomic(const std::filesystem::path& path, std::string_view bytes, ClaimOptions options) {
  HALYN_ASSIGN_OR_RETURN(const NameAndParent target, name_and_parent(path));
  halyn_core::FileSystem& fs = *options.fs;
  const auto stage = target.parent / fmt::format(".{}.halyn-stage-{}-{}", target.name, static_cast<long>(::getpid()),
                                                 nanos_since_epoch(*options.clock));
  {
    HALYN_ASSIGN_OR_RETURN(auto out, fs.open(kWorkingDirectory, stage,
                                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    HALYN_TRY(fs.write(out.get(), bytes));
    // A crash after the rename must not leave an empty plist behind.
    HALYN_TRY(fs.sync(out.get()));
  }
  if (auto renamed = fs.rename(kWorkingDirectory, stage, kWorkingDirectory, path); !renamed) {
    (void)fs.remove(kWorkingDirectory, stage);
    return std::unexpected(PlistClaimError(renamed.error()));
  }
  // The rename, and the claim's before it, survive a crash together: the old
  // bytes are then under the claim name, never lost.
  HALYN_TRY(halyn_core::sync_directory(fs, target.parent));
  return {};
}

PlistClaimResult<std::optional<std::filesystem::path>> PlistClaim::resolve() && {
  halyn_core::FileSystem& fs = *options_.fs;
  HALYN_ASSIGN_OR_RETURN(const std::string now_bytes, read_whole(fs, claim_path_));
  if (now_bytes == prior_bytes_) {
    HALYN_TRY(fs.remove(kWorkingDirectory, claim_path_));
    return std::optional<std::filesystem::path>{};
  }
  const std::string claim_name = claim_path_.filename().string();
  if (claim_name.empty() || !halyn_core::is_utf8(claim_name)) {
    return halyn_core::fail(PlistClaimErrc::no_file_name, claim_path_.string());
  }
  if (!claim_name.starts_with('.')) return halyn_core::fail(PlistClaimErrc::malformed_claim_name, claim_name);
  std::string_view rest = std::string_view(claim_name).substr(1);
  const std::string target_name(rest.substr(0, rest.find(kClaimMark)));
  if (target_name.empty()) return halyn_core::fail(PlistClaimErrc::malformed_claim_name, claim_name);
  const std::string stamp = conflict_timestamp(options_.clock->now());
  if (!claim_path_.has_parent_path()) return halyn_core::fail(PlistClaimErrc::no_parent, claim_path_.string());
  const std::filesystem::path parent = claim_path_.parent_path();
  for (int counter = 0; counter < kNameAttempts; ++counter) {
    const auto candidate = parent / (counter == 0 ? fmt::format("{}.halyn-conflict-{}", target_name, stamp)
                                                  : fmt::format("{}.halyn-conflict-{}-{}", target_name, stamp, counter));
    auto linked = fs.link(kWorkingDirectory, claim_path_, kWorkingDirectory, candidate);
    if (!linked) {
      if (linked.error().os_code == EEXIST) continue;
      return std::unexpected(PlistClaimError(linked.error()));
    }
    HALYN_TRY(fs.remove(kWorkingDirectory, claim_path_));
    return std::optional<std::filesystem::path>(candidate);
  }
  return halyn_core::fail(PlistClaimErrc::no_conflict_name, claim_path_.string());
}

}  // namespace halyn_scheduler
