// The voice bridges: speaker enrolment from audio, the JSON wrapping of the
// voiceprint store's listing and removal (halyn/voice/enrollment_store.hpp)
// and of the built-in provider table, and the process's registries of
// push-fed listeners and text-to-speech streams with the calls that find
// their entries by id.
//
// Nothing in this system starts a push-fed session or a text-to-speech
// stream in-process, so the registries stay empty unless a component of the
// same process fills them; lookups, removals and listings behave the same
// either way. Removing an entry drops its handle: for a push handle that
// closes the listener's input once no other copy is in use, for a stream
// it aborts the stream's task.
//
// Every failure is a RuntimeError with the text of the table below or the
// VoiceError's display text. Enrolment does all its work (reading the audio
// argument, decoding, the embedding and the file write) on the blocking
// pool, never on an asynchronous worker.
//
// Thread-safety: every function may be called from any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "halyn/core/abort_on_drop_task.hpp"
#include "halyn/core/concurrent_map.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/voice/error.hpp"
#include "halyn/voice/push_listener.hpp"
#include "halyn/voice/session.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_voice::VoiceError& e);

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::voice {

enum class VoiceBridgeErrc {
  invalid_audio_json,
  blocking_task,
  invalid_pcm_base64,
  odd_pcm_length,
  enroll_failed,
  unknown_session,
  not_push_session,
  push_failed,
  session_stop_failed,
  transcribe_stream_refused,
  tts_stream_start_refused,
};

constexpr std::string_view error_format(VoiceBridgeErrc e) {
  switch (e) {
    case VoiceBridgeErrc::invalid_audio_json: return "invalid audio JSON: {}";
    case VoiceBridgeErrc::blocking_task: return "blocking task: {}";
    case VoiceBridgeErrc::invalid_pcm_base64: return "invalid pcm data_b64: {}";
    case VoiceBridgeErrc::odd_pcm_length: return "pcm bytes length must be even (16-bit samples)";
    case VoiceBridgeErrc::enroll_failed: return "enroll: {}";
    case VoiceBridgeErrc::unknown_session: return "unknown session_id '{}'";
    case VoiceBridgeErrc::not_push_session:
      return "session '{}' is not a pcm_push session (push only works for sources of kind 'pcm_push')";
    case VoiceBridgeErrc::push_failed: return "push failed: {}";
    case VoiceBridgeErrc::session_stop_failed: return "session stop error: {}";
    case VoiceBridgeErrc::transcribe_stream_refused:
      return "transcribe_stream is in-process by design and not available in Daemon mode. For streaming "
             "transcription from the daemon, connect to ws://127.0.0.1:9100/ directly. Set "
             "HALYN_FFI_MODE=embedded on this process to use the FFI streaming callback.";
    case VoiceBridgeErrc::tts_stream_start_refused:
      return "tts_stream_start is not exposed in the Python bindings — connect to the daemon's WebSocket "
             "(ws://127.0.0.1:9100/ by default) and use voice.tts_stream.start to receive voice.event "
             "notifications carrying type=tts_chunk. See docs/websocket-protocol.md.";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(VoiceBridgeErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case VoiceBridgeErrc::invalid_audio_json:
    case VoiceBridgeErrc::invalid_pcm_base64:
    case VoiceBridgeErrc::odd_pcm_length:
    case VoiceBridgeErrc::transcribe_stream_refused:
    case VoiceBridgeErrc::tts_stream_start_refused: return FailureClass::invalid_input;
    case VoiceBridgeErrc::unknown_session:
    case VoiceBridgeErrc::not_push_session: return FailureClass::not_found;
    case VoiceBridgeErrc::push_failed:
    case VoiceBridgeErrc::session_stop_failed: return FailureClass::conflict;
    case VoiceBridgeErrc::blocking_task:
    case VoiceBridgeErrc::enroll_failed: return FailureClass::internal;
  }
  return FailureClass::internal;
}

using VoiceBridgeError = halyn_core::Error<VoiceBridgeErrc>;

BridgeError wrap_error(std::type_identity<BridgeErrc>, const VoiceBridgeError& e);

// The audio of an enrolment, one JSON object tagged by "kind" (the tag may
// stand anywhere among the keys; other keys are ignored).
//
// "pcm": signed 16-bit little-endian samples, channels interleaved, in
// strict standard Base64 (RFC 4648 alphabet, canonical "=" padding, no
// white space).
struct PcmAudio {
  std::string data_b64;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 1;
};

inline const auto& json_record(std::type_identity<PcmAudio>) {
  using namespace halyn_core::json;
  static const Record<PcmAudio> r("variant EnrollAudioSpec::Pcm", {
      field("data_b64", &PcmAudio::data_b64),
      field("sample_rate", &PcmAudio::sample_rate),
      field("channels", &PcmAudio::channels).or_default(),
  });
  return r;
}

// "wav": a WAV file of 16-bit signed or 32-bit float samples.
struct WavAudio {
  std::string path;
};

inline const auto& json_record(std::type_identity<WavAudio>) {
  using namespace halyn_core::json;
  static const Record<WavAudio> r("variant EnrollAudioSpec::Wav", {field("path", &WavAudio::path)});
  return r;
}

struct EnrollAudioSpec : std::variant<PcmAudio, WavAudio> {
  using variant::variant;
};

inline const auto& json_tagged(std::type_identity<EnrollAudioSpec>) {
  using namespace halyn_core::json;
  static const Tagged<EnrollAudioSpec> t("EnrollAudioSpec", "kind",
                                         {alternative<PcmAudio>("pcm"), alternative<WavAudio>("wav")});
  return t;
}

// The abort handle of the task that produces one text-to-speech stream
// (move-only). Aborting or dropping it ends the task at its next suspension
// point without waiting for it.
class TtsStreamHandle {
 public:
  template <class T>
  explicit TtsStreamHandle(halyn_core::AbortOnDropTask<T> task)
      : task_(std::make_unique<Held<T>>(std::move(task))) {}

  void abort() { task_.reset(); }

 private:
  struct Holder {
    virtual ~Holder() = default;
  };
  template <class T>
  struct Held final : Holder {
    explicit Held(halyn_core::AbortOnDropTask<T> task) : task(std::move(task)) {}
    halyn_core::AbortOnDropTask<T> task;
  };
  std::unique_ptr<Holder> task_;
};

using PushHandles = halyn_core::ConcurrentMap<halyn_voice::push_listener::PushHandle>;
using TtsStreamHandles = halyn_core::ConcurrentMap<TtsStreamHandle>;

// The process's push-listener registry: session id → the handle feeding
// that session's listener. Created empty on first use, never destroyed.
PushHandles& push_handles();
// The process's text-to-speech stream registry: stream id → abort handle.
// Created empty on first use, never destroyed.
TtsStreamHandles& tts_stream_handles();

using halyn_voice::session::VoiceSessionRegistry;

// The process's one voice-session registry, made on first use with its idle
// sweeper started (halyn_voice::session::shared_registry).
const std::shared_ptr<VoiceSessionRegistry>& shared_session_registry();

// Enrols `label` from `audio_json` (an EnrollAudioSpec) and saves the
// voiceprint: {"label","model_id","path"}. Failures of the audio argument
// and of the store's enrolment carry the texts above ("enroll: " before the
// store's); a failure to save (an invalid label among them, found only after
// the embedding was computed) is the store's text unchanged. Nothing is
// written unless the save succeeds.
BridgeOutcome<std::string> enroll_speaker(std::string label, std::string audio_json);
// {"enrollments":[{"label","model_id","path"}, …]}, by label.
BridgeResult<std::string> list_enrollments();
// {"label":…,"removed":true}; a label never enrolled counts as removed.
BridgeResult<std::string> remove_enrollment(std::string_view label);
// The provider table as a JSON array, in table order.
std::string list_voice_providers();

// {"sessions":[ids…]} of `registry`, whose share is released on return.
std::string list_voice_sessions(std::shared_ptr<VoiceSessionRegistry> registry);
// {"streams":[ids…]} of the stream registry.
std::string list_tts_streams();

// Queues `frame` unchanged for the push-fed listener of `session_id` in
// `registry`, waiting (without limit) while its queue is full:
// {"accepted":true}. The handle is copied out of the registry before the
// wait, so a stop meanwhile does not hold it up.
BridgeOutcome<std::string> transcribe_stream_push(std::shared_ptr<VoiceSessionRegistry> registry,
                                                  std::string session_id,
                                                  halyn_voice::push_listener::PcmBuffer frame);
// Drops the push handle of `session_id`, also when the stop then fails, and
// stops the session: {"session_id":…,"stopped":true}.
BridgeOutcome<std::string> transcribe_stream_stop(std::shared_ptr<VoiceSessionRegistry> registry,
                                                  std::string session_id);
// Removes and aborts the stream without waiting for its end:
// {"cancelled":…,"stream_id":…}, "cancelled" false when there was none.
// Never fails.
BridgeOutcome<std::string> tts_stream_cancel(std::string stream_id);

// The fixed refusals of the two calls that would start streams in-process.
BridgeResult<void> transcribe_stream();
BridgeResult<void> tts_stream_start();

}  // namespace halyn_ffi_common::voice
