// The locks around the signed-in state: the lock file between processes
// (held here by util-linux `flock` in a child, or by a second open file,
// which contends as another process would), the in-process queue, and
// `with_locked_state_classified` keeping time-outs apart from other failures.
// Time-outs are tested with short limits through the internal overloads;
// production passes the public constants.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "halyn/auth/state_lock.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "state_test_support.hpp"

namespace state_lock_test {

using namespace std::chrono_literals;
using halyn_core::AsyncMutex;
using namespace halyn_auth::state;
using state_test_support::MemorySecrets;
using state_test_support::StateRoot;

TEST(StateLock, ProductionWaitsAreThirtySecondsPolledEveryTwentyMilliseconds) {
  EXPECT_EQ(kLockTimeout, 30000ms);
  EXPECT_EQ(kLockPollInterval, 20ms);
  StateRoot root;
  EXPECT_EQ(state_lock_path(), root.dir.path() / "ostrel-auth-state.lock");
  EXPECT_EQ(refresh_lock_path(), root.dir.path() / "ostrel-auth-state.refresh.lock");
}

TEST(StateLock, TheLockFileIsPrivateAndItsDirectoryMade) {
  StateRoot root;
  const auto path = root.dir.path() / "nested" / "deeper" / "ostrel-auth-state.lock";
  auto lock = ProcessAuthLock::acquire_at(path);
  ASSERT_TRUE(lock) << lock.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A second holder that never lets go: the acquisition gives up with the
// time-out text; once it lets go, the lock is taken.
TEST(StateLock, AHolderElsewhereMakesTheAcquisitionWaitThenTimeOut) {
  StateRoot root;
  const auto path = state_lock_path();
  std::optional<AuthStateResult<ProcessAuthLock>> other(ProcessAuthLock::acquire_at(path));
  ASSERT_TRUE(*other);
  auto refused = acquire_lock_within(path, halyn_core::default_file_system(), 60ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AuthStateErrc::lock_timeout);
  EXPECT_EQ(refused.error().message, "timed out acquiring auth lock " + path.string() + " after 60ms");
  other.reset();  // closes the other open file
  EXPECT_TRUE(acquire_lock_within(path, halyn_core::default_file_system(), 60ms));
}

// util-linux flock holds the lock in another process until its input ends;
// an acquisition started meanwhile succeeds once it has let go.
TEST(StateLock, AnotherProcessHoldingTheLockIsWaitedFor) {
  StateRoot root;
  const auto path = state_lock_path();
  state_test_support::OtherProcessLock other(path);
  ASSERT_TRUE(other.held());
  EXPECT_FALSE(acquire_lock_within(path, halyn_core::default_file_system(), 40ms)) << "the child holds it";

  std::optional<AuthStateResult<ProcessAuthLock>> taken;
  std::thread waiter([&] { taken.emplace(ProcessAuthLock::acquire_at(path)); });
  other.release();
  waiter.join();
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(*taken) << (*taken ? "" : taken->error().message);
}

// The keychain helper runs while the lock is held: a child started then must
// not inherit the lock file, or it would hold the lock after this process
// let go of it.
TEST(StateLock, AChildStartedWhileTheLockIsHeldDoesNotInheritIt) {
  StateRoot root;
  const auto path = state_lock_path();
  std::optional<AuthStateResult<ProcessAuthLock>> lock(ProcessAuthLock::acquire_at(path));
  ASSERT_TRUE(*lock);
  halyn_core::ChildSpec spec;
  spec.argv = {"sh", "-c", "read line"};
  auto child = halyn_core::ChildProcess::start(std::move(spec));
  ASSERT_TRUE(child) << child.error().message;
  const auto fds = std::filesystem::path("/proc") / std::to_string(child->pid()) / "fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    std::error_code ignored;
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), ignored), path) << entry.path();
  }
  lock.reset();
  EXPECT_TRUE(acquire_lock_within(path, halyn_core::default_file_system(), 40ms)) << "the child keeps nothing";
  child->close_input();
  (void)halyn_core::block_on(child->wait());
}

TEST(StateLock, ALinkAtTheLockPathIsRefusedAndItsTargetLeftAlone) {
  StateRoot root;
  const auto target = root.dir.path() / "target";
  std::ofstream(target) << "keep";
  ::chmod(target.c_str(), 0644);
  const auto path = state_lock_path();
  std::filesystem::create_symlink(target, path);
  auto lock = ProcessAuthLock::acquire();
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, AuthStateErrc::storage);
  const std::string prefix = "open auth lock " + path.string() + ": ";
  EXPECT_EQ(lock.error().message.substr(0, prefix.size()), prefix) << lock.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(StateLock, AMissingLockDirectoryThatCannotBeMadeIsAStorageFailure) {
  StateRoot root;
  const auto blocker = root.dir.path() / "file";
  std::ofstream(blocker) << "x";
  auto lock = ProcessAuthLock::acquire_at(blocker / "ostrel-auth-state.lock");
  ASSERT_FALSE(lock);
  const std::string prefix = "create auth lock directory " + blocker.string() + ": ";
  EXPECT_EQ(lock.error().message.substr(0, prefix.size()), prefix) << lock.error().message;
}

TEST(StateLock, TheQueueHeldElsewhereTimesOutWithItsText) {
  AsyncMutex mutex;
  std::optional<AsyncMutex::Guard> held = mutex.try_lock_guard();
  auto waited = halyn_core::block_on(lock_auth_state_queue(mutex, 5ms));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, AuthStateErrc::lock_timeout);
  EXPECT_EQ(waited.error().message, "timed out waiting for the in-process Ostrel credential coordinator after 5ms");
  held.reset();
  EXPECT_TRUE(halyn_core::block_on(lock_auth_state_queue(mutex, 5ms)));
  // A wait too long for the clock waits without a deadline.
  EXPECT_TRUE(halyn_core::block_on(lock_auth_state_queue(mutex, std::chrono::milliseconds::max())));
}

struct LockedRun {
  StateRoot root;
  MemorySecrets secrets;
  SecretAuthStateStore store{secrets};
  AsyncMutex queue;

  detail::LockedStateOptions options() {
    detail::LockedStateOptions o;
    o.queue = &queue;
    o.store = &store;
    o.fs = &halyn_core::default_file_system();
    o.lock_path = state_lock_path();
    o.queue_wait = 5ms;
    o.lock_wait = 40ms;
    return o;
  }

  template <class T>
  halyn_core::Result<T, LockedStateError> run(StateOperation<T> operation) {
    return halyn_core::block_on(detail::with_locked_state(std::move(operation), options()));
  }
};

TEST(StateLock, LockedOperationsKeepTimeOutsApartFromOtherFailures) {
  struct Case {
    std::string name;
    std::function<std::string(LockedRun&)> run;
    std::string outcome;
  };
  const auto describe = [](const halyn_core::Result<std::uint64_t, LockedStateError>& r) {
    if (r) return "revision " + std::to_string(*r);
    return std::string(r.error().kind == LockedStateErrc::timed_out ? "timed out: " : "failed: ") + r.error().message;
  };
  const StateOperation<std::uint64_t> read_revision = [](StateCoordinator& c) -> AuthStateResult<std::uint64_t> {
    HALYN_ASSIGN_OR_RETURN(AuthStateV2 state, c.read_snapshot());
    return state.revision;
  };
  const Case cases[] = {
      {"runs", [&](LockedRun& r) { return describe(r.run(read_revision)); }, "revision 0"},
      {"queue busy",
       [&](LockedRun& r) {
         auto held = r.queue.try_lock_guard();
         return describe(r.run(read_revision));
       },
       "timed out: timed out waiting for the in-process Ostrel credential coordinator after 5ms"},
      {"lock file busy",
       [&](LockedRun& r) {
         auto held = ProcessAuthLock::acquire();
         return describe(r.run(read_revision));
       },
       "timed out: timed out acquiring auth lock " + (std::filesystem::path("ROOT") / "ostrel-auth-state.lock").string() +
           " after 40ms"},
      {"invalid state",
       [&](LockedRun& r) {
         r.secrets.items["OSTREL_AUTH_STATE_V2"] = "{";
         return describe(r.run(read_revision));
       },
       "failed: invalid Ostrel auth state: parse V2 record: EOF while parsing an object at line 1 column 1"},
      {"worker throws",
       [&](LockedRun& r) {
         StateOperation<std::uint64_t> throwing = [](StateCoordinator&) -> AuthStateResult<std::uint64_t> {
           throw std::runtime_error("boom");
         };
         return describe(r.run(throwing));
       },
       "failed: Ostrel credential worker failed: boom"},
  };
  for (const Case& c : cases) {
    LockedRun run;
    std::string got = c.run(run);
    if (auto at = got.find(run.root.dir.path().string()); at != std::string::npos)
      got.replace(at, run.root.dir.path().string().size(), "ROOT");
    EXPECT_EQ(got, c.outcome) << c.name;
  }
}

TEST(StateLock, AVoidOperationReportsSuccess) {
  LockedRun run;
  const StateOperation<void> forget = [](StateCoordinator& c) {
    return c.forget_context(halyn_context::WorkContext{"https://api.example.com", "acct-1", std::nullopt});
  };
  auto done = run.run(forget);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(parse_state(run.secrets.items["OSTREL_AUTH_STATE_V2"])->revision, 1u);
}

}  // namespace state_lock_test
