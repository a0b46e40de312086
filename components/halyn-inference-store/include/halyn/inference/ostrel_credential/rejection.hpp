// The maker credential rejection mark: when the maker's API last rejected
// the process-wide maker credential, so that rows depending on the maker's
// sign-in are reported unavailable for a while instead of being tried again
// and again.
//
// Kept in memory and in "ostrel-credential-state.json" directly in the
// state root, so that it also holds for processes started shortly after.
// A mark counts for 600 seconds (599.9 seconds old still counts; a mark in
// the future never does). The file is read at most once per process, on the
// first query; after that, or after a note or a clear, the in-memory value
// alone counts.
//
// File form, `CredentialState`: pretty-printed with two-blank indentation
// and no final line feed: {"rejected_at": RFC 3339 UTC with "Z" and 0, 3, 6
// or 9 fraction digits} with a mark, exactly "{}" without one. Reading
// ignores other members, takes a missing member or null as no mark, accepts
// a one-element array [timestamp or null] in place of the object, and
// refuses a duplicated "rejected_at"; a file that cannot be read or decoded
// is no mark. Writes replace the file whole (never a torn file, even with
// concurrent writers); their failures are ignored.
//
// Nothing here reports an error. Thread-safety: any thread; the lock is held
// for the first read of the file but never while writing it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <type_traits>

#include "halyn/core/datetime.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/record.hpp"
#include "halyn/inference/state_marks/timed_mark.hpp"

namespace halyn_inference::ostrel_credential {

inline constexpr std::string_view kStateFileName = "ostrel-credential-state.json";
inline constexpr std::chrono::seconds kRejectionLifetime{600};

struct CredentialState {
  std::optional<halyn_core::DateTime> rejected_at;
  friend bool operator==(const CredentialState&, const CredentialState&) = default;
};

const halyn_core::json::Record<CredentialState>& json_record(std::type_identity<CredentialState>);

// The state in the file; no mark after any failure.
CredentialState load_state(const std::filesystem::path& path,
                           halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Creates the directory, then replaces the file with the written form.
halyn_core::FsResult<void> save_state(const std::filesystem::path& path, const CredentialState& state,
                                      halyn_core::FileSystem& fs = halyn_core::default_file_system());

// One mark over its own file system, clock and state root; the process has
// one (`process_wide`), which the free functions below use.
class RejectionMark {
 public:
  explicit RejectionMark(StateFileOptions options = {});

  static RejectionMark& process_wide();

  bool rejected() { return mark_.active(); }
  void note_rejected() { mark_.note(); }
  // Forgets the mark and writes "{}", even when there was none.
  void clear_rejected() { mark_.clear(); }

  std::filesystem::path path() const { return mark_.path(); }

 private:
  state_marks::TimedMark mark_;
};

bool credential_rejected();
void note_credential_rejected();
void clear_credential_rejected();

}  // namespace halyn_inference::ostrel_credential
