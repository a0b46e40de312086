// A file system for durability tests: the operating system's own, confined to
// a scratch directory tree, that remembers what was synced and can forget the
// rest as a machine crash would, and can fail chosen calls.
//
// What survives `crash()`: a file's bytes as of its last sync (none for a file
// never synced), and a directory's entries as of its last sync, each naming
// the file or directory it named then. Creations, renames and removals inside
// a directory not synced since are undone; a file that was renamed keeps its
// synced bytes under whichever name survives. Everything under the root when
// the file system is made counts as synced. Ownership, modes and link counts
// stay real, so the checks of owner-private files run unchanged. Files opened
// for writing only are opened for reading too, so that a sync can record them.
//
// Only what happens through this object is known: everything under the root
// must be made and changed through it after construction. Calls outside the
// root pass through untouched (but count for faults). Calls are serialised,
// except that a waiting `lock` does not hold the others up; safe to use from
// any thread.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/file_system.hpp"

namespace halyn_core {

// The calls of a `FileSystem`, as a fault names them (`stat` stands for
// `stat_at` too, `list` for `list_entries`).
enum class FsCall {
  open,
  make_directory,
  read,
  write,
  truncate,
  sync,
  rename,
  remove,
  remove_directory,
  list,
  lock,
  stat,
  change_mode,
  make_symbolic_link,
  link,
};

// A scripted failure: the `nth` call matching `call` and `file`, counted from
// the moment it is injected, fails with `error` instead of reaching the disk
// (a failing write first writes half of its bytes, as a short write that
// then fails would). With `sticky`, every matching call after it fails too:
// `{.nth = k + 1, .sticky = true}` stops all disk activity after k calls.
struct Fault {
  // Any call when empty.
  std::optional<FsCall> call;
  // When set, only calls on a descriptor of this file or directory match.
  std::filesystem::path file;
  int nth = 1;
  int error = EIO;
  bool sticky = false;
};

// What a crash leaves of bytes appended to a file since its last sync.
enum class UnsyncedBytes {
  dropped,
  // The first half of them stays, as a torn write would leave it.
  torn,
};

class FaultInjectionFileSystem final : public FileSystem {
 public:
  // `root` must be an existing directory.
  explicit FaultInjectionFileSystem(const std::filesystem::path& root);

  // Arms `fault` (faults are independent; each fires on its own count).
  void inject(Fault fault);

  // Every call made so far, failed ones included.
  std::size_t calls() const;

  // Puts the tree under the root back to what a machine crash would have
  // left, and disarms every fault. Descriptors opened before the crash must
  // not be used afterwards; what is there after it counts as synced.
  void crash(UnsyncedBytes unsynced = UnsyncedBytes::dropped);

  FsResult<UniqueFd> open(int directory, const std::filesystem::path& path, int flags,
                          mode_t permissions = 0) override;
  FsResult<void> make_directory(int directory, const std::filesystem::path& path, mode_t permissions) override;
  FsResult<std::size_t> read(int fd, off_t offset, std::span<char> buffer) override;
  FsResult<void> write(int fd, std::string_view bytes) override;
  FsResult<void> truncate(int fd, off_t length) override;
  FsResult<void> sync(int fd) override;
  FsResult<void> rename(int from_directory, const std::filesystem::path& from, int to_directory,
                        const std::filesystem::path& to) override;
  // A link made since the last sync of its directory is undone by a crash,
  // as any other new name.
  FsResult<void> link(int from_directory, const std::filesystem::path& from, int to_directory,
                      const std::filesystem::path& to) override;
  FsResult<void> remove(int directory, const std::filesystem::path& path) override;
  FsResult<void> remove_directory(int directory, const std::filesystem::path& path) override;
  FsResult<std::vector<std::string>> list(const std::filesystem::path& directory) override;
  FsResult<std::vector<DirectoryEntry>> list_entries(int fd) override;
  FsResult<void> lock(int fd, int operation) override;
  FsResult<struct stat> stat(int fd) override;
  FsResult<struct stat> stat_at(int directory, const std::filesystem::path& path) override;
  FsResult<void> change_mode(int fd, mode_t permissions) override;
  FsResult<void> make_symbolic_link(const std::filesystem::path& target, int directory,
                                    const std::filesystem::path& link) override;

 private:
  // A file, directory or symbolic link as a crash would find it.
  struct Node {
    enum class Kind { file, directory, link } kind = Kind::file;
    mode_t mode = 0;
    // A file's synced bytes, or a link's target.
    std::string data;
    // A directory's synced entries.
    std::map<std::string, std::uint64_t> entries;
  };
  using Inode = std::pair<dev_t, ino_t>;
  struct ArmedFault {
    Fault fault;
    std::optional<Inode> file;
    int seen = 0;
    bool fired = false;
  };

  // Counts the call and answers the errno of a fault it fires, or 0.
  int admit(FsCall call, int fd = -1);
  // The node of `st`'s inode, made fresh when `fresh` or unknown.
  std::uint64_t node_for(const struct stat& st, bool fresh);
  std::optional<std::uint64_t> known_node(const struct stat& st) const;
  // Records what now is in the directory open on `fd` as its synced entries.
  void capture_entries(int fd, Node& directory);
  // Records the whole tree at `path` as synced and answers its node.
  std::uint64_t capture_tree(const std::filesystem::path& path);
  // Makes at `path` what the node `id` left; `made` maps nodes to their first
  // path so that hard links come back as links.
  void rebuild(const std::filesystem::path& path, std::uint64_t id,
               std::map<std::uint64_t, std::filesystem::path>& made);
  // Registers a new file or directory made at `path` relative to `directory`
  // when its parent is a known directory.
  void register_creation(int directory, const std::filesystem::path& path);

  const std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::size_t calls_ = 0;
  std::vector<ArmedFault> faults_;
  std::map<Inode, std::uint64_t> node_of_inode_;
  std::map<std::uint64_t, Node> nodes_;
  std::uint64_t root_node_ = 0;
  std::uint64_t next_node_ = 1;
};

}  // namespace halyn_core
