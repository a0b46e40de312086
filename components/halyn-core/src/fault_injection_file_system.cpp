#include "halyn/core/fault_injection_file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

namespace halyn_core {
namespace {

std::optional<std::pair<dev_t, ino_t>> inode_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return std::pair(st.st_dev, st.st_ino);
}

// The whole content of the file open on `fd`, read from its start.
std::string read_whole(int fd) {
  std::string data;
  char buffer[8192];
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

std::string read_whole(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  return fd ? read_whole(fd.get()) : std::string();
}

std::string link_target(int directory, const char* name) {
  char target[4096];
  ssize_t n = ::readlinkat(directory, name, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

FaultInjectionFileSystem::FaultInjectionFileSystem(const std::filesystem::path& root) : root_(root) {
  std::lock_guard guard(mutex_);
  root_node_ = capture_tree(root_);
}

void FaultInjectionFileSystem::inject(Fault fault) {
  ArmedFault armed{.fault = std::move(fault)};
  if (!armed.fault.file.empty()) {
    struct stat st {};
    if (::stat(armed.fault.file.c_str(), &st) != 0) throw std::invalid_argument("a fault names a missing file");
    armed.file = Inode(st.st_dev, st.st_ino);
  }
  std::lock_guard guard(mutex_);
  faults_.push_back(std::move(armed));
}

std::size_t FaultInjectionFileSystem::calls() const {
  std::lock_guard guard(mutex_);
  return calls_;
}

int FaultInjectionFileSystem::admit(FsCall call, int fd) {
  ++calls_;
  std::optional<std::optional<Inode>> target;
  int error = 0;
  for (ArmedFault& armed : faults_) {
    if (armed.fault.call && *armed.fault.call != call) continue;
    if (armed.file) {
      if (fd < 0) continue;
      if (!target) target = inode_of(fd);
      if (*target != armed.file) continue;
    }
    bool fires = armed.fired ? armed.fault.sticky : ++armed.seen == armed.fault.nth;
    if (!fires) continue;
    armed.fired = true;
    if (error == 0) error = armed.fault.error;
  }
  return error;
}

std::optional<std::uint64_t> FaultInjectionFileSystem::known_node(const struct stat& st) const {
  auto found = node_of_inode_.find(Inode(st.st_dev, st.st_ino));
  if (found == node_of_inode_.end()) return std::nullopt;
  return found->second;
}

std::uint64_t FaultInjectionFileSystem::node_for(const struct stat& st, bool fresh) {
  if (!fresh) {
    if (auto known = known_node(st)) return *known;
  }
  std::uint64_t id = next_node_++;
  Node& node = nodes_[id];
  node.kind = S_ISDIR(st.st_mode) ? Node::Kind::directory : S_ISLNK(st.st_mode) ? Node::Kind::link : Node::Kind::file;
  node.mode = st.st_mode & 07777;
  node_of_inode_[Inode(st.st_dev, st.st_ino)] = id;
  return id;
}

void FaultInjectionFileSystem::register_creation(int directory, const std::filesystem::path& path) {
  struct stat parent {};
  if (::fstatat(directory, parent_or_current(path).c_str(), &parent, 0) != 0) return;
  auto parent_node = known_node(parent);
  if (!parent_node || nodes_[*parent_node].kind != Node::Kind::directory) return;
  struct stat made {};
  if (::fstatat(directory, path.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) return;
  node_for(made, true);
}

void FaultInjectionFileSystem::capture_entries(int fd, Node& directory) {
  int copy = ::dup(fd);
  if (copy < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(copy), &::closedir);
  if (!stream) {
    ::close(copy);
    return;
  }
  ::rewinddir(stream.get());
  std::map<std::string, std::uint64_t> entries;
  while (const dirent* entry = ::readdir(stream.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    std::uint64_t id = node_for(st, false);
    Node& node = nodes_[id];
    node.mode = st.st_mode & 07777;
    if (node.kind == Node::Kind::link) node.data = link_target(fd, name.c_str());
    entries[name] = id;
  }
  directory.entries = std::move(entries);
}

std::uint64_t FaultInjectionFileSystem::capture_tree(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  std::uint64_t id = node_for(st, false);
  Node& node = nodes_[id];
  if (node.kind == Node::Kind::file) {
    node.data = read_whole(path);
  } else if (node.kind == Node::Kind::link) {
    node.data = link_target(AT_FDCWD, path.c_str());
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (std::uint64_t child = capture_tree(entry.path())) node.entries[entry.path().filename()] = child;
    }
  }
  return id;
}

void FaultInjectionFileSystem::rebuild(const std::filesystem::path& path, std::uint64_t id,
                                       std::map<std::uint64_t, std::filesystem::path>& made) {
  const Node& node = nodes_.at(id);
  if (auto earlier = made.find(id); earlier != made.end()) {
    // A second name of a file; a directory reached twice (renamed between two
    // unsynced parents) is kept under its first name only.
    if (node.kind == Node::Kind::file) ::link(earlier->second.c_str(), path.c_str());
    return;
  }
  made.emplace(id, path);
  switch (node.kind) {
    case Node::Kind::file: {
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!fd) return;
      (void)default_file_system().write(fd.get(), node.data);
      ::fchmod(fd.get(), node.mode);
      break;
    }
    case Node::Kind::directory:
      if (::mkdir(path.c_str(), 0700) != 0) return;
      for (const auto& [name, child] : node.entries) rebuild(path / name, child, made);
      ::chmod(path.c_str(), node.mode);
      break;
    case Node::Kind::link:
      ::symlink(node.data.c_str(), path.c_str());
      break;
  }
}

void FaultInjectionFileSystem::crash(UnsyncedBytes unsynced) {
  std::lock_guard guard(mutex_);
  if (unsynced == UnsyncedBytes::torn) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      auto id = known_node(st);
      if (!id) continue;
      std::string& synced = nodes_[*id].data;
      std::string now = read_whole(entry.path());
      if (now.size() > synced.size() && now.starts_with(synced)) {
        synced.append(now, synced.size(), (now.size() - synced.size()) / 2);
      }
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(root_)) std::filesystem::remove_all(entry.path());
  std::map<std::uint64_t, std::filesystem::path> made{{root_node_, root_}};
  for (const auto& [name, child] : nodes_.at(root_node_).entries) rebuild(root_ / name, child, made);

  faults_.clear();
  node_of_inode_.clear();
  nodes_.clear();
  root_node_ = capture_tree(root_);
}

FsResult<UniqueFd> FaultInjectionFileSystem::open(int directory, const std::filesystem::path& path, int flags,
                                                  mode_t permissions) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::open)) return std::unexpected(os_error(error));
  struct stat before {};
  bool creates = (flags & O_CREAT) != 0 && ::fstatat(directory, path.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0;
  // A sync reads the file's bytes back through the caller's descriptor.
  if ((flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
  auto fd = default_file_system().open(directory, path, flags, permissions);
  if (fd && creates) register_creation(directory, path);
  return fd;
}

FsResult<void> FaultInjectionFileSystem::make_directory(int directory, const std::filesystem::path& path,
                                                        mode_t permissions) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::make_directory)) return std::unexpected(os_error(error));
  HALYN_TRY(default_file_system().make_directory(directory, path, permissions));
  register_creation(directory, path);
  return {};
}

FsResult<std::size_t> FaultInjectionFileSystem::read(int fd, off_t offset, std::span<char> buffer) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::read, fd)) return std::unexpected(os_error(error));
  return default_file_system().read(fd, offset, buffer);
}

FsResult<void> FaultInjectionFileSystem::write(int fd, std::string_view bytes) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::write, fd)) {
    (void)default_file_system().write(fd, bytes.substr(0, bytes.size() / 2));
    return std::unexpected(os_error(error));
  }
  return default_file_system().write(fd, bytes);
}

FsResult<void> FaultInjectionFileSystem::truncate(int fd, off_t length) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::truncate, fd)) return std::unexpected(os_error(error));
  return default_file_system().truncate(fd, length);
}

FsResult<void> FaultInjectionFileSystem::sync(int fd) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::sync, fd)) return std::unexpected(os_error(error));
  HALYN_TRY(default_file_system().sync(fd));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  auto id = known_node(st);
  if (!id) return {};
  Node& node = nodes_[*id];
  node.mode = st.st_mode & 07777;
  if (node.kind == Node::Kind::file) node.data = read_whole(fd);
  if (node.kind == Node::Kind::directory) capture_entries(fd, node);
  return {};
}

FsResult<void> FaultInjectionFileSystem::rename(int from_directory, const std::filesystem::path& from,
                                                int to_directory, const std::filesystem::path& to) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::rename)) return std::unexpected(os_error(error));
  return default_file_system().rename(from_directory, from, to_directory, to);
}

FsResult<void> FaultInjectionFileSystem::link(int from_directory, const std::filesystem::path& from, int to_directory,
                                              const std::filesystem::path& to) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::link)) return std::unexpected(os_error(error));
  return default_file_system().link(from_directory, from, to_directory, to);
}

FsResult<void> FaultInjectionFileSystem::remove(int directory, const std::filesystem::path& path) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::remove)) return std::unexpected(os_error(error));
  return default_file_system().remove(directory, path);
}

FsResult<void> FaultInjectionFileSystem::remove_directory(int directory, const std::filesystem::path& path) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::remove_directory)) return std::unexpected(os_error(error));
  return default_file_system().remove_directory(directory, path);
}

FsResult<std::vector<std::string>> FaultInjectionFileSystem::list(const std::filesystem::path& directory) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::list)) return std::unexpected(os_error(error));
  return default_file_system().list(directory);
}

FsResult<std::vector<DirectoryEntry>> FaultInjectionFileSystem::list_entries(int fd) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::list, fd)) return std::unexpected(os_error(error));
  return default_file_system().list_entries(fd);
}

FsResult<void> FaultInjectionFileSystem::lock(int fd, int operation) {
  {
    std::lock_guard guard(mutex_);
    if (int error = admit(FsCall::lock, fd)) return std::unexpected(os_error(error));
  }
  return default_file_system().lock(fd, operation);
}

FsResult<struct stat> FaultInjectionFileSystem::stat(int fd) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::stat, fd)) return std::unexpected(os_error(error));
  return default_file_system().stat(fd);
}

FsResult<struct stat> FaultInjectionFileSystem::stat_at(int directory, const std::filesystem::path& path) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::stat)) return std::unexpected(os_error(error));
  return default_file_system().stat_at(directory, path);
}

FsResult<void> FaultInjectionFileSystem::change_mode(int fd, mode_t permissions) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::change_mode, fd)) return std::unexpected(os_error(error));
  return default_file_system().change_mode(fd, permissions);
}

FsResult<void> FaultInjectionFileSystem::make_symbolic_link(const std::filesystem::path& target, int directory,
                                                            const std::filesystem::path& link) {
  std::lock_guard guard(mutex_);
  if (int error = admit(FsCall::make_symbolic_link)) return std::unexpected(os_error(error));
  HALYN_TRY(default_file_system().make_symbolic_link(target, directory, link));
  register_creation(directory, link);
  return {};
}

}  // namespace halyn_core
