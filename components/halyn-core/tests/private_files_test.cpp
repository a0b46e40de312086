#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/private_files.hpp"

namespace halyn_core {
namespace {

using halyn_testing::mode_of;
using halyn_testing::read_file;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;

constexpr uid_t kNobody = 65534;

class PrivateFiles : public ::testing::Test {
 protected:
  ScratchDir scratch;

  // dir/journal, opened for appending in an existing directory "dir".
  FsResult<UniqueFd> open_journal_in_dir() {
    std::filesystem::create_directories(scratch / "dir");
    return open_private_append(default_file_system(), journal);
  }

  std::filesystem::path journal = scratch / "dir/journal";
};

void append_text(int fd, const std::string& text) { ASSERT_TRUE(default_file_system().write(fd, text)); }

TEST_F(PrivateFiles, AppendCreatesAPrivateFileInNewPrivateDirectories) {
  auto path = scratch / "state/journals/events.jsonl";
  auto file = open_private_append(default_file_system(), path);
  ASSERT_TRUE(file) << file.error().display();
  append_text(file->get(), "one\n");
  EXPECT_EQ(mode_of(path), 0600);
  EXPECT_EQ(mode_of(scratch / "state"), 0700);
  EXPECT_EQ(mode_of(scratch / "state/journals"), 0700);

  // A second open appends to the same file.
  auto again = open_private_append(default_file_system(), path);
  ASSERT_TRUE(again) << again.error().display();
  append_text(again->get(), "two\n");
  EXPECT_EQ(read_file(path), "one\ntwo\n");
  EXPECT_TRUE(revalidate_private_path(default_file_system(), path, again->get()));
}

TEST_F(PrivateFiles, LooseModesOfOwnedFilesAndTheLastDirectoryAreRepaired) {
  std::filesystem::create_directories(scratch / "outer/inner");
  ::chmod((scratch / "outer").c_str(), 0755);
  ::chmod((scratch / "outer/inner").c_str(), 0755);
  auto path = scratch / "outer/inner/journal";
  write_file(path, "kept\n");
  ::chmod(path.c_str(), 0644);

  for (auto mode : {PrivateOpenMode::read, PrivateOpenMode::append}) {
    ::chmod(path.c_str(), 0664);
    auto file = open_private(default_file_system(), path, mode);
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ(mode_of(path), 0600);
  }
  EXPECT_EQ(mode_of(scratch / "outer/inner"), 0700);
  // Directories above the file's own need only be directories.
  EXPECT_EQ(mode_of(scratch / "outer"), 0755);
  EXPECT_EQ(read_file(path), "kept\n");

  auto file = open_private(default_file_system(), path, PrivateOpenMode::read);
  ASSERT_TRUE(file);
  ::chmod(path.c_str(), 0640);
  EXPECT_TRUE(revalidate_private_file(default_file_system(), file->get()));
  EXPECT_EQ(mode_of(path), 0600);
}

TEST_F(PrivateFiles, SymbolicLinksAreNeverFollowed) {
  std::filesystem::create_directories(scratch / "private");
  std::filesystem::create_directories(scratch / "elsewhere");
  ::chmod((scratch / "elsewhere").c_str(), 0755);
  auto victim = scratch / "elsewhere/victim";
  write_file(victim, "precious\n");
  ::chmod(victim.c_str(), 0644);
  auto planted = scratch / "private/journal";
  std::filesystem::create_symlink(victim, planted);

  struct Case {
    PrivateOpenMode mode;
    int expected_errno;
  };
  for (auto [mode, expected_errno] : {Case{PrivateOpenMode::read, ELOOP}, Case{PrivateOpenMode::append, ELOOP},
                                      Case{PrivateOpenMode::rewrite, ELOOP},
                                      Case{PrivateOpenMode::create_new, EEXIST}}) {
    auto file = open_private(default_file_system(), planted, mode);
    ASSERT_FALSE(file) << static_cast<int>(mode);
    EXPECT_EQ(file.error().kind, FsErrc::os);
    EXPECT_EQ(file.error().os_code, expected_errno) << file.error().display();
  }
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_EQ(mode_of(victim), 0644);

  // A dangling link is not created through.
  auto dangling = scratch / "private/dangling";
  std::filesystem::create_symlink(scratch / "elsewhere/new", dangling);
  EXPECT_FALSE(open_private_append(default_file_system(), dangling));
  EXPECT_FALSE(std::filesystem::exists(scratch / "elsewhere/new"));

  // Nor is a link in the directory chain.
  std::filesystem::create_directory_symlink(scratch / "elsewhere", scratch / "linked");
  auto through_dir = open_private_append(default_file_system(), scratch / "linked/journal");
  ASSERT_FALSE(through_dir);
  EXPECT_EQ(through_dir.error().kind, FsErrc::os);
  EXPECT_FALSE(std::filesystem::exists(scratch / "elsewhere/journal"));
  EXPECT_EQ(mode_of(scratch / "elsewhere"), 0755);
}

TEST_F(PrivateFiles, AFileWithASecondHardLinkIsRefused) {
  auto file = open_journal_in_dir();
  ASSERT_TRUE(file);
  std::filesystem::create_hard_link(journal, scratch / "copy");

  auto reopened = open_private_append(default_file_system(), journal);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().display(), "private file must be a current-user, single-link regular file");
  auto revalidated = revalidate_private_file(default_file_system(), file->get());
  ASSERT_FALSE(revalidated);
  EXPECT_EQ(revalidated.error().kind, FsErrc::file_not_private);
}

// A private file put straight into a shared directory (the system's
// temporary directory, as root) must not take that directory from everyone.
TEST_F(PrivateFiles, SharedDirectoriesAreNeverMadePrivate) {
  struct Case {
    const char* name;
    mode_t mode;
  };
  const Case cases[] = {{"sticky, like /tmp", 01777}, {"sticky alone", 01700}, {"writable by others", 0757}};
  for (const auto& c : cases) {
    const auto shared = scratch / c.name;
    std::filesystem::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    for (auto mode : {PrivateOpenMode::create_new, PrivateOpenMode::append}) {
      auto file = open_private(default_file_system(), shared / "journal", mode);
      ASSERT_FALSE(file) << c.name;
      EXPECT_EQ(file.error().display(), "refusing to make shared directory '" + shared.string() + "' private")
          << c.name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_FALSE(std::filesystem::exists(shared / "journal")) << c.name;
  }
  // A shared directory higher up is left as it is and does not stand in the way.
  std::filesystem::create_directories(scratch / "tmp/mine");
  ASSERT_EQ(::chmod((scratch / "tmp").c_str(), 01777), 0);
  auto below = open_private_append(default_file_system(), scratch / "tmp/mine/journal");
  ASSERT_TRUE(below) << below.error().display();
  EXPECT_EQ(mode_of(scratch / "tmp/mine"), 0700);
}

TEST_F(PrivateFiles, ForeignOwnersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  std::filesystem::create_directories(scratch / "theirs");
  ASSERT_EQ(::chown((scratch / "theirs").c_str(), kNobody, kNobody), 0);
  auto in_their_dir = open_private_append(default_file_system(), scratch / "theirs/journal");
  ASSERT_FALSE(in_their_dir);
  EXPECT_EQ(in_their_dir.error().display(), "private directory is not owned by the effective user");
  EXPECT_FALSE(std::filesystem::exists(scratch / "theirs/journal"));

  std::filesystem::create_directories(scratch / "mine");
  auto their_file = scratch / "mine/journal";
  write_file(their_file, "x\n");
  ASSERT_EQ(::chown(their_file.c_str(), kNobody, kNobody), 0);
  auto opened = open_private(default_file_system(), their_file, PrivateOpenMode::read);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, FsErrc::file_not_private);
}

TEST_F(PrivateFiles, MalformedPathsFailBeforeAnythingIsCreated) {
  struct Case {
    std::string relative;
    std::string text;
  };
  const Case cases[] = {
      {"made/../journal", "owner-private paths cannot contain parent traversal"},
      {"made/journal/..", "private file path has no file name"},
      {std::string("made/jour\0nal", 12), "file name contains NUL"},
  };
  for (const auto& c : cases) {
    auto file = open_private_append(default_file_system(), scratch.path() / c.relative);
    ASSERT_FALSE(file) << c.text;
    EXPECT_EQ(file.error().display(), c.text);
    EXPECT_FALSE(std::filesystem::exists(scratch / "made")) << c.text;
  }

  auto nul_dir = open_private_append(default_file_system(), scratch.path() / std::string("ma\0de/journal", 13));
  ASSERT_FALSE(nul_dir);
  EXPECT_EQ(nul_dir.error().display(), "path component contains NUL");

  // The parent "/" would have to be hardened.
  auto at_root = open_private_append(default_file_system(), "/halyn-private-test-never-created");
  ASSERT_FALSE(at_root);
  EXPECT_EQ(at_root.error().display(), "refusing to harden a filesystem root or current directory");
  EXPECT_FALSE(std::filesystem::exists("/halyn-private-test-never-created"));
}

TEST_F(PrivateFiles, ModesCreateOnlyWhereTheyMay) {
  auto path = journal;
  auto missing = open_private(default_file_system(), path, PrivateOpenMode::read);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(scratch / "dir"));

  auto created = create_private_file(default_file_system(), path);
  ASSERT_TRUE(created) << created.error().display();
  append_text(created->get(), "old contents\n");
  auto again = create_private_file(default_file_system(), path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code, EEXIST);

  auto rewritten = open_private(default_file_system(), path, PrivateOpenMode::rewrite);
  ASSERT_TRUE(rewritten) << rewritten.error().display();
  EXPECT_EQ(read_file(path), "");
}

TEST_F(PrivateFiles, ABareFileNameLeavesTheCurrentDirectoryAlone) {
  std::filesystem::create_directories(scratch / "cwd");
  ::chmod((scratch / "cwd").c_str(), 0755);
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch / "cwd");
  auto file = open_private_append(default_file_system(), "journal");
  auto dotted = open_private_append(default_file_system(), "./journal");
  std::filesystem::current_path(previous);

  ASSERT_TRUE(file) << file.error().display();
  ASSERT_TRUE(dotted) << dotted.error().display();
  EXPECT_EQ(mode_of(scratch / "cwd/journal"), 0600);
  EXPECT_EQ(mode_of(scratch / "cwd"), 0755);
}

TEST_F(PrivateFiles, RevalidatingAPathNoticesASwappedName) {
  auto path = journal;
  auto file = open_journal_in_dir();
  ASSERT_TRUE(file);

  std::filesystem::rename(path, scratch / "dir/renamed");
  write_file(path, "");
  ::chmod(path.c_str(), 0600);
  auto swapped = revalidate_private_path(default_file_system(), path, file->get());
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().display(), "private file path changed during descriptor validation");

  // The whole directory moved away and replaced by a look-alike.
  auto other = open_private_append(default_file_system(), path);
  ASSERT_TRUE(other);
  std::filesystem::rename(scratch / "dir", scratch / "moved");
  std::filesystem::create_directories(scratch / "dir");
  write_file(path, "");
  auto moved = revalidate_private_path(default_file_system(), path, other->get());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, FsErrc::file_path_changed);
}

// Replaces the directory `moved` with a look-alike (same name, mode and
// contents' names) right after the walk opens a directory named `trigger`.
class SwappingFileSystem final : public ForwardingFileSystem {
 public:
  SwappingFileSystem(std::filesystem::path trigger, std::filesystem::path moved)
      : trigger_(std::move(trigger)), moved_(std::move(moved)) {}

  FsResult<UniqueFd> open(int directory, const std::filesystem::path& path, int flags, mode_t permissions) override {
    auto opened = ForwardingFileSystem::open(directory, path, flags, permissions);
    if (opened && path == trigger_ && !swapped_) {
      swapped_ = true;
      std::filesystem::path away = moved_;
      away += "-moved";
      std::filesystem::rename(moved_, away);
      std::filesystem::copy(away, moved_, std::filesystem::copy_options::recursive);
      ::chmod(moved_.c_str(), 0700);
    }
    return opened;
  }

 private:
  std::filesystem::path trigger_;
  std::filesystem::path moved_;
  bool swapped_ = false;
};

TEST_F(PrivateFiles, ADirectorySwappedDuringTheWalkIsCaught) {
  auto path = scratch / "a/b/journal";
  auto file = open_private_append(default_file_system(), path);
  ASSERT_TRUE(file) << file.error().display();

  struct Case {
    std::string trigger;  // the component whose opening sets off the swap
    std::string moved;    // the directory swapped for a look-alike
  };
  const Case cases[] = {
      {"b", "a"},  // a directory above the one just opened
      {"b", "a/b"},  // the directory just opened
  };
  for (const auto& c : cases) {
    SwappingFileSystem fs(c.trigger, scratch / c.moved);
    auto revalidated = revalidate_private_path(fs, path, file->get());
    ASSERT_FALSE(revalidated) << c.moved;
    EXPECT_EQ(revalidated.error().display(), "private directory path changed during descriptor validation") << c.moved;

    // Once the held file is back under its name, the proof holds again.
    std::filesystem::remove_all(scratch / c.moved);
    std::filesystem::rename(scratch / (c.moved + "-moved"), scratch / c.moved);
    EXPECT_TRUE(revalidate_private_path(default_file_system(), path, file->get())) << c.moved;
  }
}

TEST_F(PrivateFiles, AtomicReplacementPublishesTheCheckedTemp) {
  std::filesystem::create_directories(scratch / "dir");
  auto destination = journal;
  write_file(destination, "old\n");
  ::chmod(destination.c_str(), 0600);
  auto temp_path = scratch / "dir/.journal.compact.tmp";
  auto temp = create_private_file(default_file_system(), temp_path);
  ASSERT_TRUE(temp);
  append_text(temp->get(), "new\n");

  auto elsewhere = atomic_replace_private_file(default_file_system(), scratch / "other/.journal.tmp", destination);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().display(), "private atomic replacement requires one lexical parent directory");

  auto replaced = atomic_replace_private_file(default_file_system(), temp_path, destination);
  ASSERT_TRUE(replaced) << replaced.error().display();
  EXPECT_EQ(read_file(destination), "new\n");
  EXPECT_FALSE(std::filesystem::exists(temp_path));
  EXPECT_EQ(mode_of(destination), 0600);

  // A temp that is not a private file is not published.
  write_file(temp_path, "linked\n");
  ::chmod(temp_path.c_str(), 0600);
  std::filesystem::create_hard_link(temp_path, scratch / "second-link");
  auto refused = atomic_replace_private_file(default_file_system(), temp_path, destination);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FsErrc::file_not_private);
  EXPECT_EQ(read_file(destination), "new\n");

  auto unnamed = atomic_replace_private_file(default_file_system(), scratch / "dir/..", destination);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().display(), "temp has no name");
}

TEST_F(PrivateFiles, AFailedDirectorySyncAfterACreationIsReportedAndNothingIsRolledBack) {
  std::filesystem::create_directories(scratch / "dir");
  struct Case {
    std::string opened;
    std::string made;  // the new entry whose sync into "dir" fails
  };
  const Case cases[] = {
      {"dir/journal", "dir/journal"},
      {"dir/sub/journal", "dir/sub"},
  };
  for (const auto& c : cases) {
    FaultInjectionFileSystem fs(scratch.path());
    fs.inject({.call = FsCall::sync, .file = scratch / "dir", .error = EIO});
    auto opened = open_private_append(fs, scratch / c.opened);
    ASSERT_FALSE(opened) << c.opened;
    EXPECT_EQ(opened.error().kind, FsErrc::os);
    EXPECT_EQ(opened.error().os_code, EIO);
    EXPECT_TRUE(std::filesystem::exists(scratch / c.made)) << c.made;
    auto again = open_private_append(fs, scratch / c.opened);
    EXPECT_TRUE(again) << again.error().display();
  }
}

}  // namespace
}  // namespace halyn_core
