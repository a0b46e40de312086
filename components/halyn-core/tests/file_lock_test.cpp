#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/core/file_lock.hpp"

namespace halyn_core {
namespace {

using namespace std::chrono_literals;
using halyn_testing::ScratchDir;

constexpr LockWait kBriefWait{5ms, 100ms};
constexpr LockWait kPatientWait{5ms, 10s};

// A child process that holds a lock on `path` until told to let go.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& path, LockMode mode) {
    int to_parent[2];
    int to_child[2];
    if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      auto file = open_lock_file(default_file_system(), path);
      if (!file) ::_exit(2);
      auto lock = FileLock::acquire(default_file_system(), std::move(*file), mode);
      if (!lock) ::_exit(3);
      char signal = 'L';
      (void)::write(to_parent[1], &signal, 1);
      (void)::read(to_child[0], &signal, 1);
      ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    release_.reset(to_child[1]);
    char signal = 0;
    locked_ = ::read(to_parent[0], &signal, 1) == 1 && signal == 'L';
    ::close(to_parent[0]);
  }
  ~LockHolder() { let_go(); }

  bool holding() const { return locked_; }

  // Tells the child to exit (which releases its lock) and waits for it. A
  // byte, not the pipe's end: forked waiters may hold copies of the pipe.
  void let_go() {
    if (pid_ <= 0) return;
    char signal = 'R';
    (void)::write(release_.get(), &signal, 1);
    release_.reset();
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd release_;
  bool locked_ = false;
};

FsResult<FileLock> lock_within(const std::filesystem::path& path, LockMode mode, LockWait wait) {
  auto file = open_lock_file(default_file_system(), path);
  if (!file) return std::unexpected(file.error());
  return FileLock::acquire_within(default_file_system(), std::move(*file), mode, wait);
}

TEST(FileLock, AnExclusiveHolderInAnotherProcessMakesWaitersTimeOutAtTheDeadline) {
  ScratchDir scratch;
  auto path = scratch / "state.lock";
  LockHolder holder(path, LockMode::exclusive);
  ASSERT_TRUE(holder.holding());

  for (auto mode : {LockMode::exclusive, LockMode::shared}) {
    auto start = std::chrono::steady_clock::now();
    auto lock = lock_within(path, mode, kBriefWait);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().display(), "lock still held elsewhere after 100ms");
    EXPECT_GE(waited, 100ms);
  }

  holder.let_go();
  EXPECT_TRUE(lock_within(path, LockMode::exclusive, kPatientWait));
}

TEST(FileLock, OneAttemptAnswersHeldWithoutWaitingAndLocksOnceFree) {
  ScratchDir scratch;
  auto path = scratch / "state.lock";
  auto attempt = [&] {
    auto file = open_lock_file(default_file_system(), path);
    if (!file) return FsResult<FileLock>(std::unexpected(file.error()));
    return FileLock::try_acquire(default_file_system(), std::move(*file), LockMode::exclusive);
  };
  LockHolder holder(path, LockMode::exclusive);
  ASSERT_TRUE(holder.holding());
  auto held = attempt();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind, FsErrc::lock_held);
  EXPECT_EQ(held.error().display(), "held by another");
  EXPECT_EQ(held.error().failure_class(), FailureClass::unavailable);

  holder.let_go();
  auto free = attempt();
  ASSERT_TRUE(free);
  // Held here now: a second open file of this process contends too.
  EXPECT_FALSE(attempt());
}

TEST(FileLock, AWaiterGetsTheLockOnceTheHolderLetsGo) {
  ScratchDir scratch;
  auto path = scratch / "state.lock";
  LockHolder holder(path, LockMode::exclusive);
  ASSERT_TRUE(holder.holding());

  pid_t waiter = ::fork();
  if (waiter == 0) ::_exit(lock_within(path, LockMode::exclusive, kPatientWait) ? 0 : 1);
  std::this_thread::sleep_for(50ms);
  holder.let_go();
  int status = 0;
  ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FileLock, SharedHoldersCoexistAndExcludeWriters) {
  ScratchDir scratch;
  auto path = scratch / "state.lock";
  LockHolder holder(path, LockMode::shared);
  ASSERT_TRUE(holder.holding());
  EXPECT_TRUE(lock_within(path, LockMode::shared, kBriefWait));
  auto writer = lock_within(path, LockMode::exclusive, kBriefWait);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().kind, FsErrc::lock_timeout);
}

TEST(FileLock, AnOwnerPrivateLockFileIsMode0600AndRefusesALink) {
  ScratchDir scratch;
  auto path = scratch / "state.lock";
  mode_t old_mask = ::umask(0);
  auto created = open_lock_file(default_file_system(), path, LockFileOptions{.owner_private = true});
  ::umask(old_mask);
  ASSERT_TRUE(created);
  EXPECT_EQ(halyn_testing::mode_of(path), 0600u);

  // An existing lock file of another mode is brought to 0600 as well.
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(open_lock_file(default_file_system(), path, LockFileOptions{.owner_private = true}));
  EXPECT_EQ(halyn_testing::mode_of(path), 0600u);

  auto target = scratch / "target";
  halyn_testing::write_file(target, "t");
  ::chmod(target.c_str(), 0644);
  std::filesystem::create_symlink(target, scratch / "linked.lock");
  auto linked = open_lock_file(default_file_system(), scratch / "linked.lock", LockFileOptions{.owner_private = true});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().os_code, ELOOP);
  EXPECT_EQ(halyn_testing::mode_of(target), 0644u);
}

TEST(FileLock, ReleasingHandsBackTheFileAndFreesTheLock) {
  ScratchDir scratch;
  auto path = scratch / "state.lock";
  auto first = lock_within(path, LockMode::exclusive, kBriefWait);
  ASSERT_TRUE(first);
  // The lock belongs to the open file: a second open in this process contends.
  EXPECT_FALSE(lock_within(path, LockMode::exclusive, kBriefWait));

  auto file = std::move(*first).into_unlocked_file();
  ASSERT_TRUE(file);
  EXPECT_TRUE(*file);
  {
    auto second = lock_within(path, LockMode::exclusive, kBriefWait);
    EXPECT_TRUE(second);
  }
  EXPECT_TRUE(lock_within(path, LockMode::exclusive, kBriefWait));
}

}  // namespace
}  // namespace halyn_core
