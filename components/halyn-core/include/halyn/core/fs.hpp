// The file layer's shared vocabulary: the error type of every file operation
// and owned descriptors. The operations themselves go through a
// `FileSystem` (file_system.hpp).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "halyn/core/error.hpp"

namespace halyn_core {

// Failure kinds of the file-system layer. `os` is a failing system call
// (its errno is kept in `FsError::os_code`); every other kind is a check of
// this layer with its fixed text. Grouped by the class of failure they
// report: invalid input, permission denied, other.
enum class FsErrc {
  os,
  // invalid input
  parent_traversal,
  component_nul,
  harden_root,
  file_no_name,
  file_name_nul,
  directory_no_name,
  directory_name_nul,
  replacement_parents_differ,
  temp_no_name,
  temp_name_nul,
  destination_no_name,
  destination_name_nul,
  target_no_name,
  row_contains_line_feed,
  path_nul,
  not_regular_file,
  // permission denied
  not_a_directory,
  directory_not_owned,
  directory_shared,
  directory_changed_while_hardened,
  directory_not_private,
  directory_path_changed,
  file_not_private,
  file_changed_while_hardened,
  file_path_changed,
  published_file_mismatch,
  // other
  directory_chain_mismatch,
  lock_timeout,
  lock_held,
};

constexpr std::string_view error_format(FsErrc e) {
  switch (e) {
    case FsErrc::os: return "{} (os error {})";
    case FsErrc::parent_traversal: return "owner-private paths cannot contain parent traversal";
    case FsErrc::component_nul: return "path component contains NUL";
    case FsErrc::harden_root: return "refusing to harden a filesystem root or current directory";
    case FsErrc::file_no_name: return "private file path has no file name";
    case FsErrc::file_name_nul: return "file name contains NUL";
    case FsErrc::directory_no_name: return "private directory path has no file name";
    case FsErrc::directory_name_nul: return "directory name contains NUL";
    case FsErrc::replacement_parents_differ: return "private atomic replacement requires one lexical parent directory";
    case FsErrc::temp_no_name: return "temp has no name";
    case FsErrc::temp_name_nul: return "temp name contains NUL";
    case FsErrc::destination_no_name: return "destination has no name";
    case FsErrc::destination_name_nul: return "destination name contains NUL";
    case FsErrc::target_no_name: return "cannot write {}: the path has no file name";
    case FsErrc::row_contains_line_feed: return "a JSONL row cannot contain a line feed";
    case FsErrc::path_nul: return "path contains a NUL byte";
    case FsErrc::not_regular_file: return "not a regular file";
    case FsErrc::not_a_directory: return "private path component is not a directory";
    case FsErrc::directory_not_owned: return "private directory is not owned by the effective user";
    case FsErrc::directory_shared: return "refusing to make shared directory '{}' private";
    case FsErrc::directory_changed_while_hardened: return "private directory changed while it was hardened";
    case FsErrc::directory_not_private: return "private directory must be current-user owned with mode 0700";
    case FsErrc::directory_path_changed: return "private directory path changed during descriptor validation";
    case FsErrc::file_not_private: return "private file must be a current-user, single-link regular file";
    case FsErrc::file_changed_while_hardened: return "private file changed while it was hardened";
    case FsErrc::file_path_changed: return "private file path changed during descriptor validation";
    case FsErrc::published_file_mismatch: return "published private file does not match the validated temp descriptor";
    case FsErrc::directory_chain_mismatch: return "private directory hierarchy does not match its component chain";
    case FsErrc::lock_timeout: return "lock still held elsewhere after {}ms";
    case FsErrc::lock_held: return "held by another";
  }
  return "";
}

// A failing system call (`os`) answers the class of its errno, kept when the
// error is made (see FsError); the table's answer for it is the fallback.
constexpr FailureClass failure_class(FsErrc e) {
  if (e == FsErrc::os) return FailureClass::internal;
  if (e <= FsErrc::not_regular_file) return FailureClass::invalid_input;
  if (e <= FsErrc::published_file_mismatch) return FailureClass::permission_denied;
  if (e == FsErrc::directory_chain_mismatch) return FailureClass::conflict;
  return FailureClass::unavailable;  // lock_timeout, lock_held: held elsewhere for now
}

// What a caller should do about a system call that failed with errno `code`:
// ENOENT not_found, EACCES permission_denied, EEXIST conflict, ENOSPC
// resource_exhausted, EAGAIN unavailable, ETIMEDOUT deadline_exceeded, ...
FailureClass errno_failure_class(int code);

// The step of a whole-file replacement (write_file_atomically) that failed,
// for callers whose messages name it: writing the temporary file (creating,
// writing or syncing it), renaming it over the target, or syncing the
// directory after the rename (the new content is in place but may not
// survive a crash).
enum class FsStep { unspecified, write_temporary, rename, sync_directory };

// The error of every file operation. `os_code` is the errno of a failing
// system call (kind `os`) and 0 for the layer's own checks, so callers can
// tell "already exists" or "not found" apart without parsing the text.
struct FsError : Error<FsErrc> {
  int os_code = 0;
  // Set by the operations that report their step; `temporary` is the
  // temporary file a `write_temporary` failure was working on.
  FsStep step = FsStep::unspecified;
  std::filesystem::path temporary;

  // A nonzero `code` is also kept as the error's `os_errno()` (and, for `os`,
  // its class), so an error wrapping this one still knows it.
  FsError(Error<FsErrc> base, int code = 0) : Error<FsErrc>(std::move(base)), os_code(code) {
    if (code == 0) return;
    keep_errno(code);
    if (kind == FsErrc::os) keep_class(errno_failure_class(code));
  }
  friend bool operator==(const FsError&, const FsError&) = default;
};

template <class T>
using FsResult = Result<T, FsError>;

// The error of a system call that failed with `code` (an errno value); its
// text is the system's description of the code.
FsError os_error(int code);
// Same, for the errno left by the call that just failed.
FsError last_os_error();
// The reason of `error` in the system's words, to follow a caller's own
// text: the description of its errno ("No such file or directory") when it
// kept one, else its message.
std::string os_reason(const FsError& error);

// An owned file descriptor, closed when the owner goes away. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (errors are ignored) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace halyn_core
