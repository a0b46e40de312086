#include "halyn/auth/authority_hint.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <span>
#include <string>

#include <fmt/format.h>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/home/home.hpp"

namespace halyn_auth::authority_hint {
namespace {

namespace json = halyn_core::json;

halyn_core::FsError state_root_unavailable() {
  return halyn_core::FsError(halyn_core::Error<halyn_core::FsErrc>(halyn_core::FsErrc::os,
                                                                   "HALYN state root is unavailable"),
                             ENOENT);
}

// Milliseconds since the Unix epoch: 0 before it, the largest value past
// what 64 bits hold.
std::uint64_t unix_ms_now() {
  const auto since_epoch = halyn_core::system_clock_source().now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const auto whole = static_cast<std::uint64_t>(seconds.count());
  if (whole > std::numeric_limits<std::uint64_t>::max() / 1000) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t ms = whole * 1000;
  const auto fraction = static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
  return ms > std::numeric_limits<std::uint64_t>::max() - fraction ? std::numeric_limits<std::uint64_t>::max()
                                                                   : ms + fraction;
}

void force_unknown(bool value) { FORCE_UNKNOWN.store(value, std::memory_order_release); }

}  // namespace

halyn_core::FsResult<void> AuthorityHintStore::publish(const CredentialAuthorityHint& hint) const {
  HALYN_TRY(halyn_core::create_directories(*fs_, directory_));
  std::string text;
  try {
    text = json::write(hint);
  } catch (const std::exception& e) {
    return std::unexpected(halyn_core::FsError(halyn_core::Error<halyn_core::FsErrc>(
        halyn_core::FsErrc::os, fmt::format("serialize authority hint: {}", e.what()))));
  }
  const halyn_core::AtomicWriteOptions private_file{.permissions = 0600, .exact_permissions = true};
  return halyn_core::write_file_atomically(*fs_, directory_ / kHintFileName, text, private_file);
}

halyn_core::FsResult<void> publish_for_state(const state::AuthStateV2& state, halyn_core::FileSystem& fs) {
  const std::optional<std::filesystem::path> root = halyn_home::root();
  if (!root) {
    force_unknown(true);
    return std::unexpected(state_root_unavailable());
  }
  CredentialAuthorityHint hint;
  hint.state = state.active ? CredentialAuthorityState::configured : CredentialAuthorityState::signed_out;
  hint.generation = state.generation;
  hint.updated_at_unix_ms = unix_ms_now();
  auto published = AuthorityHintStore(*root, fs).publish(hint);
  force_unknown(!published);
  return published;
}

halyn_core::FsResult<void> degrade_to_unknown(halyn_core::FileSystem& fs) {
  const std::optional<std::filesystem::path> root = halyn_home::root();
  if (!root) {
    force_unknown(true);
    return std::unexpected(state_root_unavailable());
  }
  auto published = AuthorityHintStore(*root, fs).publish(CredentialAuthorityHint::unknown());
  if (published) return published;
  force_unknown(true);
  // No stale hint may outlive a failed degrade: take the file away.
  if (auto removed = fs.remove(halyn_core::kWorkingDirectory, *root / kHintFileName); removed) {
    if (!sync_directory(*root, fs)) force_unknown(true);
  } else if (removed.error().os_code != ENOENT) {
    force_unknown(true);
  }
  return published;
}

CredentialAuthorityHint credential_authority_hint(halyn_core::FileSystem& fs) {
  if (FORCE_UNKNOWN.load(std::memory_order_acquire)) return CredentialAuthorityHint::unknown();
  const std::optional<std::filesystem::path> root = halyn_home::root();
  if (!root) return CredentialAuthorityHint::unknown();
  // Not following a link, and never blocking on a FIFO planted at the path.
  auto file = fs.open(halyn_core::kWorkingDirectory, *root / kHintFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!file) return CredentialAuthorityHint::unknown();
  auto status = fs.stat(file->get());
  if (!status || !S_ISREG(status->st_mode) || status->st_size > static_cast<off_t>(kMaxHintBytes))
    return CredentialAuthorityHint::unknown();
  // Exactly the size fstat gave, in one read: writers replace the file by a
  // rename and never change it in place, so what this descriptor names
  // keeps that size. (Asking for more would cost a second read to find the
  // end, the most expensive part of this path after the open.)
  std::array<char, kMaxHintBytes> buffer;
  const auto size = static_cast<std::size_t>(status->st_size);
  auto read = fs.read(file->get(), 0, std::span<char>(buffer.data(), size));
  if (!read) return CredentialAuthorityHint::unknown();
  auto hint = json::read<CredentialAuthorityHint>(std::string_view(buffer.data(), *read));
  if (!hint) return CredentialAuthorityHint::unknown();
  return *hint;
}

halyn_core::FsResult<void> sync_directory(const std::filesystem::path& directory, halyn_core::FileSystem& fs) {
  return halyn_core::sync_directory(fs, directory);
}

}  // namespace halyn_auth::authority_hint
