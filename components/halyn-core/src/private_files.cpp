#include "halyn/core/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Returns the error of a failed FsResult from the enclosing function.
#define HALYN_FS_TRY(expr)                                               \
  do {                                                                   \
    if (auto&& halyn_fs_result_ = (expr); !halyn_fs_result_)             \
      return std::unexpected(std::move(halyn_fs_result_.error()));       \
  } while (0)

namespace halyn_core {
namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int file_flags = O_NOFOLLOW | O_CLOEXEC;

// A path as a list of components, compared and split lexically: empty and
// "." components are dropped, ".." is kept so that the walk can refuse it.
struct LexicalPath {
  bool absolute = false;
  std::vector<std::string> components;

  static LexicalPath parse(const std::filesystem::path& path) {
    const std::string& text = path.native();
    LexicalPath out;
    out.absolute = !text.empty() && text.front() == '/';
    std::string_view rest = text;
    while (!rest.empty()) {
      size_t slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (!part.empty() && part != ".") out.components.emplace_back(part);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    return out;
  }

  // The last component, unless there is none or it is "..".
  std::optional<std::string> file_name() const {
    if (components.empty() || components.back() == "..") return std::nullopt;
    return components.back();
  }

  // Everything but the last component; "." when nothing is left of a relative
  // path, and also for "/", which has no parent.
  LexicalPath parent() const {
    if (components.empty()) return {};
    LexicalPath out{absolute, components};
    out.components.pop_back();
    return out;
  }

  bool is_current_directory() const { return !absolute && components.empty(); }

  friend bool operator==(const LexicalPath&, const LexicalPath&) = default;
};

bool contains_nul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

FsResult<struct stat> stat_descriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  return st;
}

FsResult<struct stat> stat_name_at(int directory, const std::string& name) {
  struct stat st {};
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_os_error());
  return st;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool is_private_directory(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

bool is_current_user_single_link_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

FsResult<void> unix_validate_private_dir(int fd, bool harden) {
  auto before = stat_descriptor(fd);
  HALYN_FS_TRY(before);
  if (!S_ISDIR(before->st_mode)) return fail(FsErrc::not_a_directory);
  if (!harden) return {};
  if (before->st_uid != ::geteuid()) return fail(FsErrc::directory_not_owned);
  if (::fchmod(fd, 0700) != 0) return std::unexpected(last_os_error());
  auto after = stat_descriptor(fd);
  HALYN_FS_TRY(after);
  if (!same_inode(*before, *after) || after->st_uid != before->st_uid || !S_ISDIR(after->st_mode) ||
      (after->st_mode & 0777) != 0700) {
    return fail(FsErrc::directory_changed_while_hardened);
  }
  return {};
}

// `name` inside `parent` must be a directory that is the file `expected`.
FsResult<void> expect_directory_at(int parent, const std::string& name, const struct stat& expected) {
  auto named = stat_name_at(parent, name);
  HALYN_FS_TRY(named);
  if (!S_ISDIR(named->st_mode) || !S_ISDIR(expected.st_mode) || !same_inode(*named, expected)) {
    return fail(FsErrc::directory_path_changed);
  }
  return {};
}

// Invariant: descriptor k+1 is the directory that names[k] designates inside
// descriptor k.
FsResult<void> unix_revalidate_retained_directory_chain(const std::vector<UniqueFd>& descriptors,
                                                        const std::vector<std::string>& names) {
  if (descriptors.size() != names.size() + 1) return fail(FsErrc::directory_chain_mismatch);
  for (size_t k = 0; k < names.size(); ++k) {
    auto held = stat_descriptor(descriptors[k + 1].get());
    HALYN_FS_TRY(held);
    HALYN_FS_TRY(expect_directory_at(descriptors[k].get(), names[k], *held));
  }
  return {};
}

#ifdef __APPLE__
// /var, /tmp and /etc are symbolic links into /private on macOS; a walk that
// never follows links must start from their targets.
void resolve_private_aliases(LexicalPath& path) {
  if (!path.absolute || path.components.empty()) return;
  const std::string& first = path.components.front();
  if (first == "var" || first == "tmp" || first == "etc") path.components.insert(path.components.begin(), "private");
}
#else
void resolve_private_aliases(LexicalPath&) {}
#endif

FsResult<UniqueFd> walk_directory(LexicalPath path, bool create_missing, bool harden_last,
                                  PrivatePathDurabilityFailureInjector* injector) {
  resolve_private_aliases(path);
  for (const auto& component : path.components) {
    if (component == "..") return fail(FsErrc::parent_traversal);
  }

  std::vector<UniqueFd> chain;
  std::vector<std::string> names;
  chain.emplace_back(::open(path.absolute ? "/" : ".", directory_flags));
  if (!chain.back()) return std::unexpected(last_os_error());

  for (size_t i = 0; i < path.components.size(); ++i) {
    const std::string& name = path.components[i];
    if (contains_nul(name)) return fail(FsErrc::component_nul);
    int parent = chain.back().get();

    UniqueFd directory(::openat(parent, name.c_str(), directory_flags));
    bool created = false;
    if (!directory) {
      int code = errno;
      if (code != ENOENT || !create_missing) return std::unexpected(os_error(code));
      if (::mkdirat(parent, name.c_str(), 0700) == 0) {
        created = true;
      } else if (errno != EEXIST) {  // a racing creator is fine
        return std::unexpected(last_os_error());
      }
      directory.reset(::openat(parent, name.c_str(), directory_flags));
      if (!directory) return std::unexpected(last_os_error());
    }

    bool last = i + 1 == path.components.size();
    HALYN_FS_TRY(unix_validate_private_dir(directory.get(), created || (last && harden_last)));
    auto held = stat_descriptor(directory.get());
    HALYN_FS_TRY(held);

    if (created || (create_missing && is_private_directory(*held))) {
      if (created && injector != nullptr) HALYN_FS_TRY(injector->check());
      HALYN_FS_TRY(full_sync(parent));
      HALYN_FS_TRY(expect_directory_at(parent, name, *held));
    }
    chain.push_back(std::move(directory));
    names.push_back(name);
    HALYN_FS_TRY(unix_revalidate_retained_directory_chain(chain, names));
  }

  if (harden_last && names.empty()) return fail(FsErrc::harden_root);
  HALYN_FS_TRY(unix_revalidate_retained_directory_chain(chain, names));
  return std::move(chain.back());
}

// Proof that `directory_path` still names the private directory held by `fd`.
FsResult<void> unix_revalidate_directory_path(const LexicalPath& directory_path, int fd) {
  auto held = stat_descriptor(fd);
  HALYN_FS_TRY(held);
  if (!is_private_directory(*held)) return fail(FsErrc::directory_not_private);
  auto name = directory_path.file_name();
  if (!name) return fail(FsErrc::directory_no_name);
  if (contains_nul(*name)) return fail(FsErrc::directory_name_nul);
  auto parent = walk_directory(directory_path.parent(), false, false, nullptr);
  HALYN_FS_TRY(parent);
  return expect_directory_at(parent->get(), *name, *held);
}

// The directory that holds a private file, walked and hardened. The current
// directory (parent of a bare file name) is the caller's: it is neither
// hardened nor re-checked.
struct ParentDirectory {
  LexicalPath path;
  UniqueFd fd;

  static FsResult<ParentDirectory> open(LexicalPath path, bool create_missing,
                                        PrivatePathDurabilityFailureInjector* injector) {
    bool current = path.is_current_directory();
    auto fd = walk_directory(path, create_missing, !current, injector);
    HALYN_FS_TRY(fd);
    ParentDirectory parent{std::move(path), std::move(*fd)};
    HALYN_FS_TRY(parent.recheck());
    return parent;
  }

  int get() const { return fd.get(); }

  // Proves again that the path still names the directory held.
  FsResult<void> recheck() const {
    if (path.is_current_directory()) return {};
    return unix_revalidate_directory_path(path, fd.get());
  }
};

FsResult<void> unix_validate_path_matches_file(int directory, const std::string& name, int fd) {
  auto named = stat_name_at(directory, name);
  HALYN_FS_TRY(named);
  auto held = stat_descriptor(fd);
  HALYN_FS_TRY(held);
  if (!S_ISREG(named->st_mode) || !same_inode(*named, *held)) return fail(FsErrc::file_path_changed);
  return {};
}

FsResult<UniqueFd> unix_open_file_at(int directory, const std::string& name) {
  UniqueFd file(::openat(directory, name.c_str(), O_RDONLY | file_flags));
  if (!file) return std::unexpected(last_os_error());
  HALYN_FS_TRY(revalidate_private_file(file.get()));
  return file;
}

// A private file opened by name, with the name proved to be that file.
struct NamedPrivateFile {
  UniqueFd fd;
  struct stat identity;
};

FsResult<NamedPrivateFile> open_named_private_file(int directory, const std::string& name) {
  auto file = unix_open_file_at(directory, name);
  HALYN_FS_TRY(file);
  HALYN_FS_TRY(unix_validate_path_matches_file(directory, name, file->get()));
  auto identity = stat_descriptor(file->get());
  HALYN_FS_TRY(identity);
  return NamedPrivateFile{std::move(*file), *identity};
}

// The file's own name inside its parent, with the texts of a file path.
FsResult<std::string> private_file_name(const LexicalPath& path) {
  auto name = path.file_name();
  if (!name) return fail(FsErrc::file_no_name);
  if (contains_nul(*name)) return fail(FsErrc::file_name_nul);
  return *name;
}

// Opens `name` in `directory` for `mode`; `created` tells whether this call
// made the file.
FsResult<UniqueFd> open_in_directory(int directory, const std::string& name, PrivateOpenMode mode, bool& created) {
  created = false;
  const char* n = name.c_str();
  switch (mode) {
    case PrivateOpenMode::read: {
      UniqueFd file(::openat(directory, n, O_RDONLY | file_flags));
      if (!file) return std::unexpected(last_os_error());
      return file;
    }
    case PrivateOpenMode::rewrite: {
      UniqueFd file(::openat(directory, n, O_RDWR | file_flags));
      if (!file) return std::unexpected(last_os_error());
      return file;
    }
    case PrivateOpenMode::create_new: {
      UniqueFd file(::openat(directory, n, O_WRONLY | O_CREAT | O_EXCL | file_flags, 0600));
      if (!file) return std::unexpected(last_os_error());
      created = true;
      return file;
    }
    case PrivateOpenMode::append: {
      constexpr int flags = O_RDWR | O_APPEND | file_flags;
      UniqueFd file(::openat(directory, n, flags));
      if (file) return file;
      if (errno != ENOENT) return std::unexpected(last_os_error());
      file.reset(::openat(directory, n, flags | O_CREAT | O_EXCL, 0600));
      if (file) {
        created = true;
        return file;
      }
      if (errno != EEXIST) return std::unexpected(last_os_error());
      file.reset(::openat(directory, n, flags));  // a racing creator won
      if (!file) return std::unexpected(last_os_error());
      return file;
    }
  }
  return std::unexpected(os_error(EINVAL));
}

}  // namespace

void PrivatePathDurabilityFailureInjector::push(PrivatePathDurabilityFailurePoint point) {
  std::lock_guard lock(mutex_);
  queue_.push_back(point);
}

FsResult<void> PrivatePathDurabilityFailureInjector::check() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return {};
  queue_.pop_front();
  return fail(FsErrc::injected_parent_directory_sync_failure);
}

FsResult<UniqueFd> unix_walk_directory_with_failure_injector(const std::filesystem::path& directory_path,
                                                             bool create_missing, bool harden_last,
                                                             PrivatePathDurabilityFailureInjector* injector) {
  return walk_directory(LexicalPath::parse(directory_path), create_missing, harden_last, injector);
}

FsResult<void> revalidate_private_file(int fd) {
  auto before = stat_descriptor(fd);
  HALYN_FS_TRY(before);
  if (!is_current_user_single_link_file(*before)) return fail(FsErrc::file_not_private);
  if (::fchmod(fd, 0600) != 0) return std::unexpected(last_os_error());
  auto after = stat_descriptor(fd);
  HALYN_FS_TRY(after);
  if ((after->st_mode & 0777) != 0600 || !same_inode(*before, *after) || after->st_uid != before->st_uid ||
      !is_current_user_single_link_file(*after)) {
    return fail(FsErrc::file_changed_while_hardened);
  }
  return {};
}

FsResult<UniqueFd> open_private(const std::filesystem::path& path, PrivateOpenMode mode,
                                PrivatePathDurabilityFailureInjector* injector) {
  LexicalPath file_path = LexicalPath::parse(path);
  auto name = private_file_name(file_path);
  HALYN_FS_TRY(name);
  bool creates = mode == PrivateOpenMode::append || mode == PrivateOpenMode::create_new;
  auto parent = ParentDirectory::open(file_path.parent(), creates, injector);
  HALYN_FS_TRY(parent);
  int dir = parent->get();

  bool created = false;
  auto file = open_in_directory(dir, *name, mode, created);
  HALYN_FS_TRY(file);
  int fd = file->get();
  HALYN_FS_TRY(revalidate_private_file(fd));
  HALYN_FS_TRY(unix_validate_path_matches_file(dir, *name, fd));
  HALYN_FS_TRY(parent->recheck());

  switch (mode) {
    case PrivateOpenMode::read:
      break;
    case PrivateOpenMode::rewrite:
      if (::ftruncate(fd, 0) != 0) return std::unexpected(last_os_error());
      HALYN_FS_TRY(revalidate_private_file(fd));
      HALYN_FS_TRY(unix_validate_path_matches_file(dir, *name, fd));
      HALYN_FS_TRY(parent->recheck());
      break;
    case PrivateOpenMode::append:
    case PrivateOpenMode::create_new:
      if (created && injector != nullptr) HALYN_FS_TRY(injector->check());
      HALYN_FS_TRY(full_sync(dir));
      HALYN_FS_TRY(unix_validate_path_matches_file(dir, *name, fd));
      HALYN_FS_TRY(parent->recheck());
      break;
  }
  return file;
}

FsResult<void> revalidate_private_path(const std::filesystem::path& path, int fd) {
  HALYN_FS_TRY(revalidate_private_file(fd));
  LexicalPath file_path = LexicalPath::parse(path);
  auto name = private_file_name(file_path);
  HALYN_FS_TRY(name);
  auto directory = walk_directory(file_path.parent(), false, false, nullptr);
  HALYN_FS_TRY(directory);
  return unix_validate_path_matches_file(directory->get(), *name, fd);
}

FsResult<void> atomic_replace_private_file(const std::filesystem::path& temp_path,
                                           const std::filesystem::path& destination_path) {
  LexicalPath temp = LexicalPath::parse(temp_path);
  LexicalPath destination = LexicalPath::parse(destination_path);
  if (!(temp.parent() == destination.parent())) return fail(FsErrc::replacement_parents_differ);
  auto parent = ParentDirectory::open(temp.parent(), false, nullptr);
  HALYN_FS_TRY(parent);
  int dir = parent->get();

  auto temp_name = temp.file_name();
  if (!temp_name) return fail(FsErrc::temp_no_name);
  if (contains_nul(*temp_name)) return fail(FsErrc::temp_name_nul);
  auto destination_name = destination.file_name();
  if (!destination_name) return fail(FsErrc::destination_no_name);
  if (contains_nul(*destination_name)) return fail(FsErrc::destination_name_nul);

  auto temp_file = open_named_private_file(dir, *temp_name);
  HALYN_FS_TRY(temp_file);
  int temp_fd = temp_file->fd.get();
  HALYN_FS_TRY(full_sync(temp_fd));
  HALYN_FS_TRY(revalidate_private_file(temp_fd));
  HALYN_FS_TRY(unix_validate_path_matches_file(dir, *temp_name, temp_fd));
  HALYN_FS_TRY(parent->recheck());

  if (::renameat(dir, temp_name->c_str(), dir, destination_name->c_str()) != 0) {
    return std::unexpected(last_os_error());
  }

  auto published = open_named_private_file(dir, *destination_name);
  HALYN_FS_TRY(published);
  int published_fd = published->fd.get();
  if (!same_inode(published->identity, temp_file->identity)) return fail(FsErrc::published_file_mismatch);

  HALYN_FS_TRY(revalidate_private_file(temp_fd));
  HALYN_FS_TRY(full_sync(dir));
  HALYN_FS_TRY(revalidate_private_file(published_fd));
  HALYN_FS_TRY(unix_validate_path_matches_file(dir, *destination_name, published_fd));
  return parent->recheck();
}

}  // namespace halyn_core
