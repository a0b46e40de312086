// Replacing a file that another process may still be writing through a
// descriptor it opened earlier, without losing that late write and without
// letting it land in the new content.
//
// Three steps, always in this order, every name in the target's directory
// (so each rename stays on one file system):
//
//   claim    the old file is renamed to ".{name}.halyn-claim-{pid}-{nanos}-{n}"
//            (n the first of 0..1023 not taken) and its bytes are read;
//   publish  the new bytes go to ".{name}.halyn-stage-{pid}-{nanos}", are
//            synced, and are renamed over the target;
//   resolve  the claimed file is read again: unchanged, it is removed;
//            changed (a writer used its old descriptor), it is hard-linked
//            to "{name}.halyn-conflict-{UTC %Y%m%dT%H%M%S.mmmZ}" (then
//            "-1" .. "-1023"; a link never replaces a name) and the claim
//            name is removed.
//
// A claim never resolved (publication failed, the process stopped) leaves
// its hidden file, holding the old bytes, behind for good.
//
// Thread-safety: no shared state; two replacements of one target at once
// stay apart by their unique names, and the last publication wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"

namespace halyn_scheduler {

enum class PlistClaimErrc {
  // The path, for each.
  no_file_name,
  no_parent,
  no_claim_name,
  // The claim file's name.
  malformed_claim_name,
  // The claim path.
  no_conflict_name,
  // The file layer's text.
  io,
};

constexpr std::string_view error_format(PlistClaimErrc e) {
  switch (e) {
    case PlistClaimErrc::no_file_name: return "path has no usable file name: {}";
    case PlistClaimErrc::no_parent: return "path has no parent directory: {}";
    case PlistClaimErrc::no_claim_name: return "could not find an unused claim name beside {}";
    case PlistClaimErrc::malformed_claim_name: return "malformed claim name: {}";
    case PlistClaimErrc::no_conflict_name: return "could not find an unused conflict name beside {}";
    case PlistClaimErrc::io: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(PlistClaimErrc e) {
  switch (e) {
    case PlistClaimErrc::no_file_name:
    case PlistClaimErrc::no_parent: return halyn_core::FailureClass::invalid_input;
    case PlistClaimErrc::no_claim_name:
    case PlistClaimErrc::malformed_claim_name:
    case PlistClaimErrc::no_conflict_name:
    case PlistClaimErrc::io: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using PlistClaimError = halyn_core::Error<PlistClaimErrc>;

template <class T>
using PlistClaimResult = halyn_core::Result<T, PlistClaimError>;

PlistClaimError wrap_error(std::type_identity<PlistClaimErrc>, const halyn_core::FsError& e);

struct ClaimOptions {
  halyn_core::FileSystem* fs = &halyn_core::default_file_system();
  // Names the claim, stage and conflict files.
  const halyn_core::WallClock* clock = &halyn_core::system_clock_source();
};

class PlistClaim {
 public:
  PlistClaim(std::filesystem::path claim_path, std::string prior_bytes, ClaimOptions options)
      : claim_path_(std::move(claim_path)), prior_bytes_(std::move(prior_bytes)), options_(options) {}

  const std::filesystem::path& claim_path() const { return claim_path_; }
  const std::string& prior_bytes() const { return prior_bytes_; }

  // None when the claimed file is unchanged (it is removed), else the
  // conflict path that now holds its changed bytes.
  PlistClaimResult<std::optional<std::filesystem::path>> resolve() &&;

 private:
  std::filesystem::path claim_path_;
  std::string prior_bytes_;
  ClaimOptions options_;
};

// Moves the file at `path` aside under a claim name; none when there is no
// file there (nothing is created).
PlistClaimResult<std::optional<PlistClaim>> claim_existing(const std::filesystem::path& path,
                                                           ClaimOptions options = {});

// Puts exactly `bytes` at `path` in one rename.
PlistClaimResult<void> publish_atomic(const std::filesystem::path& path, std::string_view bytes,
                                      ClaimOptions options = {});

// "%Y%m%dT%H%M%S.mmmZ" of `time`, milliseconds cut, not rounded.
std::string conflict_timestamp(halyn_core::WallClock::time_point time);

}  // namespace halyn_scheduler
