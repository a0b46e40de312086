#include "halyn/core/private_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halyn_core {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFileFlags = O_NOFOLLOW | O_CLOEXEC;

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

  // The first `count` components as text, for messages.
  std::string shown_prefix(std::size_t count) const {
    std::string out = absolute ? "/" : "";
    for (std::size_t k = 0; k < count && k < components.size(); ++k) {
      if (k > 0) out += '/';
      out += components[k];
    }
    return out;
  }

  friend bool operator==(const LexicalPath&, const LexicalPath&) = default;
};

bool contains_nul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool is_private_directory(const struct stat& st, uid_t user) {
  return S_ISDIR(st.st_mode) && st.st_uid == user && (st.st_mode & 0777) == 0700;
}

bool is_user_single_link_file(const struct stat& st, uid_t user) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == user;
}

// A directory others may write to, or one with the sticky bit (/tmp), is
// shared: making it 0700 would take it from everyone else, so it is never
// hardened.
bool is_shared_directory(const struct stat& st) { return (st.st_mode & (S_ISVTX | S_IWOTH)) != 0; }

// Answers the status the check last read, so that the walk takes the
// directory's identity and its private test from that one look. `shown` is
// the directory's path as the caller wrote it, for the refusal's text: the
// first `index + 1` components of `path`.
FsResult<struct stat> validate_private_dir(FileSystem& fs, int fd, bool harden, const LexicalPath& path,
                                           std::size_t index) {
  HALYN_ASSIGN_OR_RETURN(struct stat before, fs.stat(fd));
  if (!S_ISDIR(before.st_mode)) return fail(FsErrc::not_a_directory);
  if (!harden) return before;
  if (before.st_uid != ::geteuid()) return fail(FsErrc::directory_not_owned);
  if (is_shared_directory(before)) return fail(FsErrc::directory_shared, path.shown_prefix(index + 1));
  HALYN_TRY(fs.change_mode(fd, 0700));
  HALYN_ASSIGN_OR_RETURN(struct stat after, fs.stat(fd));
  if (!same_inode(before, after) || after.st_uid != before.st_uid || !S_ISDIR(after.st_mode) ||
      (after.st_mode & 0777) != 0700) {
    return fail(FsErrc::directory_changed_while_hardened);
  }
  return after;
}

// `revalidate_private_file`, answering the file's status after the repair.
FsResult<struct stat> revalidate_private_file_status(FileSystem& fs, int fd) {
  const uid_t user = ::geteuid();
  HALYN_ASSIGN_OR_RETURN(struct stat before, fs.stat(fd));
  if (!is_user_single_link_file(before, user)) return fail(FsErrc::file_not_private);
  HALYN_TRY(fs.change_mode(fd, 0600));
  HALYN_ASSIGN_OR_RETURN(struct stat after, fs.stat(fd));
  if ((after.st_mode & 0777) != 0600 || !same_inode(before, after) || after.st_uid != before.st_uid ||
      !is_user_single_link_file(after, user)) {
    return fail(FsErrc::file_changed_while_hardened);
  }
  return after;
}

// `name` inside `parent` must be a directory that is the file `expected`.
FsResult<void> expect_directory_at(FileSystem& fs, int parent, const std::filesystem::path& name,
                                   const struct stat& expected) {
  HALYN_ASSIGN_OR_RETURN(struct stat named, fs.stat_at(parent, name));
  if (!S_ISDIR(named.st_mode) || !S_ISDIR(expected.st_mode) || !same_inode(named, expected)) {
    return fail(FsErrc::directory_path_changed);
  }
  return {};
}

// The directories a walk holds open. Invariant: descriptor k+1 is the
// directory that names[k] designates inside descriptor k, and held[k] is the
// status of descriptor k+1 taken when it joined the chain. The device, inode
// and file type of an open descriptor never change, so comparing a name's
// status with held[k] proves what comparing it with a fresh fstat would.
// Names are kept in the form the file system takes, made once per walk.
struct DirectoryChain {
  std::vector<UniqueFd> descriptors;
  std::vector<std::filesystem::path> names;
  std::vector<struct stat> held;

  void push(UniqueFd directory, std::filesystem::path name, const struct stat& status) {
    descriptors.push_back(std::move(directory));
    names.push_back(std::move(name));
    held.push_back(status);
  }
};

FsResult<void> revalidate_retained_directory_chain(FileSystem& fs, const DirectoryChain& chain) {
  if (chain.descriptors.size() != chain.names.size() + 1 || chain.held.size() != chain.names.size()) {
    return fail(FsErrc::directory_chain_mismatch);
  }
  for (size_t k = 0; k < chain.names.size(); ++k) {
    HALYN_TRY(expect_directory_at(fs, chain.descriptors[k].get(), chain.names[k], chain.held[k]));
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

// Opens the directory `name` inside `parent`, making it first when it is
// missing and `create_missing` is set; `created` tells whether this call made it.
FsResult<UniqueFd> open_or_make_directory(FileSystem& fs, int parent, const std::filesystem::path& name,
                                          bool create_missing, bool& created) {
  created = false;
  auto directory = fs.open(parent, name, kDirectoryFlags);
  if (directory || directory.error().os_code != ENOENT || !create_missing) return directory;
  if (auto made = fs.make_directory(parent, name, 0700); made) {
    created = true;
  } else if (made.error().os_code != EEXIST) {  // a racing creator is fine
    return std::unexpected(made.error());
  }
  return fs.open(parent, name, kDirectoryFlags);
}

FsResult<UniqueFd> walk_lexical(FileSystem& fs, LexicalPath path, DirectoryWalk walk) {
  resolve_private_aliases(path);
  for (const auto& component : path.components) {
    if (component == "..") return fail(FsErrc::parent_traversal);
  }

  DirectoryChain chain;
  HALYN_ASSIGN_OR_RETURN(UniqueFd start, fs.open(kWorkingDirectory, path.absolute ? "/" : ".", kDirectoryFlags));
  chain.descriptors.push_back(std::move(start));

  for (size_t i = 0; i < path.components.size(); ++i) {
    if (contains_nul(path.components[i])) return fail(FsErrc::component_nul);
    std::filesystem::path name = path.components[i];
    int parent = chain.descriptors.back().get();

    bool created = false;
    HALYN_ASSIGN_OR_RETURN(UniqueFd directory,
                           open_or_make_directory(fs, parent, name, walk.create_missing, created));
    bool last = i + 1 == path.components.size();
    HALYN_ASSIGN_OR_RETURN(struct stat held,
                           validate_private_dir(fs, directory.get(), created || (last && walk.harden_last), path, i));

    if (created || (walk.create_missing && is_private_directory(held, ::geteuid()))) {
      HALYN_TRY(fs.sync(parent));
      HALYN_TRY(expect_directory_at(fs, parent, name, held));
    }
    chain.push(std::move(directory), std::move(name), held);
    HALYN_TRY(revalidate_retained_directory_chain(fs, chain));
  }

  if (walk.harden_last && chain.names.empty()) return fail(FsErrc::harden_root);
  HALYN_TRY(revalidate_retained_directory_chain(fs, chain));
  return std::move(chain.descriptors.back());
}

// Proof that `directory_path` still names the private directory held by `fd`.
FsResult<void> revalidate_directory_path(FileSystem& fs, const LexicalPath& directory_path, int fd) {
  HALYN_ASSIGN_OR_RETURN(struct stat held, fs.stat(fd));
  if (!is_private_directory(held, ::geteuid())) return fail(FsErrc::directory_not_private);
  auto name = directory_path.file_name();
  if (!name) return fail(FsErrc::directory_no_name);
  if (contains_nul(*name)) return fail(FsErrc::directory_name_nul);
  HALYN_ASSIGN_OR_RETURN(UniqueFd parent, walk_lexical(fs, directory_path.parent(), {}));
  return expect_directory_at(fs, parent.get(), *name, held);
}

// The directory that holds a private file, walked and hardened. The current
// directory (parent of a bare file name) is the caller's: it is neither
// hardened nor re-checked.
struct ParentDirectory {
  FileSystem* fs;
  LexicalPath path;
  UniqueFd fd;

  static FsResult<ParentDirectory> open(FileSystem& fs, LexicalPath path, bool create_missing) {
    bool current = path.is_current_directory();
    HALYN_ASSIGN_OR_RETURN(UniqueFd fd,
                           walk_lexical(fs, path, {.create_missing = create_missing, .harden_last = !current}));
    ParentDirectory parent{&fs, std::move(path), std::move(fd)};
    HALYN_TRY(parent.recheck());
    return parent;
  }

  int get() const { return fd.get(); }

  // Proves again that the path still names the directory held.
  FsResult<void> recheck() const {
    if (path.is_current_directory()) return {};
    return revalidate_directory_path(*fs, path, fd.get());
  }
};

// `name` inside `directory` must be the open file whose status (taken at any
// time while it was open) is `held`.
FsResult<void> validate_path_matches_file(FileSystem& fs, int directory, const std::string& name,
                                          const struct stat& held) {
  HALYN_ASSIGN_OR_RETURN(struct stat named, fs.stat_at(directory, name));
  if (!S_ISREG(named.st_mode) || !same_inode(named, held)) return fail(FsErrc::file_path_changed);
  return {};
}

// A private file opened by name, with the name proved to be that file.
struct NamedPrivateFile {
  UniqueFd fd;
  struct stat identity;
};

FsResult<NamedPrivateFile> open_named_private_file(FileSystem& fs, int directory, const std::string& name) {
  HALYN_ASSIGN_OR_RETURN(UniqueFd file, fs.open(directory, name, O_RDONLY | kFileFlags));
  HALYN_ASSIGN_OR_RETURN(struct stat identity, revalidate_private_file_status(fs, file.get()));
  HALYN_TRY(validate_path_matches_file(fs, directory, name, identity));
  return NamedPrivateFile{std::move(file), identity};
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
FsResult<UniqueFd> open_in_directory(FileSystem& fs, int directory, const std::string& name, PrivateOpenMode mode,
                                     bool& created) {
  created = false;
  switch (mode) {
    case PrivateOpenMode::read:
      return fs.open(directory, name, O_RDONLY | kFileFlags);
    case PrivateOpenMode::rewrite:
      return fs.open(directory, name, O_RDWR | kFileFlags);
    case PrivateOpenMode::create_new: {
      HALYN_ASSIGN_OR_RETURN(UniqueFd file, fs.open(directory, name, O_WRONLY | O_CREAT | O_EXCL | kFileFlags, 0600));
      created = true;
      return file;
    }
    case PrivateOpenMode::append: {
      constexpr int flags = O_RDWR | O_APPEND | kFileFlags;
      auto existing = fs.open(directory, name, flags);
      if (existing || existing.error().os_code != ENOENT) return existing;
      auto made = fs.open(directory, name, flags | O_CREAT | O_EXCL, 0600);
      if (made) {
        created = true;
        return made;
      }
      if (made.error().os_code != EEXIST) return made;
      return fs.open(directory, name, flags);  // a racing creator won
    }
  }
  return std::unexpected(os_error(EINVAL));
}

}  // namespace

FsResult<UniqueFd> walk_directory(FileSystem& fs, const std::filesystem::path& directory_path, DirectoryWalk walk) {
  return walk_lexical(fs, LexicalPath::parse(directory_path), walk);
}

FsResult<void> revalidate_private_file(FileSystem& fs, int fd) {
  HALYN_TRY(revalidate_private_file_status(fs, fd));
  return {};
}

FsResult<UniqueFd> open_private(FileSystem& fs, const std::filesystem::path& path, PrivateOpenMode mode) {
  LexicalPath file_path = LexicalPath::parse(path);
  HALYN_ASSIGN_OR_RETURN(std::string name, private_file_name(file_path));
  bool creates = mode == PrivateOpenMode::append || mode == PrivateOpenMode::create_new;
  HALYN_ASSIGN_OR_RETURN(ParentDirectory parent, ParentDirectory::open(fs, file_path.parent(), creates));
  int dir = parent.get();

  bool created = false;
  HALYN_ASSIGN_OR_RETURN(UniqueFd file, open_in_directory(fs, dir, name, mode, created));
  int fd = file.get();
  HALYN_ASSIGN_OR_RETURN(struct stat identity, revalidate_private_file_status(fs, fd));
  HALYN_TRY(validate_path_matches_file(fs, dir, name, identity));
  HALYN_TRY(parent.recheck());

  switch (mode) {
    case PrivateOpenMode::read:
      break;
    case PrivateOpenMode::rewrite:
      HALYN_TRY(fs.truncate(fd, 0));
      HALYN_TRY(revalidate_private_file(fs, fd));
      HALYN_TRY(validate_path_matches_file(fs, dir, name, identity));
      HALYN_TRY(parent.recheck());
      break;
    case PrivateOpenMode::append:
    case PrivateOpenMode::create_new:
      HALYN_TRY(fs.sync(dir));
      HALYN_TRY(validate_path_matches_file(fs, dir, name, identity));
      HALYN_TRY(parent.recheck());
      break;
  }
  return file;
}

FsResult<void> revalidate_private_path(FileSystem& fs, const std::filesystem::path& path, int fd) {
  HALYN_ASSIGN_OR_RETURN(struct stat identity, revalidate_private_file_status(fs, fd));
  LexicalPath file_path = LexicalPath::parse(path);
  HALYN_ASSIGN_OR_RETURN(std::string name, private_file_name(file_path));
  HALYN_ASSIGN_OR_RETURN(UniqueFd directory, walk_lexical(fs, file_path.parent(), {}));
  return validate_path_matches_file(fs, directory.get(), name, identity);
}

FsResult<void> atomic_replace_private_file(FileSystem& fs, const std::filesystem::path& temp_path,
                                           const std::filesystem::path& destination_path) {
  LexicalPath temp = LexicalPath::parse(temp_path);
  LexicalPath destination = LexicalPath::parse(destination_path);
  if (!(temp.parent() == destination.parent())) return fail(FsErrc::replacement_parents_differ);
  HALYN_ASSIGN_OR_RETURN(ParentDirectory parent, ParentDirectory::open(fs, temp.parent(), false));
  int dir = parent.get();

  auto temp_name = temp.file_name();
  if (!temp_name) return fail(FsErrc::temp_no_name);
  if (contains_nul(*temp_name)) return fail(FsErrc::temp_name_nul);
  auto destination_name = destination.file_name();
  if (!destination_name) return fail(FsErrc::destination_no_name);
  if (contains_nul(*destination_name)) return fail(FsErrc::destination_name_nul);

  HALYN_ASSIGN_OR_RETURN(NamedPrivateFile temp_file, open_named_private_file(fs, dir, *temp_name));
  int temp_fd = temp_file.fd.get();
  HALYN_TRY(fs.sync(temp_fd));
  HALYN_TRY(revalidate_private_file(fs, temp_fd));
  HALYN_TRY(validate_path_matches_file(fs, dir, *temp_name, temp_file.identity));
  HALYN_TRY(parent.recheck());

  HALYN_TRY(fs.rename(dir, *temp_name, dir, *destination_name));

  HALYN_ASSIGN_OR_RETURN(NamedPrivateFile published, open_named_private_file(fs, dir, *destination_name));
  int published_fd = published.fd.get();
  if (!same_inode(published.identity, temp_file.identity)) return fail(FsErrc::published_file_mismatch);

  HALYN_TRY(revalidate_private_file(fs, temp_fd));
  HALYN_TRY(fs.sync(dir));
  HALYN_TRY(revalidate_private_file(fs, published_fd));
  HALYN_TRY(validate_path_matches_file(fs, dir, *destination_name, published.identity));
  return parent.recheck();
}

}  // namespace halyn_core
