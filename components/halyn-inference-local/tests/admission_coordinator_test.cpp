#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halyn/core/process.hpp"
#include "halyn/inference/admission/coordinator.hpp"
#include "halyn/inference/admission/resource_policy.hpp"
#include "halyn/inference/model_management/model_management.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace admission_coordinator_test {

using halyn_core::FreeMemoryProbe;
using halyn_core::VmStatistics;
using halyn_inference::admission::LocalAdmissionCoordinator;
using halyn_inference::admission::LocalLoadVerdict;
using halyn_inference::resource_policy::normalized_state_root_key;

constexpr std::uint64_t kMb = std::uint64_t{1} << 20;

// `free_mb` MB free in 1 MB pages, or a failed read.
class FixedProbe final : public FreeMemoryProbe {
 public:
  explicit FixedProbe(std::optional<std::uint64_t> free_mb) : free_mb_(free_mb) {}
  std::optional<VmStatistics> statistics() const override {
    if (!free_mb_) return std::nullopt;
    return VmStatistics{*free_mb_, 0, 0, 0, static_cast<long>(kMb)};
  }

 private:
  std::optional<std::uint64_t> free_mb_;
};

LocalAdmissionCoordinator coordinator(std::uint64_t allocation_mb, std::uint64_t reserve_mb,
                                      std::optional<std::uint64_t> live_mb) {
  return LocalAdmissionCoordinator(
      {.allocation_mb = allocation_mb, .reserve_mb = reserve_mb, .probe = std::make_shared<FixedProbe>(live_mb)});
}

halyn_inference::schema::ModelSchema row(std::string id, std::uint64_t size_mb) {
  halyn_inference::schema::ModelSchema schema;
  schema.id = std::move(id);
  schema.cost.size_mb = size_mb;
  return schema;
}

TEST(LocalAdmissionCoordinator, ChargesOpenReservationsAgainstTheCeilingUntilDropped) {
  auto admission = coordinator(1000, 0, 10'000);
  auto first = admission.reserve(row("a", 600), 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->model_id(), "a");
  EXPECT_EQ((*first)->estimated_mb(), 600u);
  auto second = admission.reserve(row("b", 600), 0);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().verdict, LocalLoadVerdict::exceeds_configured_ceiling);
  first->reset();
  EXPECT_TRUE(admission.reserve(row("b", 600), 0).has_value());
}

TEST(LocalAdmissionCoordinator, LoadsAdmittedAtOnceNeverTogetherPassTheCeiling) {
  auto admission = coordinator(1000, 0, 10'000);
  constexpr int kLoads = 8;
  std::latch start(kLoads);
  std::atomic<int> admitted = 0;
  std::vector<std::unique_ptr<halyn_inference::admission::LocalLoadReservation>> kept(kLoads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLoads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto reservation = admission.reserve(row("m" + std::to_string(i), 600), 0);
      if (!reservation) return;
      ++admitted;
      kept[i] = std::move(*reservation);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(admitted.load(), 1);
}

TEST(LocalAdmissionCoordinator, ReconcilingToALargerSizeMayBeRefusedAndKeepsTheOldCharge) {
  auto admission = coordinator(1000, 0, 10'000);
  auto reservation = admission.reserve(row("a", 100), 0);
  ASSERT_TRUE(reservation.has_value());
  auto grown = (*reservation)->reconcile_measured_weights(1200 * kMb);
  ASSERT_FALSE(grown.has_value());
  EXPECT_EQ(grown.error().verdict, LocalLoadVerdict::exceeds_configured_ceiling);
  EXPECT_EQ(grown.error().incremental_mb, 1200u);
  EXPECT_EQ((*reservation)->estimated_mb(), 100u);
  // The refused reconcile still holds its 100 MB: 900 more fit, 901 do not.
  EXPECT_FALSE(admission.reserve(row("b", 901), 0).has_value());
  ASSERT_TRUE((*reservation)->reconcile_measured_weights(300 * kMb + 1).has_value());
  EXPECT_EQ((*reservation)->estimated_mb(), 301u);
  EXPECT_TRUE(admission.reserve(row("b", 699), 0).has_value());
}

TEST(LocalAdmissionCoordinator, PublishedWeightsStayChargedUntilEvicted) {
  auto admission = coordinator(1000, 0, 10'000);
  {
    auto reservation = admission.reserve(row("a", 700), 0);
    ASSERT_TRUE(reservation.has_value());
    (*reservation)->publish_resident_weights(700 * kMb);
  }
  EXPECT_EQ(admission.resident_allocation_ids("a"), std::vector<std::string>{"a"});
  EXPECT_EQ(admission.reserve(row("b", 400), 0).error().verdict, LocalLoadVerdict::exceeds_configured_ceiling);
  // What the model already holds is taken off its own next load.
  auto again = admission.reserve(row("a", 700), 0);
  ASSERT_TRUE(again.has_value());
  again->reset();
  admission.mark_evicted("a");
  EXPECT_TRUE(admission.resident_allocation_ids("a").empty());
  EXPECT_TRUE(admission.reserve(row("b", 400), 0).has_value());
}

TEST(LocalAdmissionCoordinator, ListsTheAllocationsAModelIsChargedUnder) {
  auto admission = coordinator(10'000, 0, 100'000);
  auto worker = admission.reserve(row("m", 10), 0);
  auto server = admission.reserve(row("m", 10), 0);
  auto other = admission.reserve(row("n", 10), 0);
  ASSERT_TRUE(worker && server && other);
  (*worker)->bind_allocation_id("worker:m");
  (*worker)->publish_resident_weights_as(halyn_inference::resource_policy::worker_process_allocation_id("m"), kMb);
  (*server)->publish_resident_weights_as("vllm-mlx:m", kMb);
  (*other)->publish_resident_weights(kMb);
  EXPECT_EQ(admission.resident_allocation_ids("m"), (std::vector<std::string>{"vllm-mlx:m", "worker:m"}));
  admission.mark_evicted("worker:m");
  EXPECT_EQ(admission.resident_allocation_ids("m"), std::vector<std::string>{"vllm-mlx:m"});
}

TEST(LocalAdmissionCoordinator, TeardownMarksNestAndRefuseLoadsOfTheirModel) {
  auto admission = coordinator(1000, 0, 10'000);
  admission.begin_teardown("m");
  admission.begin_teardown("m");
  EXPECT_EQ(admission.reserve(row("m", 1), 0).error().verdict, LocalLoadVerdict::pending_teardown);
  EXPECT_TRUE(admission.reserve(row("n", 1), 0).has_value());
  admission.finish_teardown("m");
  EXPECT_TRUE(admission.teardown_pending("m"));
  admission.finish_teardown("m");
  EXPECT_FALSE(admission.teardown_pending("m"));
  EXPECT_TRUE(admission.reserve(row("m", 1), 0).has_value());
}

TEST(LocalAdmissionCoordinator, ProfileIsTheConfiguredLimits) {
  const auto profile = coordinator(4096, 512, std::nullopt).resource_profile();
  EXPECT_EQ(profile.allocation_mb, 4096u);
  EXPECT_EQ(profile.reserve_mb, 512u);
  EXPECT_EQ(profile.kind, 0u);
}

// Whether another process can take an exclusive lock on `path` right now.
bool another_process_can_lock_exclusively(const std::filesystem::path& path) {
  halyn_core::ProcessSpec spec;
  spec.argv = {halyn_testing::python_interpreter(), "-c",
               "import fcntl, sys\n"
               "f = open(sys.argv[1], 'r+')\n"
               "try:\n"
               "    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
               "except OSError:\n"
               "    sys.exit(1)\n",
               path.string()};
  auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  EXPECT_TRUE(ran.has_value());
  return ran && ran->status.success();
}

TEST(LocalAdmissionCoordinator, DroppingAReservationClosesItsActivityLease) {
  halyn_testing::ScratchDir scratch;
  halyn_inference::model_management::ModelManagementStore store({.identity_locks = scratch / "identity",
                                                                 .leases = scratch / "leases",
                                                                 .tombstones = scratch / "tombstones",
                                                                 .last_used = scratch / "last-used"});
  auto admission = coordinator(1000, 0, 10'000);
  auto reservation = admission.reserve(row("m", 10), 0);
  ASSERT_TRUE(reservation.has_value());
  auto lease = store.acquire_lease("m");
  ASSERT_TRUE(lease.has_value()) << lease.error().message;
  (*reservation)->attach_activity_lease(std::move(*lease));
  const auto lease_file = store.lease_path("m");
  EXPECT_FALSE(another_process_can_lock_exclusively(lease_file));
  reservation->reset();
  EXPECT_TRUE(another_process_can_lock_exclusively(lease_file));
}

TEST(NormalizedStateRootKey, GivesOneKeyForEverySpellingOfADirectory) {
  halyn_testing::ScratchDir scratch;
  const auto state = scratch.path() / "state";
  std::filesystem::create_directories(state / "sub");
  std::filesystem::create_directory_symlink(state, scratch.path() / "link");
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::filesystem::path key;
  };
  const Case cases[] = {
      {"the directory", state, state},
      {"through a symbolic link", scratch.path() / "link", state},
      {"with ..", state / "sub" / "..", state},
      {"with . and a trailing separator", state / "." / "sub" / "", state / "sub"},
      {"a missing directory below a link", scratch.path() / "link" / "new" / ".." / "later", state / "later"},
      {"a missing directory", scratch.path() / "none" / "x" / "..", scratch.path() / "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_state_root_key(c.path), c.key.string()) << c.name;
}

TEST(NormalizedStateRootKey, MakesARelativePathAbsolute) {
  const auto key = normalized_state_root_key("relative/state");
  EXPECT_TRUE(std::filesystem::path(key).is_absolute()) << key;
  EXPECT_TRUE(key.ends_with("/relative/state")) << key;
}

}  // namespace admission_coordinator_test
