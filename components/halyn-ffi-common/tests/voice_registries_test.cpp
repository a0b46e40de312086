// The voice bridges over registries the test fills: pushing frames to a
// session's listener, stopping sessions, cancelling text-to-speech streams
// and listing both, over the process's push and stream registries and a
// session registry of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge_result_text.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/ffi_common/voice.hpp"
#include "halyn/testing/endless_task.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/voice/push_listener.hpp"
#include "halyn/voice/session.hpp"

namespace voice_registries_test {
namespace {

namespace asio = boost::asio;
namespace voice = halyn_ffi_common::voice;
using halyn_ffi_common::testing::text_of;
using halyn_voice::VoiceErrc;
using halyn_voice::VoiceError;
using halyn_voice::push_listener::make_push_source;
using halyn_voice::push_listener::PcmBuffer;
using halyn_voice::session::VoiceListener;
using halyn_voice::session::VoiceSession;
using halyn_voice::session::VoiceSessionRegistry;

// A listener whose stop answers `outcome` and counts itself.
class ScriptedListener final : public VoiceListener {
 public:
  ScriptedListener(std::shared_ptr<int> stops, halyn_core::Result<void, VoiceError> outcome)
      : stops_(std::move(stops)), outcome_(std::move(outcome)) {}
  asio::awaitable<halyn_core::Result<void, VoiceError>> stop() override {
    ++*stops_;
    co_return outcome_;
  }

 private:
  std::shared_ptr<int> stops_;
  halyn_core::Result<void, VoiceError> outcome_;
};

// A registry on a wall clock of the test's, idle after 10 seconds, with no
// sweeper: the test ticks it.
struct Sessions {
  halyn_testing::ManualWallClock wall;
  std::shared_ptr<VoiceSessionRegistry> registry =
      VoiceSessionRegistry::create({.idle_limit = std::chrono::seconds(10), .wall_clock = &wall});

  // The count of `id`'s listener stops.
  std::shared_ptr<int> add(const std::string& id, std::int64_t idle_for = 0,
                           halyn_core::Result<void, VoiceError> stop_outcome = {}) {
    auto stops = std::make_shared<int>(0);
    auto listener = std::make_unique<ScriptedListener>(stops, std::move(stop_outcome));
    EXPECT_TRUE(registry->insert(
        id, std::make_shared<VoiceSession>(std::move(listener), registry->now_epoch_seconds() - idle_for)));
    return stops;
  }
};

// Push handles the test puts in the process's registry, removed again at the
// end of the test.
struct StoredHandles {
  std::vector<std::string> ids;
  void add(const std::string& id, halyn_voice::push_listener::PushHandle handle) {
    ASSERT_TRUE(voice::push_handles().insert(id, std::move(handle)));
    ids.push_back(id);
  }
  ~StoredHandles() {
    for (const auto& id : ids) voice::push_handles().take(id);
  }
};

std::string push(Sessions& sessions, const std::string& id, PcmBuffer frame) {
  return text_of(halyn_core::block_on(voice::transcribe_stream_push(sessions.registry, id, std::move(frame))));
}

std::string stop(Sessions& sessions, const std::string& id) {
  return text_of(halyn_core::block_on(voice::transcribe_stream_stop(sessions.registry, id)));
}

TEST(VoicePushBridge, FindsTheSessionThenItsHandleThenFeedsIt) {
  Sessions sessions;
  StoredHandles handles;
  sessions.add("plain");
  sessions.add("gone");
  sessions.add("live");
  {
    auto [handle, receiver] = make_push_source();
    handles.add("gone", std::move(handle));
  }
  auto [live, receiver] = make_push_source();
  handles.add("live", std::move(live));
  // A handle without a session is not reached either.
  auto [orphan, orphan_receiver] = make_push_source();
  handles.add("orphan", std::move(orphan));

  struct Case {
    std::string id;
    std::string expected;
  } cases[] = {
      {"x", "error: unknown session_id 'x'"},
      {"", "error: unknown session_id ''"},
      {"Live", "error: unknown session_id 'Live'"},
      {"orphan", "error: unknown session_id 'orphan'"},
      {"plain",
       "error: session 'plain' is not a pcm_push session (push only works for sources of kind 'pcm_push')"},
      {"gone", "error: push failed: voice listener not running"},
      {"live", R"({"accepted":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(push(sessions, c.id, {1, 2, 3}), c.expected) << c.id;
  // The frame arrives as given, an empty one too, and nothing else did.
  EXPECT_EQ(push(sessions, "live", {}), R"({"accepted":true})");
  EXPECT_EQ(receiver.receive_blocking(), (PcmBuffer{1, 2, 3}));
  EXPECT_EQ(receiver.receive_blocking(), PcmBuffer{});
}

TEST(VoicePushBridge, AFullQueueHoldsThePushUntilTheListenerTakesAFrame) {
  Sessions sessions;
  StoredHandles handles;
  sessions.add("s");
  auto [handle, receiver] = make_push_source(1);
  handles.add("s", std::move(handle));
  ASSERT_EQ(push(sessions, "s", {1}), R"({"accepted":true})");
  auto waiting = std::async(std::launch::async, [&sessions] { return push(sessions, "s", {2}); });
  EXPECT_EQ(receiver.receive_blocking(), PcmBuffer{1});
  // No deadline: the second frame comes once the first made room.
  EXPECT_EQ(receiver.receive_blocking(), PcmBuffer{2});
  EXPECT_EQ(waiting.get(), R"({"accepted":true})");
}

TEST(VoiceStopBridge, DropsThePushHandleWhateverTheStopAnswers) {
  Sessions sessions;
  StoredHandles handles;
  auto ok_stops = sessions.add("ok");
  auto failing_stops = sessions.add("failing", 0, halyn_core::fail(VoiceErrc::audio_capture, "device gone"));
  auto [ok_handle, ok_receiver] = make_push_source();
  auto [failing_handle, failing_receiver] = make_push_source();
  auto [lone_handle, lone_receiver] = make_push_source();
  handles.add("ok", std::move(ok_handle));
  handles.add("failing", std::move(failing_handle));
  handles.add("x", std::move(lone_handle));

  struct Case {
    std::string id;
    std::string expected;
  } cases[] = {
      {"ok", R"({"session_id":"ok","stopped":true})"},
      {"failing", "error: session stop error: audio capture error: device gone"},
      {"x", "error: session stop error: voice listener not running"},
      {"ok", "error: session stop error: voice listener not running"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stop(sessions, c.id), c.expected) << c.id;
    EXPECT_FALSE(voice::push_handles().contains(c.id)) << c.id;
    EXPECT_FALSE(sessions.registry->contains(c.id)) << c.id;
  }
  EXPECT_EQ(*ok_stops, 1);
  EXPECT_EQ(*failing_stops, 1);
  // Each listener's input ended with the handle's last copy.
  EXPECT_EQ(ok_receiver.receive_blocking(), std::nullopt);
  EXPECT_EQ(failing_receiver.receive_blocking(), std::nullopt);
  EXPECT_EQ(lone_receiver.receive_blocking(), std::nullopt);
}

TEST(VoiceSessionListing, ListsWhatTheRegistryHoldsAndReleasesItsShare) {
  Sessions sessions;
  EXPECT_EQ(voice::list_voice_sessions(sessions.registry), R"({"sessions":[]})");
  sessions.add("idle", 11);
  sessions.add("recent", 10);
  sessions.add("active");
  EXPECT_EQ(voice::list_voice_sessions(sessions.registry), R"({"sessions":["active","idle","recent"]})");
  EXPECT_EQ(sessions.registry.use_count(), 1);
  halyn_core::block_on(sessions.registry->sweep_tick());
  EXPECT_EQ(voice::list_voice_sessions(sessions.registry), R"({"sessions":["active","recent"]})");
  sessions.wall.advance(std::chrono::seconds(11));
  halyn_core::block_on(sessions.registry->sweep_tick());
  EXPECT_EQ(voice::list_voice_sessions(sessions.registry), R"({"sessions":[]})");
}

TEST(VoiceStreamBridges, ACancelAbortsARegisteredStreamOnce) {
  EXPECT_EQ(voice::list_tts_streams(), R"({"streams":[]})");
  halyn_testing::EndlessTask stream;
  ASSERT_TRUE(voice::tts_stream_handles().insert("t", voice::TtsStreamHandle(stream.spawn())));
  EXPECT_EQ(voice::list_tts_streams(), R"({"streams":["t"]})");
  auto cancel = [](std::string id) { return text_of(halyn_core::block_on(voice::tts_stream_cancel(std::move(id)))); };
  EXPECT_EQ(cancel("x"), R"({"cancelled":false,"stream_id":"x"})");
  EXPECT_EQ(cancel("t"), R"({"cancelled":true,"stream_id":"t"})");
  // No deadline: the task ends at its suspension once the abort reaches it.
  stream.wait_until_ended();
  EXPECT_EQ(cancel("t"), R"({"cancelled":false,"stream_id":"t"})");
  EXPECT_EQ(voice::list_tts_streams(), R"({"streams":[]})");
}

}  // namespace
}  // namespace voice_registries_test
