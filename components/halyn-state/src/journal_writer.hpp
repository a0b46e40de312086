// The buffered writer that appends lines to a state journal.
//
// Bytes gather in a buffer of `kCapacity` bytes and reach the file on
// `flush` (or when the buffer would overflow); nothing is ever forced to
// stable storage here. A line must never start in the middle of an earlier
// one: when the file's last byte is not a line feed (a line torn by a crash,
// or a write of ours that failed part-way) one line feed goes out before the
// next bytes. The torn bytes themselves stay; nothing is truncated.
//
// Thread-safety: none; the journal's lock guards it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "halyn/core/file_system.hpp"

namespace halyn_state::detail {

class JournalWriter {
 public:
  static constexpr std::size_t kCapacity = 8192;

  // Opens an existing journal for appending; never creates or truncates it.
  static halyn_core::FsResult<JournalWriter> open_existing(halyn_core::FileSystem& fs,
                                                           const std::filesystem::path& path);
  // Takes over `fd`, open for reading and appending, at the end of a file
  // that ends with a whole line (or is empty).
  JournalWriter(halyn_core::FileSystem& fs, halyn_core::UniqueFd fd);

  halyn_core::FsResult<void> write(std::string_view bytes);
  halyn_core::FsResult<void> flush();

  int fd() const { return fd_.get(); }

 private:
  halyn_core::FsResult<void> write_through(std::string_view bytes);
  // Whether the file's last byte is something other than a line feed.
  halyn_core::FsResult<bool> ends_mid_line() const;

  halyn_core::FileSystem* fs_;
  halyn_core::UniqueFd fd_;
  std::string buffer_;
  // Set when the file may end in the middle of a line.
  bool check_line_start_ = false;
};

}  // namespace halyn_state::detail
