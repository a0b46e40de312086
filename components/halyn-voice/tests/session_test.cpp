// Voice sessions: stopping by id, the idle sweeper and its start.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/voice/session.hpp"

namespace session_test {
namespace {

using namespace halyn_voice;
using namespace halyn_voice::session;
namespace asio = boost::asio;

// A listener that reports its stop and answers `outcome`.
class RecordingListener final : public VoiceListener {
 public:
  explicit RecordingListener(std::shared_ptr<std::promise<void>> stopped,
                             halyn_core::Result<void, VoiceError> outcome = {})
      : stopped_(std::move(stopped)), outcome_(std::move(outcome)) {}
  asio::awaitable<halyn_core::Result<void, VoiceError>> stop() override {
    stopped_->set_value();
    co_return outcome_;
  }

 private:
  std::shared_ptr<std::promise<void>> stopped_;
  halyn_core::Result<void, VoiceError> outcome_;
};

struct Registered {
  std::shared_ptr<std::promise<void>> stopped = std::make_shared<std::promise<void>>();
  std::future<void> stop_seen = stopped->get_future();
};

void add(VoiceSessionRegistry& registry, const std::string& id, Registered& session, std::int64_t last_activity,
         halyn_core::Result<void, VoiceError> outcome = {}) {
  auto listener = std::make_unique<RecordingListener>(session.stopped, std::move(outcome));
  ASSERT_TRUE(registry.insert(id, std::make_shared<VoiceSession>(std::move(listener), last_activity)));
}

TEST(VoiceSessionRegistry, StopRemovesAndStopsAndAnUnknownIdIsNotRunning) {
  auto registry = VoiceSessionRegistry::create();
  Registered a, b;
  add(*registry, "b", b, 0);
  add(*registry, "a", a, 0);
  EXPECT_EQ(registry->list(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(halyn_core::block_on(registry->stop("a")));
  EXPECT_EQ(a.stop_seen.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(registry->contains("a"));
  EXPECT_TRUE(registry->contains("b"));
  auto again = halyn_core::block_on(registry->stop("a"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "voice listener not running");
  EXPECT_EQ(again.error().kind, VoiceErrc::listener_not_running);
}

TEST(VoiceSessionRegistry, TheSweeperReapsAnIdleSessionAndKeepsAnActiveOne) {
  halyn_testing::ManualWallClock wall;
  auto registry = VoiceSessionRegistry::create(
      {.idle_limit = std::chrono::seconds(1), .sweep_period = std::chrono::milliseconds(100), .wall_clock = &wall});
  const std::int64_t now = registry->now_epoch_seconds();
  Registered idle, active;
  add(*registry, "idle", idle, now - 2);
  add(*registry, "active", active, now);
  halyn_core::log::ScopedCapture capture;
  ASSERT_TRUE(registry->start_sweeper());
  // No deadline: a loaded machine only makes the wait longer.
  idle.stop_seen.wait();
  // One tick collects before it stops anything, and the wall clock stands
  // still, so the active session was judged with the idle one and kept.
  EXPECT_TRUE(registry->contains("active"));
  EXPECT_EQ(active.stop_seen.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_FALSE(registry->contains("idle"));
}

TEST(VoiceSessionRegistry, AReapIsLoggedAndSoIsAStopError) {
  halyn_testing::ManualWallClock wall;
  auto registry = VoiceSessionRegistry::create({.idle_limit = std::chrono::seconds(10), .wall_clock = &wall});
  const std::int64_t now = registry->now_epoch_seconds();
  Registered quiet, failing, recent;
  add(*registry, "quiet", quiet, now - 11);
  add(*registry, "failing", failing, now - 100, halyn_core::fail(VoiceErrc::audio_capture, "device gone"));
  add(*registry, "recent", recent, now - 10);  // exactly at the cutoff: not earlier than it
  halyn_core::log::ScopedCapture capture;
  halyn_core::block_on(registry->sweep_tick());
  EXPECT_EQ(registry->list(), std::vector<std::string>{"recent"});
  auto reaped = capture.sink().find("halyn_voice::session", "voice session reaped (idle)");
  ASSERT_EQ(reaped.size(), 1u);
  EXPECT_EQ(reaped[0].level, halyn_core::log::Level::info);
  EXPECT_EQ(*reaped[0].field("id"), "quiet");
  auto failed = capture.sink().find("halyn_voice::session", "voice session reap: stop returned error");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, halyn_core::log::Level::warn);
  EXPECT_EQ(*failed[0].field("id"), "failing");
  EXPECT_EQ(*failed[0].field("error"), "audio capture error: device gone");
}

TEST(VoiceSessionRegistry, TheCutoffIsNeverBeforeTheEpoch) {
  halyn_testing::ManualWallClock wall(halyn_core::WallClock::time_point(std::chrono::seconds(5)));
  auto registry = VoiceSessionRegistry::create({.wall_clock = &wall});
  Registered old;
  add(*registry, "old", old, 0);
  halyn_core::block_on(registry->sweep_tick());
  EXPECT_TRUE(registry->contains("old"));
}

TEST(VoiceSessionRegistry, TheSweeperStartsOnce) {
  auto registry = VoiceSessionRegistry::create({.sweep_period = std::chrono::hours(1)});
  EXPECT_TRUE(registry->start_sweeper());
  EXPECT_FALSE(registry->start_sweeper());
}

TEST(VoiceSessionRegistry, WithoutARuntimeNoSweeperStartsAndAWarningSaysSo) {
  int attempts = 0;
  auto registry = VoiceSessionRegistry::create({.start_runtime = [&attempts]() -> halyn_core::Result<void, halyn_core::RuntimeError> {
    ++attempts;
    return halyn_core::fail(halyn_core::RuntimeErrc::unavailable, "no threads");
  }});
  halyn_core::log::ScopedCapture capture;
  EXPECT_FALSE(registry->start_sweeper());
  auto warned = capture.sink().find("halyn_voice::session",
                                    "no async runtime for the voice session sweeper; idle sessions will not be reaped");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("error"), "building the async runtime failed: no threads");
  // Nothing was recorded, so a later call tries again.
  EXPECT_FALSE(registry->start_sweeper());
  EXPECT_EQ(attempts, 2);
}

TEST(VoiceSessionRegistry, TheSharedRegistryIsOne) {
  EXPECT_EQ(shared_registry().get(), shared_registry().get());
  EXPECT_FALSE(shared_registry()->start_sweeper()) << "its sweeper runs already";
}

}  // namespace
}  // namespace session_test
