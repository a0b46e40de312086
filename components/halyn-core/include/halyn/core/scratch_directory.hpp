// A private directory for one piece of work, removed with everything in it
// when its owner lets go of it.
//
// `create` makes a new directory with mode 0700 under the system's temporary
// directory (or a given one), named by a prefix and a random suffix, through
// the `FileSystem` seam. The destructor removes it with `remove_tree`: on a
// normal return, an early return, an exception or a cancelled coroutine
// alike, and without following a link anything inside it may have made.
// Removal is best effort (a failure is not reported); a moved-from object
// removes nothing.
//
// Thread-safety: one owner. The file system must outlive the object.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "halyn/core/file_system.hpp"
#include "halyn/core/fs.hpp"

namespace halyn_core {

// The system's temporary directory: the first of TMPDIR, TMP, TEMP and
// TEMPDIR set to a non-empty value, else "/tmp".
std::filesystem::path temporary_directory();

class ScratchDirectory {
 public:
  // `parent` none: temporary_directory(). The name is `prefix` followed by
  // 12 random hexadecimal characters; a name already taken is drawn again.
  // Fails with the error of the directory's creation.
  static FsResult<ScratchDirectory> create(std::string_view prefix,
                                           std::optional<std::filesystem::path> parent = std::nullopt,
                                           FileSystem& fs = default_file_system());
  // The same with the name `prefix` followed by `count` random ASCII letters
  // and digits, for a name whose form a peer program expects.
  static FsResult<ScratchDirectory> create_with_alphanumerics(std::string_view prefix, std::size_t count,
                                                              std::optional<std::filesystem::path> parent,
                                                              FileSystem& fs = default_file_system());

  ScratchDirectory(ScratchDirectory&& other) noexcept;
  ScratchDirectory& operator=(ScratchDirectory&&) = delete;
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  // Empty once moved from.
  const std::filesystem::path& path() const { return path_; }

 private:
  ScratchDirectory(FileSystem& fs, std::filesystem::path path) : fs_(&fs), path_(std::move(path)) {}
  template <class Suffix>
  static FsResult<ScratchDirectory> create_named(std::string_view prefix, Suffix suffix,
                                                 std::optional<std::filesystem::path> parent, FileSystem& fs);

  FileSystem* fs_;
  std::filesystem::path path_;
};

}  // namespace halyn_core
