// The file slots of LocalSubstrate.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/engine/substrate.hpp"

namespace halyn_engine::substrate {
namespace {

using halyn_core::FsError;
using halyn_core::kWorkingDirectory;
namespace fs = std::filesystem;

// Links are followed at most this many times, as the kernel does, before a
// cycle is assumed.
constexpr int kMaxLinkHops = 40;

// The file that a write to `path` replaces: the end of its chain of links.
halyn_core::FsResult<fs::path> follow_final_links(halyn_core::FileSystem& files, fs::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    auto st = files.stat_at(kWorkingDirectory, path);
    if (!st || !S_ISLNK(st->st_mode)) return path;
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    if (error) return std::unexpected(halyn_core::os_error(error.value()));
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::unexpected(halyn_core::os_error(ELOOP));
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{.device = static_cast<std::uint64_t>(st.st_dev), .inode = static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

SubstrateResult<std::string> LocalSubstrate::resolve_path(std::string_view path) const {
  if (path.starts_with('/')) return std::string(path);
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return halyn_core::fail(SubstrateErrc::working_directory, halyn_core::last_os_error().message);
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return (fs::path(buffer) / fs::path(path)).string();
}

std::string LocalSubstrate::display_path(std::string_view path) const {
  auto resolved = resolve_path(path);
  return resolved ? std::move(*resolved) : std::string(path);
}

SubstrateResult<std::string> LocalSubstrate::read_whole_file(std::string_view path, FileIdentity* identity) const {
  auto failed = [&](const FsError& error) { return halyn_core::fail(SubstrateErrc::read_file, path, error.message); };
  auto fd = halyn_core::open_regular_file(*fs_, kWorkingDirectory, fs::path(path), O_RDONLY | O_CLOEXEC);
  if (!fd) return failed(fd.error());
  auto st = fs_->stat(fd->get());
  if (!st) return failed(st.error());
  if (identity) *identity = identity_of(*st);
  std::string contents;
  std::size_t chunk = st->st_size > 0 ? static_cast<std::size_t>(st->st_size) + 1 : 64 * 1024;
  for (;;) {
    std::size_t used = contents.size();
    // A file larger than memory (a sparse one, say) fails here rather than
    // ending the process.
    try {
      contents.resize(used + chunk);
    } catch (const std::exception&) {  // std::bad_alloc, or std::length_error past max_size()
      const auto size = std::max<std::uint64_t>(used + chunk - 1, static_cast<std::uint64_t>(st->st_size));
      return halyn_core::fail(SubstrateErrc::file_too_large, path, size);
    }
    auto got = fs_->read(fd->get(), static_cast<off_t>(used), std::span<char>(contents.data() + used, chunk));
    if (!got) return failed(got.error());
    contents.resize(used + *got);
    if (*got == 0) return contents;
    chunk = 64 * 1024;
  }
}

SubstrateResult<void> LocalSubstrate::write_whole_file(std::string_view path, std::string_view contents,
                                                       const std::optional<FileIdentity>* read_from) const {
  fs::path target(path);
  fs::path parent = target.parent_path();
  if (!parent.empty()) {
    auto made = halyn_core::create_directories(*fs_, parent);
    if (!made) return halyn_core::fail(SubstrateErrc::create_parent, parent.string(), made.error().message);
  }
  auto failed = [&](const FsError& error) { return halyn_core::fail(SubstrateErrc::write_file, path, error.message); };
  auto real = follow_final_links(*fs_, target);
  if (!real) return failed(real.error());
  auto existing = fs_->stat_at(kWorkingDirectory, *real);
  if (read_from) {
    // The rename below never follows a link at the name it replaces, so a
    // swap after this check cannot send the content elsewhere either.
    bool same = *read_from ? existing && S_ISREG(existing->st_mode) && identity_of(*existing) == **read_from
                           : !fs_->stat_at(kWorkingDirectory, target);
    if (!same) return halyn_core::fail(SubstrateErrc::changed_since_read, path);
  }
  if (existing && !S_ISREG(existing->st_mode) && !S_ISDIR(existing->st_mode)) {
    return failed(halyn_core::make_error(halyn_core::FsErrc::not_regular_file));
  }
  halyn_core::AtomicWriteOptions options;
  if (existing && S_ISREG(existing->st_mode)) {
    options.permissions = existing->st_mode & 07777;
    options.exact_permissions = true;
  }
  auto written = halyn_core::write_file_atomically(*fs_, *real, contents, options);
  if (!written) return failed(written.error());
  return {};
}

SubstrateResult<TextForChange> LocalSubstrate::read_text_now(std::string_view path) const {
  HALYN_ASSIGN_OR_RETURN(std::string resolved, resolve_path(path));
  TextForChange read;
  HALYN_ASSIGN_OR_RETURN(read.text, read_whole_file(resolved, &read.identity));
  if (!halyn_core::is_utf8(read.text)) {
    return halyn_core::fail(SubstrateErrc::read_file, resolved, "stream did not contain valid UTF-8");
  }
  return read;
}

SubstrateResult<PathState> LocalSubstrate::path_state_now(std::string_view path) const {
  HALYN_ASSIGN_OR_RETURN(std::string resolved, resolve_path(path));
  auto st = fs_->stat_at(kWorkingDirectory, fs::path(resolved));
  if (st) return PathState::exists;
  if (st.error().os_code == ENOENT) return PathState::missing;
  return halyn_core::fail(SubstrateErrc::inspect, resolved, st.error().message);
}

SubstrateAnswer<std::string> LocalSubstrate::read_text(std::string path) {
  HALYN_CO_ASSIGN_OR_RETURN(auto read, co_await halyn_core::run_blocking([&] { return read_text_now(path); }));
  co_return std::move(read.text);
}

SubstrateAnswer<TextForChange> LocalSubstrate::read_text_for_change(std::string path) {
  co_return co_await halyn_core::run_blocking([&] { return read_text_now(path); });
}

SubstrateAnswer<std::string> LocalSubstrate::read_bytes(std::string path, std::optional<std::uint64_t> offset,
                                                        std::optional<std::uint64_t> limit) {
  co_return co_await halyn_core::run_blocking([&]() -> SubstrateResult<std::string> {
    HALYN_ASSIGN_OR_RETURN(std::string resolved, resolve_path(path));
    HALYN_ASSIGN_OR_RETURN(std::string contents, read_whole_file(resolved));
    std::uint64_t start = offset.value_or(0);
    if (start >= contents.size()) return std::string();
    std::uint64_t available = contents.size() - start;
    std::uint64_t length = limit ? std::min(*limit, available) : available;
    return contents.substr(start, length);
  });
}

SubstrateAnswer<void> LocalSubstrate::write_text(std::string path, std::string text) {
  co_return co_await halyn_core::run_blocking([&]() -> SubstrateResult<void> {
    HALYN_ASSIGN_OR_RETURN(std::string resolved, resolve_path(path));
    return write_whole_file(resolved, text);
  });
}

SubstrateAnswer<void> LocalSubstrate::write_text_if_unchanged(std::string path, std::string text,
                                                              std::optional<FileIdentity> read_from) {
  co_return co_await halyn_core::run_blocking([&]() -> SubstrateResult<void> {
    HALYN_ASSIGN_OR_RETURN(std::string resolved, resolve_path(path));
    return write_whole_file(resolved, text, &read_from);
  });
}

SubstrateAnswer<void> LocalSubstrate::write_bytes(std::string path, std::string bytes) {
  co_return co_await halyn_core::run_blocking([&]() -> SubstrateResult<void> {
    HALYN_ASSIGN_OR_RETURN(std::string resolved, resolve_path(path));
    return write_whole_file(resolved, bytes);
  });
}

SubstrateAnswer<PathState> LocalSubstrate::path_state(std::string path) {
  co_return co_await halyn_core::run_blocking([&] { return path_state_now(path); });
}

SubstrateAnswer<std::string> LocalSubstrate::pty_start(std::string, PtySize) {
  co_return halyn_core::fail(SubstrateErrc::pty_unsupported);
}
SubstrateAnswer<void> LocalSubstrate::pty_input(std::string, std::string) {
  co_return halyn_core::fail(SubstrateErrc::pty_unsupported);
}
SubstrateAnswer<std::string> LocalSubstrate::pty_read(std::string) {
  co_return halyn_core::fail(SubstrateErrc::pty_unsupported);
}
SubstrateAnswer<void> LocalSubstrate::pty_resize(std::string, PtySize) {
  co_return halyn_core::fail(SubstrateErrc::pty_unsupported);
}
SubstrateAnswer<void> LocalSubstrate::pty_kill(std::string) { co_return halyn_core::fail(SubstrateErrc::pty_unsupported); }

}  // namespace halyn_engine::substrate
