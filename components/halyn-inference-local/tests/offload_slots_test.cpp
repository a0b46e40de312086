#include "halyn/inference/offload/controlled_termination.hpp"
#include "halyn/inference/offload/local_offload.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halyn/core/runtime.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "scripted_local_offload.hpp"

namespace offload_slots_test {

using halyn_inference::offload::LocalOffloadResult;
using halyn_inference::offload::TerminationFlag;
using halyn_inference::offload::TerminationFlagScope;
using inference_tests::ScriptedLocalOffload;

std::shared_ptr<ScriptedLocalOffload> offload_serving(std::string model) {
  LocalOffloadResult served;
  served.served_model = std::move(model);
  return std::make_shared<ScriptedLocalOffload>(std::move(served), std::vector<std::string>{"m1"},
                                                std::map<std::string, std::string, std::less<>>{{"m1", "alloc-1"}});
}

struct EmptySlotAfter {
  ~EmptySlotAfter() { halyn_inference::offload::clear_local_offload(); }
};

TEST(LocalOffloadSlot, RegisterReplaceAndClear) {
  EmptySlotAfter cleanup;
  halyn_testing::ScopedEnv not_a_worker("HALYN_INFERENCE_WORKER", nullptr);
  EXPECT_EQ(halyn_inference::offload::current_local_offload(), nullptr);
  auto first = offload_serving("first");
  auto second = offload_serving("second");
  halyn_inference::offload::register_local_offload(first);
  EXPECT_EQ(halyn_inference::offload::current_local_offload(), first);
  halyn_inference::offload::register_local_offload(second);
  EXPECT_EQ(halyn_inference::offload::current_local_offload(), second);
  halyn_inference::offload::clear_local_offload();
  EXPECT_EQ(halyn_inference::offload::current_local_offload(), nullptr);
}

TEST(LocalOffloadSlot, NoneInsideAnOffloadWorker) {
  EmptySlotAfter cleanup;
  halyn_inference::offload::register_local_offload(offload_serving("m1"));
  for (const char* value : {"", "1", "anything"}) {
    halyn_testing::ScopedEnv worker("HALYN_INFERENCE_WORKER", value);
    EXPECT_EQ(halyn_inference::offload::current_local_offload(), nullptr) << "HALYN_INFERENCE_WORKER=" << value;
  }
  halyn_testing::ScopedEnv not_a_worker("HALYN_INFERENCE_WORKER", nullptr);
  EXPECT_NE(halyn_inference::offload::current_local_offload(), nullptr);
}

TEST(OffloadWorker, PresentEvenEmpty) {
  {
    halyn_testing::ScopedEnv env("HALYN_INFERENCE_WORKER", "");
    EXPECT_TRUE(halyn_inference::offload::is_offload_worker());
  }
  halyn_testing::ScopedEnv env("HALYN_INFERENCE_WORKER", nullptr);
  EXPECT_FALSE(halyn_inference::offload::is_offload_worker());
}

// The double stands in for a host's offload the way later pipelines call it.
boost::asio::awaitable<std::vector<bool>> release_each(halyn_inference::offload::LocalGenerationOffload& offload,
                                                      std::vector<std::string> ids) {
  std::vector<bool> released;
  for (auto& id : ids) released.push_back((co_await offload.release(std::move(id))).released);
  co_return released;
}

TEST(LocalOffloadDouble, ReportsResidencyAndReleases) {
  auto offload = offload_serving("m1");
  EXPECT_EQ(offload->allocation_id("m1"), std::optional<std::string>("alloc-1"));
  EXPECT_EQ(offload->allocation_id("m2"), std::nullopt);
  EXPECT_EQ(halyn_core::block_on(offload->resident_models()), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(halyn_core::block_on(release_each(*offload, {"m1", "m1", "m2"})), (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(halyn_core::block_on(offload->resident_models()).empty());
}

TerminationFlag flag_set_to(bool set) { return std::make_shared<std::atomic<bool>>(set); }

TEST(ControlledTermination, FollowsTheFlagOfThisThreadOnly) {
  EXPECT_TRUE(halyn_inference::offload::ensure_not_controlled_terminated()) << "no flag installed";
  {
    TerminationFlagScope clear(flag_set_to(false));
    EXPECT_TRUE(halyn_inference::offload::ensure_not_controlled_terminated()) << "a clear flag";
  }
  {
    TerminationFlagScope set(flag_set_to(true));
    auto refused = halyn_inference::offload::ensure_not_controlled_terminated();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, halyn_inference::InferenceErrc::controlled_termination);
    EXPECT_EQ(refused.error().message, "controlled inference termination confirmed");
  }
  EXPECT_TRUE(halyn_inference::offload::ensure_not_controlled_terminated()) << "the scope's end removes its flag";
}

TEST(ControlledTermination, AFlagSetLaterIsSeenAndStaysOnItsThread) {
  TerminationFlag mine = flag_set_to(false);
  TerminationFlagScope installed(mine);
  bool other_refused = false;
  bool other_refused_without_flag = true;
  std::thread other([&] {
    other_refused_without_flag = !halyn_inference::offload::ensure_not_controlled_terminated();
    TerminationFlagScope theirs(flag_set_to(true));
    other_refused = !halyn_inference::offload::ensure_not_controlled_terminated();
  });
  other.join();
  EXPECT_TRUE(other_refused);
  EXPECT_FALSE(other_refused_without_flag) << "another thread saw this thread's flag";
  EXPECT_TRUE(halyn_inference::offload::ensure_not_controlled_terminated()) << "this thread saw another's flag";
  mine->store(true);
  EXPECT_FALSE(halyn_inference::offload::ensure_not_controlled_terminated()) << "a flag set after it was installed";
  {
    TerminationFlagScope inner(flag_set_to(false));
    EXPECT_TRUE(halyn_inference::offload::ensure_not_controlled_terminated()) << "an inner flag hides the outer";
  }
  EXPECT_FALSE(halyn_inference::offload::ensure_not_controlled_terminated()) << "the outer flag is back";
}

}  // namespace offload_slots_test
