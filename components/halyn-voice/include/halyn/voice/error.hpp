// The one error of the voice component: audio devices, speech providers,
// settings and the voiceprint store all fail with a `VoiceError`, whose text
// is one of the nine forms below. Callers branch on the kind (or its failure
// class), never on the text.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/fs.hpp"

namespace halyn_voice {

enum class VoiceErrc {
  audio_device,
  audio_capture,
  audio_playback,
  stt_provider,
  tts_provider,
  configuration,
  listener_already_running,
  listener_not_running,
  io,
};

constexpr std::string_view error_format(VoiceErrc e) {
  switch (e) {
    case VoiceErrc::audio_device: return "audio device error: {}";
    case VoiceErrc::audio_capture: return "audio capture error: {}";
    case VoiceErrc::audio_playback: return "audio playback error: {}";
    case VoiceErrc::stt_provider: return "STT provider error: {}";
    case VoiceErrc::tts_provider: return "TTS provider error: {}";
    case VoiceErrc::configuration: return "configuration error: {}";
    case VoiceErrc::listener_already_running: return "voice listener already running";
    case VoiceErrc::listener_not_running: return "voice listener not running";
    case VoiceErrc::io: return "io error: {}";
  }
  return "";
}

// A bad setting or sample is the caller's to fix; devices and providers may
// come back; a listener in the wrong state is a conflict.
constexpr halyn_core::FailureClass failure_class(VoiceErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case VoiceErrc::configuration: return FailureClass::invalid_input;
    case VoiceErrc::audio_device:
    case VoiceErrc::audio_capture:
    case VoiceErrc::audio_playback:
    case VoiceErrc::stt_provider:
    case VoiceErrc::tts_provider: return FailureClass::unavailable;
    case VoiceErrc::listener_already_running:
    case VoiceErrc::listener_not_running: return FailureClass::conflict;
    case VoiceErrc::io: return FailureClass::internal;
  }
  return FailureClass::internal;
}

using VoiceError = halyn_core::Error<VoiceErrc>;

// A file-layer failure is the io form, keeping its errno and class.
inline VoiceError wrap_error(std::type_identity<VoiceErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(VoiceErrc::io, e.message).keep_cause(e);
}

}  // namespace halyn_voice
