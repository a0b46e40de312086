// The model-management store's private files: tombstones, leases with their
// identity records, and the throttled last-used record (also crashed at
// every step on the fault-injecting file system).
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/model_management/model_management.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace model_management_test {

namespace fs = std::filesystem;
using halyn_inference::model_management::hashed_filename;
using halyn_inference::model_management::ModelManagementDirectories;
using halyn_inference::model_management::ModelManagementStore;
using halyn_testing::read_file;
using halyn_testing::write_file;

ModelManagementDirectories directories_in(const fs::path& root) {
  return {root / "identity", root / "leases", root / "removed", root / "last-used"};
}

struct StoreFixture {
  halyn_testing::ScratchDir scratch;
  ModelManagementDirectories dirs = directories_in(scratch.path());
  halyn_testing::ManualClock clock;
  halyn_testing::ManualWallClock wall;
  ModelManagementStore store{dirs, halyn_core::default_file_system(), clock, wall};

  fs::path tombstone(std::string_view id) const { return dirs.tombstones / hashed_filename(id); }
  fs::path identity(std::string_view id) const { return dirs.identity_locks / hashed_filename(id); }
  fs::path last_used(std::string_view id) const { return dirs.last_used / hashed_filename(id); }
};

// True when an exclusive lock on `path` can be taken right now, i.e. nobody
// holds any lock on it.
bool unlocked(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(ModelManagement, ModelIdsOfOneTo4096Bytes) {
  StoreFixture f;
  const std::string refused = "invalid model-management state at : model id must contain 1..=4096 UTF-8 bytes";
  for (const std::string& id : {std::string(), std::string(4097, 'a')}) {
    auto enabled = f.store.halyn_enabled(id);
    ASSERT_FALSE(enabled.has_value()) << id.size();
    EXPECT_EQ(enabled.error().message, refused);
    auto lease = f.store.acquire_lease(id);
    ASSERT_FALSE(lease.has_value());
    EXPECT_EQ(lease.error().message, refused);
  }
  const std::string longest(4096, 'a');
  EXPECT_EQ(f.store.halyn_enabled(longest), true);
  EXPECT_TRUE(f.store.acquire_lease(longest).has_value());
  EXPECT_EQ(hashed_filename(longest).size(), 69u);
  EXPECT_TRUE(hashed_filename("m").ends_with(".json"));
}

struct TombstoneCase {
  std::string name;
  // Puts the tombstone of "m" in place; nothing for an absent one.
  std::function<void(const fs::path&)> make;
  std::optional<bool> enabled;
  // Else the error text, with {path} for the tombstone's path.
  std::string error;
};

TEST(ModelManagement, Tombstones) {
  const std::vector<TombstoneCase> cases = {
      {"absent", [](const fs::path&) {}, true, ""},
      {"minimal", [](const fs::path& p) { write_file(p, R"({"model_id":"m","removal_generation":3})"); }, false, ""},
      {"every field",
       [](const fs::path& p) {
         write_file(p, R"({"model_id":"m","removal_generation":3,"artifact_kind":null,)"
                       R"("preserved_shared_cache_references":["/x"]})");
       },
       false, ""},
      {"another model's", [](const fs::path& p) { write_file(p, R"({"model_id":"n","removal_generation":1})"); },
       std::nullopt, "model-management identity mismatch at {path}: expected m, found n"},
      {"a symbolic link",
       [](const fs::path& p) {
         write_file(p.string() + ".real", R"({"model_id":"m","removal_generation":1})");
         fs::create_symlink(p.string() + ".real", p);
       },
       std::nullopt, "model-management I/O failed at {path}: Too many levels of symbolic links (os error 40)"},
      {"hard-linked",
       [](const fs::path& p) {
         write_file(p, R"({"model_id":"m","removal_generation":1})");
         fs::create_hard_link(p, p.string() + ".twin");
       },
       std::nullopt, "model-management I/O failed at {path}: model-management state must not be hard-linked"},
      {"65,537 bytes", [](const fs::path& p) { write_file(p, std::string(65537, ' ')); }, std::nullopt,
       "model-management I/O failed at {path}: model-management state must be a bounded regular file"},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt,
       "model-management I/O failed at {path}: model-management state must be a bounded regular file"},
      {"an unknown field",
       [](const fs::path& p) { write_file(p, R"({"model_id":"m","removal_generation":1,"extra":true})"); },
       std::nullopt, "invalid model-management state at {path}: unknown field `extra`"},
      {"no removal_generation", [](const fs::path& p) { write_file(p, R"({"model_id":"m"})"); }, std::nullopt,
       "invalid model-management state at {path}: missing field `removal_generation`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    fs::create_directories(f.dirs.tombstones);
    c.make(f.tombstone("m"));
    auto enabled = f.store.halyn_enabled("m");
    if (c.enabled) {
      ASSERT_TRUE(enabled.has_value()) << enabled.error().message;
      EXPECT_EQ(*enabled, *c.enabled);
      continue;
    }
    ASSERT_FALSE(enabled.has_value());
    std::string expected = c.error;
    expected.replace(expected.find("{path}"), 6, f.tombstone("m").string());
    // The reader's own message may say where it stopped: compare its start.
    EXPECT_TRUE(enabled.error().message.starts_with(expected)) << enabled.error().message;
  }
}

TEST(ModelManagement, ALeaseIsASharedLockAndLeavesOneIdentityRecord) {
  StoreFixture f;
  {
    auto first = f.store.acquire_lease("m");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    auto second = f.store.acquire_lease("m");
    ASSERT_TRUE(second.has_value()) << "leases are shared";
    EXPECT_EQ(read_file(f.store.lease_path("m")), R"({"model_id":"m"})");
    EXPECT_EQ(read_file(f.identity("m")), R"({"model_id":"m"})");
    EXPECT_TRUE(unlocked(f.identity("m"))) << "the identity lock is let go once the lease is held";
    EXPECT_FALSE(unlocked(f.store.lease_path("m")));
    for (const fs::path& dir : {f.dirs.identity_locks, f.dirs.leases, f.dirs.last_used}) {
      EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
    }
  }
  EXPECT_TRUE(unlocked(f.store.lease_path("m"))) << "a dropped lease releases its lock";
}

// Two processes lease one model at once: both hold it, and the identity
// record is written once.
TEST(ModelManagement, TwoProcessesLeaseOneModel) {
  StoreFixture f;
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    halyn_testing::ManualClock clock;
    halyn_testing::ManualWallClock wall;
    ModelManagementStore store(f.dirs, halyn_core::default_file_system(), clock, wall);
    auto lease = store.acquire_lease("m");
    const char status = lease.has_value() ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  char status = 0;
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  EXPECT_EQ(status, 'y');
  auto lease = f.store.acquire_lease("m");
  EXPECT_TRUE(lease.has_value()) << (lease ? "" : lease.error().message);
  EXPECT_EQ(read_file(f.store.lease_path("m")), R"({"model_id":"m"})");
  (void)!::write(release[1], "x", 1);
  int exit_status = 0;
  ASSERT_EQ(::waitpid(child, &exit_status, 0), child);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// A creator killed between making a lock file and writing its record whole
// leaves it empty or torn; the next lease writes the record again in place.
TEST(ModelManagement, ALockFileCutBeforeItsRecordLeasesAgain) {
  struct Case {
    std::string name;
    std::string content;
  };
  const Case cases[] = {{"empty", ""}, {"cut inside a key", R"({"mod)"}, {"cut before the end", R"({"model_id":"m")"}};
  for (const auto& c : cases) {
    for (const bool lease_file : {false, true}) {
      SCOPED_TRACE(c.name + (lease_file ? " lease file" : " identity-lock file"));
      StoreFixture f;
      const fs::path cut = lease_file ? f.store.lease_path("m") : f.identity("m");
      fs::create_directories(cut.parent_path());
      write_file(cut, c.content);
      struct stat before {};
      ASSERT_EQ(::stat(cut.c_str(), &before), 0);
      auto lease = f.store.acquire_lease("m");
      ASSERT_TRUE(lease.has_value()) << lease.error().message;
      EXPECT_EQ(read_file(cut), R"({"model_id":"m"})");
      struct stat after {};
      ASSERT_EQ(::stat(cut.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "the file others lock stays the same file";
    }
  }
}

TEST(ModelManagement, RefusedLockFilesAndDirectories) {
  struct Case {
    std::string name;
    std::function<void(const StoreFixture&)> make;
    std::function<std::string(const StoreFixture&)> error;
  };
  const std::vector<Case> cases = {
      {"a lease file naming another model",
       [](const StoreFixture& f) {
         fs::create_directories(f.dirs.leases);
         write_file(f.store.lease_path("m"), R"({"model_id":"other"})");
       },
       [](const StoreFixture& f) {
         return "model-management identity mismatch at " + f.store.lease_path("m").string() +
                ": expected m, found other";
       }},
      {"an identity-lock file that is a symbolic link",
       [](const StoreFixture& f) {
         fs::create_directories(f.dirs.identity_locks);
         write_file(f.scratch / "elsewhere", R"({"model_id":"m"})");
         fs::create_symlink(f.scratch / "elsewhere", f.identity("m"));
       },
       [](const StoreFixture& f) {
         return "invalid model-management state at " + f.identity("m").string() +
                ": model-management lock sentinel must not be a symlink";
       }},
      {"a hard-linked identity-lock file",
       [](const StoreFixture& f) {
         fs::create_directories(f.dirs.identity_locks);
         write_file(f.identity("m"), R"({"model_id":"m"})");
         fs::create_hard_link(f.identity("m"), f.scratch / "twin");
       },
       [](const StoreFixture& f) {
         return "invalid model-management state at " + f.identity("m").string() +
                ": model-management lock sentinel must not be hard-linked";
       }},
      {"an identity record that is not one",
       [](const StoreFixture& f) {
         fs::create_directories(f.dirs.identity_locks);
         write_file(f.identity("m"), R"({"model_id":"m","model_id":"m"})");
       },
       [](const StoreFixture& f) {
         return "invalid model-management state at " + f.identity("m").string() + ": duplicate field `model_id`";
       }},
      {"a lock directory that is a symbolic link",
       [](const StoreFixture& f) {
         fs::create_directories(f.scratch / "real-leases");
         fs::create_symlink(f.scratch / "real-leases", f.dirs.leases);
       },
       [](const StoreFixture& f) {
         return "unsafe HALYN-managed path for model-management-state: " + f.dirs.leases.string() +
                " (private model-management directory must not be a symlink)";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    c.make(f);
    auto lease = f.store.acquire_lease("m");
    ASSERT_FALSE(lease.has_value());
    EXPECT_TRUE(lease.error().message.starts_with(c.error(f))) << lease.error().message;
    if (fs::is_regular_file(f.identity("m")) && !fs::is_symlink(f.identity("m"))) {
      EXPECT_TRUE(unlocked(f.identity("m"))) << "a failed lease keeps no lock";
    }
    EXPECT_FALSE(fs::exists(f.last_used("m"))) << "a failed lease is no use";
  }
}

TEST(ModelManagement, ModelManagementErrorsShowTheirTextInTheEngine) {
  auto error = halyn_inference::model_management::ModelManagementError::identity_mismatch("/p", "a", "b");
  const auto wrapped = halyn_inference::model_management::to_inference_error(error);
  EXPECT_EQ(wrapped.kind, halyn_inference::InferenceErrc::model_management);
  EXPECT_EQ(wrapped.message, "model-management identity mismatch at /p: expected a, found b");
  EXPECT_EQ(wrapped.failure_class(), halyn_core::FailureClass::conflict);
}

// ---------------------------------------------------------------- last-used record

std::string last_used_record(std::string_view id, std::uint64_t at) {
  return "{\n  \"model_id\": \"" + std::string(id) + "\",\n  \"last_used\": " + std::to_string(at) + "\n}";
}

std::uint64_t seconds(const halyn_testing::ManualWallClock& wall) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(wall.now().time_since_epoch()).count());
}

TEST(ModelManagement, TheLastUseIsWrittenAtMostOnceIn600Seconds) {
  StoreFixture f;
  const std::uint64_t first = seconds(f.wall);
  ASSERT_TRUE(f.store.acquire_lease("m").has_value());
  EXPECT_EQ(read_file(f.last_used("m")), last_used_record("m", first));

  f.wall.set(f.wall.now() + std::chrono::seconds(599));
  f.clock.advance(std::chrono::seconds(599));
  ASSERT_TRUE(f.store.acquire_lease("m").has_value());
  EXPECT_EQ(read_file(f.last_used("m")), last_used_record("m", first)) << "within 600 s";

  f.wall.set(f.wall.now() + std::chrono::seconds(1));
  f.clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(f.store.acquire_lease("m").has_value());
  EXPECT_EQ(read_file(f.last_used("m")), last_used_record("m", first + 600));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(f.dirs.last_used)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{hashed_filename("m")}) << "no staging file stays";
}

// Staging files of writers killed before their rename go at the next write
// of any record; those of a running process stay.
TEST(ModelManagement, StagingFilesOfProcessesThatAreGoneAreRemoved) {
  StoreFixture f;
  const pid_t gone = halyn_testing::pid_of_a_gone_process();
  ASSERT_GT(gone, 0);
  fs::create_directories(f.dirs.last_used);
  const std::string random = "0123456789abcdef0123456789abcdef";
  const std::string left = ".{}." + hashed_filename("other") + "-" + random + ".tmp";
  const std::string dead = fmt::format(fmt::runtime(left), gone);
  const std::string running = fmt::format(fmt::runtime(left), ::getpid());
  write_file(f.dirs.last_used / dead, "{");
  write_file(f.dirs.last_used / running, "{");
  f.store.note_used("m");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(f.dirs.last_used)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{running, hashed_filename("m")}));
}

TEST(ModelManagement, AFailedUseRecordIsADebugLineOnly) {
  StoreFixture f;
  write_file(f.dirs.last_used, "a file where the directory should be");
  auto sink = std::make_shared<halyn_core::log::CapturingSink>();
  auto previous = halyn_core::log::set_sink(sink);
  f.store.note_used("m");
  halyn_core::log::set_sink(previous);
  const auto events = sink->find("halyn_inference::model_management", "could not record model use");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, halyn_core::log::Level::debug);
  EXPECT_EQ(*events[0].field("model"), "m");
  EXPECT_TRUE(events[0].field("error")->get<std::string>().starts_with("model-management I/O failed at "));
}

// Crashed after every number of file-system calls, the record holds its old
// or its new content whole, and the next write still succeeds.
TEST(ModelManagement, TheLastUsedRecordSurvivesACrashAtEveryStep) {
  const std::string old_record = last_used_record("m", 1);
  std::size_t steps = 0;
  {
    halyn_testing::ScratchDir scratch;
    halyn_core::FaultInjectionFileSystem disk(scratch.path());
    halyn_testing::ManualClock clock;
    halyn_testing::ManualWallClock wall;
    ModelManagementStore store(directories_in(scratch.path()), disk, clock, wall);
    const std::size_t before = disk.calls();
    store.note_used("m");
    steps = disk.calls() - before;
  }
  ASSERT_GT(steps, 3u);
  for (std::size_t k = 0; k <= steps; ++k) {
    SCOPED_TRACE(k);
    halyn_testing::ScratchDir scratch;
    const auto dirs = directories_in(scratch.path());
    fs::create_directories(dirs.last_used);
    write_file(dirs.last_used / hashed_filename("m"), old_record);
    halyn_core::FaultInjectionFileSystem disk(scratch.path());
    halyn_testing::ManualClock clock;
    halyn_testing::ManualWallClock wall;
    const std::string new_record = last_used_record("m", seconds(wall));
    {
      ModelManagementStore store(dirs, disk, clock, wall);
      disk.inject({.nth = static_cast<int>(k) + 1, .sticky = true});
      store.note_used("m");
      disk.crash();
    }
    const std::string after = read_file(dirs.last_used / hashed_filename("m"));
    EXPECT_TRUE(after == old_record || after == new_record) << after;

    ModelManagementStore again(dirs, disk, clock, wall);
    again.note_used("m");
    EXPECT_EQ(read_file(dirs.last_used / hashed_filename("m")), new_record);
  }
}

}  // namespace model_management_test
