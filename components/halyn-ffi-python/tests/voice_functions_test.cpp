// The voice functions over the process's registries with entries that only
// C++ can add: a session of the shared registry, a push handle, a
// text-to-speech stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "halyn/ffi_common/voice.hpp"
#include "halyn/testing/endless_task.hpp"
#include "halyn/voice/push_listener.hpp"
#include "halyn/voice/session.hpp"
#include "python_fixture.hpp"

namespace voice_functions_test {
namespace {

namespace asio = boost::asio;
namespace voice = halyn_ffi_common::voice;
using halyn_voice::session::shared_registry;

// What `call` (an expression on the module `hr`) gives: its repr, or the
// exception's type and text.
std::string outcome_of(const std::string& call) {
  auto scope = run_python("import halyn_runtime as hr\ntry:\n    result = repr(" + call +
                          ")\nexcept BaseException as e:\n    result = type(e).__name__ + ': ' + str(e)\n");
  return scope["result"].cast<std::string>();
}

class QuietListener final : public halyn_voice::session::VoiceListener {
 public:
  asio::awaitable<halyn_core::Result<void, halyn_voice::VoiceError>> stop() override {
    co_return halyn_core::Result<void, halyn_voice::VoiceError>{};
  }
};

void add_session(const std::string& id) {
  auto& registry = shared_registry();
  ASSERT_TRUE(registry->insert(
      id, std::make_shared<halyn_voice::session::VoiceSession>(std::make_unique<QuietListener>(),
                                                               registry->now_epoch_seconds())));
}

TEST(VoiceFunctions, PushAndStopReachTheSharedRegistryAndThePushHandles) {
  add_session("cpp-plain");
  add_session("cpp-closed");
  add_session("cpp-live");
  {
    auto [handle, receiver] = halyn_voice::push_listener::make_push_source();
    ASSERT_TRUE(voice::push_handles().insert("cpp-closed", std::move(handle)));
  }
  auto [live, receiver] = halyn_voice::push_listener::make_push_source();
  ASSERT_TRUE(voice::push_handles().insert("cpp-live", std::move(live)));
  auto [lone, lone_receiver] = halyn_voice::push_listener::make_push_source();
  ASSERT_TRUE(voice::push_handles().insert("cpp-x", std::move(lone)));

  EXPECT_EQ(outcome_of("hr.list_voice_sessions()"), R"('{"sessions":["cpp-closed","cpp-live","cpp-plain"]}')");
  struct Case {
    std::string call;
    std::string expected;
  } cases[] = {
      {"hr.transcribe_stream_push('cpp-plain', b'ab')",
       "RuntimeError: session 'cpp-plain' is not a pcm_push session (push only works for sources of kind "
       "'pcm_push')"},
      {"hr.transcribe_stream_push('cpp-closed', b'ab')", "RuntimeError: push failed: voice listener not running"},
      {"hr.transcribe_stream_push('cpp-live', b'\\x00\\xff')", R"('{"accepted":true}')"},
      {"hr.transcribe_stream_push('cpp-live', bytearray(b'ab'))",
       "TypeError: argument 'pcm_frame': 'bytearray' object cannot be converted to 'PyBytes'"},
      {"hr.transcribe_stream_stop('cpp-x')", "RuntimeError: session stop error: voice listener not running"},
      {"hr.transcribe_stream_stop('cpp-live')", R"('{"session_id":"cpp-live","stopped":true}')"},
      {"hr.transcribe_stream_stop('cpp-closed')", R"('{"session_id":"cpp-closed","stopped":true}')"},
      {"hr.transcribe_stream_stop('cpp-plain')", R"('{"session_id":"cpp-plain","stopped":true}')"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_of(c.call), c.expected) << c.call;
  EXPECT_EQ(receiver.receive_blocking(), (halyn_voice::push_listener::PcmBuffer{0x00, 0xff}));
  // Both handles went with their stops, so both inputs ended.
  EXPECT_EQ(receiver.receive_blocking(), std::nullopt);
  EXPECT_EQ(lone_receiver.receive_blocking(), std::nullopt);
  EXPECT_EQ(outcome_of("hr.list_voice_sessions()"), R"('{"sessions":[]}')");
  EXPECT_FALSE(shared_registry()->start_sweeper()) << "the first use started it";
}

TEST(VoiceFunctions, ACancelOfARegisteredStreamAnswersTrueOnce) {
  halyn_testing::EndlessTask stream;
  ASSERT_TRUE(voice::tts_stream_handles().insert("cpp-t", voice::TtsStreamHandle(stream.spawn())));
  EXPECT_EQ(outcome_of("hr.list_tts_streams()"), R"('{"streams":["cpp-t"]}')");
  EXPECT_EQ(outcome_of("hr.tts_stream_cancel('cpp-t')"), R"('{"cancelled":true,"stream_id":"cpp-t"}')");
  // No deadline: the task ends once the abort reaches its suspension.
  stream.wait_until_ended();
  EXPECT_EQ(outcome_of("hr.tts_stream_cancel('cpp-t')"), R"('{"cancelled":false,"stream_id":"cpp-t"}')");
  EXPECT_EQ(outcome_of("hr.list_tts_streams()"), R"('{"streams":[]}')");
}

}  // namespace
}  // namespace voice_functions_test
