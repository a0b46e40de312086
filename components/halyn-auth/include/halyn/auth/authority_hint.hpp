// The passive credential authority hint: "ostrel-auth-authority.json" in
// the state root, telling code that only needs to know whether a maker
// credential is configured (the model registry, twice per generate call)
// without reading the secret store, which may prompt the user.
//
// The file is a hint, not the authority. It is rewritten after every
// committed change of the signed-in state and after every authoritative read
// of it; a rewrite that fails degrades it to "unknown" so that nobody trusts
// a stale "configured" or "signed_out". Readers take anything they cannot
// trust (missing, a link, not a regular file, over 16,384 bytes, malformed)
// as unknown.
//
// Format: {"state":"unknown"|"signed_out"|"configured","generation":N,
// "updated_at_unix_ms":N}, compact, in this order, no trailing newline; all
// three members required, no other accepted (the array of the three values
// reads too). The unknown hint is {"unknown", 0, 0}. Each rewrite goes to a
// temporary file of its own beside the target (created exclusively, mode
// exactly 0600, synced), renamed over it, and the directory synced; on a
// failure before the rename the temporary file is removed.
//
// `FORCE_UNKNOWN`: while set, readers in this process report unknown without
// looking at the file. Set by every failed `publish_for_state` or
// `degrade_to_unknown` (a missing state root included), cleared only by a
// successful `publish_for_state`.
//
// Nothing here prints. Thread-safety: any function from any thread; the file
// has no lock (each writer replaces it by one rename, so a reader sees a
// whole old or new hint), and its writers run under the state lock, so
// rewrites follow the order of the changes they describe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <type_traits>

#include "halyn/auth/state.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/fs.hpp"
#include "halyn/core/record.hpp"

namespace halyn_auth::authority_hint {

inline constexpr std::string_view kHintFileName = "ostrel-auth-authority.json";
// The largest hint file a reader parses.
inline constexpr std::size_t kMaxHintBytes = 16384;

enum class CredentialAuthorityState { unknown, signed_out, configured };

inline const auto& json_enum(std::type_identity<CredentialAuthorityState>) {
  static const halyn_core::json::Enumeration<CredentialAuthorityState> e({
      {CredentialAuthorityState::unknown, "unknown"},
      {CredentialAuthorityState::signed_out, "signed_out"},
      {CredentialAuthorityState::configured, "configured"},
  });
  return e;
}

struct CredentialAuthorityHint {
  CredentialAuthorityState state = CredentialAuthorityState::unknown;
  // The signed-in state's generation when written; 0 in the unknown hint.
  std::uint64_t generation = 0;
  // Milliseconds since the Unix epoch; 0 in the unknown hint.
  std::uint64_t updated_at_unix_ms = 0;

  static CredentialAuthorityHint unknown() { return {}; }
  friend bool operator==(const CredentialAuthorityHint&, const CredentialAuthorityHint&) = default;
};

inline const auto& json_record(std::type_identity<CredentialAuthorityHint>) {
  using halyn_core::json::field;
  static const auto record = halyn_core::json::Record<CredentialAuthorityHint>("CredentialAuthorityHint", {
      field("state", &CredentialAuthorityHint::state),
      field("generation", &CredentialAuthorityHint::generation),
      field("updated_at_unix_ms", &CredentialAuthorityHint::updated_at_unix_ms),
  }).deny_unknown_fields();
  return record;
}

// Release stores, acquire loads.
inline std::atomic<bool> FORCE_UNKNOWN{false};

// Publishes hints into one directory (the state root).
class AuthorityHintStore {
 public:
  // `fs` must outlive the store.
  explicit AuthorityHintStore(std::filesystem::path directory,
                              halyn_core::FileSystem& fs = halyn_core::default_file_system())
      : directory_(std::move(directory)), fs_(&fs) {}

  // Makes the directory (and missing parents) when missing, then replaces
  // the hint file atomically. A failed final directory sync is reported
  // although the new hint is already in place.
  halyn_core::FsResult<void> publish(const CredentialAuthorityHint& hint) const;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  halyn_core::FileSystem* fs_;
};

// "signed_out" when `state` has no active account, else "configured", with
// its generation and the current time, published in the state root;
// `FORCE_UNKNOWN` set to whether that failed. No state root: `FORCE_UNKNOWN`
// set and a not-found error "HALYN state root is unavailable".
halyn_core::FsResult<void> publish_for_state(const state::AuthStateV2& state,
                                             halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Publishes the unknown hint (`FORCE_UNKNOWN` untouched on success). On
// failure sets `FORCE_UNKNOWN`, removes the hint file so no stale hint
// survives (syncing the state root after), and returns the publish error.
halyn_core::FsResult<void> degrade_to_unknown(halyn_core::FileSystem& fs = halyn_core::default_file_system());

// The hint as this process may trust it; never fails, never writes, never
// reads the secret store: one open without following links, one fstat, one
// read of the size fstat gave (at most kMaxHintBytes).
CredentialAuthorityHint credential_authority_hint(halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Opens `directory` read-only and flushes it to stable storage.
halyn_core::FsResult<void> sync_directory(const std::filesystem::path& directory,
                                          halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_auth::authority_hint
