#include "journal_writer.hpp"

#include <sys/stat.h>

#include <span>
#include <utility>

namespace halyn_state::detail {

using halyn_core::FsResult;

FsResult<JournalWriter> JournalWriter::open_existing(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  // Readable as well, so that the last byte can be checked.
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd fd,
                         fs.open(halyn_core::kWorkingDirectory, path, O_RDWR | O_APPEND | O_CLOEXEC));
  JournalWriter writer(fs, std::move(fd));
  writer.check_line_start_ = true;
  return writer;
}

JournalWriter::JournalWriter(halyn_core::FileSystem& fs, halyn_core::UniqueFd fd) : fs_(&fs), fd_(std::move(fd)) {
  buffer_.reserve(kCapacity);
}

FsResult<bool> JournalWriter::ends_mid_line() const {
  HALYN_ASSIGN_OR_RETURN(struct stat file, fs_->stat(fd_.get()));
  if (file.st_size == 0) return false;
  char last = '\n';
  HALYN_ASSIGN_OR_RETURN(std::size_t n, fs_->read(fd_.get(), file.st_size - 1, std::span(&last, 1)));
  return n == 1 && last != '\n';
}

FsResult<void> JournalWriter::write_through(std::string_view bytes) {
  if (check_line_start_) {
    HALYN_ASSIGN_OR_RETURN(bool torn, ends_mid_line());
    if (torn) HALYN_TRY(fs_->write(fd_.get(), "\n"));
    check_line_start_ = false;
  }
  auto written = fs_->write(fd_.get(), bytes);
  // Some prefix may have reached the file.
  if (!written) check_line_start_ = true;
  return written;
}

FsResult<void> JournalWriter::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kCapacity) HALYN_TRY(flush());
  if (bytes.size() >= kCapacity) return write_through(bytes);
  buffer_.append(bytes);
  return {};
}

FsResult<void> JournalWriter::flush() {
  if (buffer_.empty()) return {};
  auto written = write_through(buffer_);
  // Dropped either way: bytes of a failed write may be in the file already,
  // and writing them again could duplicate a line.
  buffer_.clear();
  return written;
}

}  // namespace halyn_state::detail
