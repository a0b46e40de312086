#include "halyn/scheduler/plist_claim.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace plist_claim_test {

using halyn_scheduler::ClaimOptions;
using halyn_testing::ManualWallClock;
using halyn_testing::ScratchDir;
namespace fs = std::filesystem;

// 2026-01-16T09:30:15.042999Z: the conflict stamp cuts the microseconds.
ManualWallClock::time_point kNow = ManualWallClock::time_point(std::chrono::microseconds(1'768'555'815'042'999));
const std::string kStamp = "20260116T093015.042Z";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string claim_name(int attempt) {
  return fmt::format(".x.plist.halyn-claim-{}-{}-{}", ::getpid(), 1'768'555'815'042'999'000ULL, attempt);
}

struct Fixture {
  ScratchDir dir;
  ManualWallClock clock{kNow};
  ClaimOptions options{.clock = &clock};
  fs::path target = dir / "x.plist";
};

TEST(ConflictTimestamp, CutsToMilliseconds) { EXPECT_EQ(halyn_scheduler::conflict_timestamp(kNow), kStamp); }

TEST(ClaimExisting, MovesTheOldFileAsideOrFindsNothing) {
  Fixture f;
  auto none = halyn_scheduler::claim_existing(f.target, f.options);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(fs::is_empty(f.dir.path()));

  std::ofstream(f.target) << "old";
  std::ofstream(f.dir / claim_name(0)) << "taken";
  std::ofstream(f.dir / claim_name(1)) << "taken";
  auto claim = halyn_scheduler::claim_existing(f.target, f.options);
  ASSERT_TRUE(claim && *claim);
  EXPECT_EQ((*claim)->claim_path(), f.dir / claim_name(2));
  EXPECT_EQ((*claim)->prior_bytes(), "old");
  EXPECT_FALSE(fs::exists(f.target));
  EXPECT_EQ(read_file(f.dir / claim_name(2)), "old");
}

TEST(ClaimResolve, RemovesAnUntouchedClaimAndPreservesAChangedOne) {
  Fixture f;
  std::ofstream(f.target) << "old";
  auto claim = halyn_scheduler::claim_existing(f.target, f.options);
  ASSERT_TRUE(claim && *claim);
  ASSERT_TRUE(halyn_scheduler::publish_atomic(f.target, "new", f.options));
  auto preserved = std::move(**claim).resolve();
  ASSERT_TRUE(preserved);
  EXPECT_FALSE(*preserved);
  EXPECT_EQ(read_file(f.target), "new");
  EXPECT_FALSE(fs::exists((*claim)->claim_path()));

  // A writer that opened the old file before the claim writes through its
  // descriptor afterwards; the first conflict name is taken already.
  for (bool first_taken : {false, true}) {
    Fixture g;
    std::ofstream(g.target) << "old";
    const int held = ::open(g.target.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(held, 0);
    auto late = halyn_scheduler::claim_existing(g.target, g.options);
    ASSERT_TRUE(late && *late);
    ASSERT_EQ(::write(held, "+late", 5), 5);
    ::close(held);
    ASSERT_TRUE(halyn_scheduler::publish_atomic(g.target, "new", g.options));
    if (first_taken) std::ofstream(g.dir / ("x.plist.halyn-conflict-" + kStamp)) << "someone's";
    auto kept = std::move(**late).resolve();
    ASSERT_TRUE(kept) << kept.error().message;
    ASSERT_TRUE(*kept);
    const fs::path expected = g.dir / ("x.plist.halyn-conflict-" + kStamp + (first_taken ? "-1" : ""));
    EXPECT_EQ(**kept, expected);
    EXPECT_EQ(read_file(expected), "old+late");
    EXPECT_FALSE(fs::exists((*late)->claim_path()));
    EXPECT_EQ(read_file(g.target), "new");
  }
}

TEST(ClaimResolve, AClaimRemovedMeanwhileFailsWithTheReadError) {
  Fixture f;
  std::ofstream(f.target) << "old";
  auto claim = halyn_scheduler::claim_existing(f.target, f.options);
  ASSERT_TRUE(claim && *claim);
  fs::remove((*claim)->claim_path());
  auto resolved = std::move(**claim).resolve();
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().message.find("No such file"), std::string::npos) << resolved.error().message;
}

// A crash after the publication and before the resolution keeps both: the
// new file at the target and the old bytes under the claim name.
TEST(PublishAtomic, ACrashBeforeTheResolutionLosesNeitherVersion) {
  Fixture f;
  std::ofstream(f.target) << "old";
  halyn_core::FaultInjectionFileSystem faulty(f.dir.path());
  ClaimOptions options{.fs = &faulty, .clock = &f.clock};
  auto claim = halyn_scheduler::claim_existing(f.target, options);
  ASSERT_TRUE(claim && *claim);
  ASSERT_TRUE(halyn_scheduler::publish_atomic(f.target, "new", options));
  faulty.crash();
  EXPECT_EQ(read_file(f.target), "new");
  EXPECT_EQ(read_file(f.dir / claim_name(0)), "old");
}

TEST(PublishAtomic, RefusesPathsWithoutAName) {
  auto published = halyn_scheduler::publish_atomic("/", "x");
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().message, "path has no usable file name: /");
  auto bare = halyn_scheduler::claim_existing("x.plist");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "path has no parent directory: x.plist");
}

}  // namespace plist_claim_test
