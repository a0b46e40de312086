#include "halyn/core/file_system.hpp"

#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace halyn_core {
namespace {

// Repeats `call` while it fails with EINTR; answers its last result.
template <class Call>
auto retrying(Call call) {
  for (;;) {
    auto rc = call();
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

EntryType entry_type(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return EntryType::file;
    case DT_DIR: return EntryType::directory;
    case DT_LNK: return EntryType::link;
    case DT_UNKNOWN: return EntryType::unknown;
    default: return EntryType::other;
  }
}

// The system calls end a path at its first NUL byte, so a path holding one
// would name a different file than the text shows: every call refuses it.
bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::filesystem::path::string_type::npos;
}

FsError nul_in_path() { return make_error(FsErrc::path_nul); }

FsResult<void> succeeded_or_errno(int rc) {
  if (rc != 0) return std::unexpected(last_os_error());
  return {};
}

class PosixFileSystem final : public FileSystem {
 public:
  FsResult<UniqueFd> open(int directory, const std::filesystem::path& path, int flags,
                          mode_t permissions) override {
    if (holds_nul(path)) return std::unexpected(nul_in_path());
    UniqueFd fd(retrying([&] { return ::openat(directory, path.c_str(), flags, permissions); }));
    if (!fd) return std::unexpected(last_os_error());
    return fd;
  }

  FsResult<void> make_directory(int directory, const std::filesystem::path& path, mode_t permissions) override {
    if (holds_nul(path)) return std::unexpected(nul_in_path());
    return succeeded_or_errno(::mkdirat(directory, path.c_str(), permissions));
  }

  FsResult<std::size_t> read(int fd, off_t offset, std::span<char> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      ssize_t n = retrying([&] { return ::pread(fd, buffer.data() + done, buffer.size() - done, offset + done); });
      if (n < 0) return std::unexpected(last_os_error());
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  FsResult<void> write(int fd, std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
      if (n < 0) return std::unexpected(last_os_error());
      if (n == 0) return std::unexpected(os_error(EIO));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  FsResult<void> truncate(int fd, off_t length) override {
    return succeeded_or_errno(retrying([&] { return ::ftruncate(fd, length); }));
  }

  FsResult<void> sync(int fd) override {
#ifdef __APPLE__
    // fsync on macOS stops at the drive's cache; only F_FULLFSYNC reaches the medium.
    return succeeded_or_errno(retrying([&] { return ::fcntl(fd, F_FULLFSYNC); }));
#else
    return succeeded_or_errno(retrying([&] { return ::fsync(fd); }));
#endif
  }

  FsResult<void> rename(int from_directory, const std::filesystem::path& from, int to_directory,
                        const std::filesystem::path& to) override {
    if (holds_nul(from) || holds_nul(to)) return std::unexpected(nul_in_path());
    return succeeded_or_errno(::renameat(from_directory, from.c_str(), to_directory, to.c_str()));
  }

  FsResult<void> link(int from_directory, const std::filesystem::path& from, int to_directory,
                      const std::filesystem::path& to) override {
    if (holds_nul(from) || holds_nul(to)) return std::unexpected(nul_in_path());
    return succeeded_or_errno(::linkat(from_directory, from.c_str(), to_directory, to.c_str(), 0));
  }

  FsResult<void> remove(int directory, const std::filesystem::path& path) override {
    if (holds_nul(path)) return std::unexpected(nul_in_path());
    return succeeded_or_errno(::unlinkat(directory, path.c_str(), 0));
  }

  FsResult<void> remove_directory(int directory, const std::filesystem::path& path) override {
    if (holds_nul(path)) return std::unexpected(nul_in_path());
    return succeeded_or_errno(::unlinkat(directory, path.c_str(), AT_REMOVEDIR));
  }

  FsResult<std::vector<std::string>> list(const std::filesystem::path& directory) override {
    if (holds_nul(directory)) return std::unexpected(nul_in_path());
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), &::closedir);
    if (!stream) return std::unexpected(last_os_error());
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(stream.get());
      if (entry == nullptr) break;
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return std::unexpected(last_os_error());
    return names;
  }

  FsResult<std::vector<DirectoryEntry>> list_entries(int fd) override {
    // The stream owns a copy of the descriptor, so that closing it leaves the
    // caller's open; both share one position, which starts at the top.
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::unexpected(last_os_error());
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(copy.get()), &::closedir);
    if (!stream) return std::unexpected(last_os_error());
    (void)copy.release();
    ::rewinddir(stream.get());
    std::vector<DirectoryEntry> entries;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(stream.get());
      if (entry == nullptr) break;
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back({std::string(name), entry_type(entry->d_type)});
    }
    if (errno != 0) return std::unexpected(last_os_error());
    return entries;
  }

  FsResult<void> lock(int fd, int operation) override {
    return succeeded_or_errno(retrying([&] { return ::flock(fd, operation); }));
  }

  FsResult<struct stat> stat(int fd) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
    return st;
  }

  FsResult<struct stat> stat_at(int directory, const std::filesystem::path& path) override {
    if (holds_nul(path)) return std::unexpected(nul_in_path());
    struct stat st {};
    if (::fstatat(directory, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_os_error());
    return st;
  }

  FsResult<void> change_mode(int fd, mode_t permissions) override {
    return succeeded_or_errno(::fchmod(fd, permissions));
  }

  FsResult<void> make_symbolic_link(const std::filesystem::path& target, int directory,
                                    const std::filesystem::path& link) override {
    if (holds_nul(target) || holds_nul(link)) return std::unexpected(nul_in_path());
    return succeeded_or_errno(::symlinkat(target.c_str(), directory, link.c_str()));
  }
};

}  // namespace

bool FileSystem::first_write_of(const std::filesystem::path& target) {
  constexpr std::size_t kRemembered = 1 << 16;
  const std::size_t key = std::hash<std::string>{}(target.native());
  std::lock_guard lock(swept_mutex_);
  if (swept_.size() >= kRemembered) swept_.clear();
  return swept_.insert(key).second;
}

FsResult<void> FileSystem::link(int, const std::filesystem::path&, int, const std::filesystem::path&) {
  return std::unexpected(os_error(ENOSYS));
}

FileSystem& default_file_system() {
  // Process-wide and never destroyed: destructors that run at exit may still
  // reach the disk through it.
  union NeverDestroyed {
    PosixFileSystem value;
    NeverDestroyed() : value() {}
    ~NeverDestroyed() {}
  };
  static NeverDestroyed process_wide;
  return process_wide.value;
}

std::filesystem::path parent_or_current(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

FsResult<void> sync_directory(FileSystem& fs, const std::filesystem::path& directory) {
  HALYN_ASSIGN_OR_RETURN(UniqueFd fd, fs.open(kWorkingDirectory, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fs.sync(fd.get());
}

FsResult<void> sync_parent_directory(FileSystem& fs, const std::filesystem::path& path) {
  return sync_directory(fs, parent_or_current(path));
}

namespace {

// The verdict on what `st` describes, for a caller about to read or write
// its content.
FsResult<void> require_regular(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  return fail(FsErrc::not_regular_file);
}

}  // namespace

FsResult<UniqueFd> open_regular_file(FileSystem& fs, int directory, const std::filesystem::path& path, int flags,
                                     mode_t permissions) {
  // O_PATH names the file without opening it: no FIFO peer is waited for and
  // no device driver is called.
  auto named = fs.open(directory, path, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
  if (named) {
    HALYN_ASSIGN_OR_RETURN(const struct stat st, fs.stat(named->get()));
    HALYN_TRY(require_regular(st));
  } else if (named.error().os_code != ENOENT || (flags & O_CREAT) == 0) {
    return std::unexpected(named.error());
  }
  HALYN_ASSIGN_OR_RETURN(UniqueFd fd, fs.open(directory, path, flags | O_NONBLOCK | O_NOCTTY, permissions));
  HALYN_ASSIGN_OR_RETURN(const struct stat st, fs.stat(fd.get()));
  HALYN_TRY(require_regular(st));
  return fd;
}

FsResult<std::string> read_to_end(FileSystem& fs, int fd) {
  std::string content;
  char buffer[8192];
  for (;;) {
    HALYN_ASSIGN_OR_RETURN(std::size_t n, fs.read(fd, static_cast<off_t>(content.size()), buffer));
    if (n == 0) return content;
    content.append(buffer, n);
  }
}

FsResult<void> create_directories(FileSystem& fs, const std::filesystem::path& directory, mode_t permissions) {
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : directory) {
    prefix /= part;
    if (part.empty() || part == "/" || part == ".") continue;
    auto made = fs.make_directory(kWorkingDirectory, prefix, permissions);
    if (made) continue;
    if (made.error().os_code != EEXIST) return made;
    // Something is there already: fine only when it is (or leads to) a directory.
    if (!fs.open(kWorkingDirectory, prefix, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) return made;
  }
  return {};
}

}  // namespace halyn_core
