// A `FileSystem` that hands every call to another one, for the tests and
// benchmarks that change one call and keep the rest (a file system whose
// syncs do nothing, one that moves a directory while a walk is under way).
//
// Thread-safety: as the target's; the target must outlive this object.
#pragma once

#include "halyn/core/file_system.hpp"

namespace halyn_core {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target = default_file_system()) : target_(target) {}

  FsResult<UniqueFd> open(int directory, const std::filesystem::path& path, int flags,
                          mode_t permissions = 0) override {
    return target_.open(directory, path, flags, permissions);
  }
  FsResult<void> make_directory(int directory, const std::filesystem::path& path, mode_t permissions) override {
    return target_.make_directory(directory, path, permissions);
  }
  FsResult<std::size_t> read(int fd, off_t offset, std::span<char> buffer) override {
    return target_.read(fd, offset, buffer);
  }
  FsResult<void> write(int fd, std::string_view bytes) override { return target_.write(fd, bytes); }
  FsResult<void> truncate(int fd, off_t length) override { return target_.truncate(fd, length); }
  FsResult<void> sync(int fd) override { return target_.sync(fd); }
  FsResult<void> rename(int from_directory, const std::filesystem::path& from, int to_directory,
                        const std::filesystem::path& to) override {
    return target_.rename(from_directory, from, to_directory, to);
  }
  FsResult<void> link(int from_directory, const std::filesystem::path& from, int to_directory,
                      const std::filesystem::path& to) override {
    return target_.link(from_directory, from, to_directory, to);
  }
  FsResult<void> remove(int directory, const std::filesystem::path& path) override {
    return target_.remove(directory, path);
  }
  FsResult<void> remove_directory(int directory, const std::filesystem::path& path) override {
    return target_.remove_directory(directory, path);
  }
  FsResult<std::vector<std::string>> list(const std::filesystem::path& directory) override {
    return target_.list(directory);
  }
  FsResult<std::vector<DirectoryEntry>> list_entries(int fd) override { return target_.list_entries(fd); }
  FsResult<void> lock(int fd, int operation) override { return target_.lock(fd, operation); }
  FsResult<struct stat> stat(int fd) override { return target_.stat(fd); }
  FsResult<struct stat> stat_at(int directory, const std::filesystem::path& path) override {
    return target_.stat_at(directory, path);
  }
  FsResult<void> change_mode(int fd, mode_t permissions) override { return target_.change_mode(fd, permissions); }
  FsResult<void> make_symbolic_link(const std::filesystem::path& target, int directory,
                                    const std::filesystem::path& link) override {
    return target_.make_symbolic_link(target, directory, link);
  }

 private:
  FileSystem& target_;
};

}  // namespace halyn_core
