#include "halyn/voice/providers_info.hpp"

#include <vector>

#include "halyn/core/json_codec.hpp"

namespace halyn_voice::providers_info {

std::string list_voice_providers_json() {
  using enum VoiceProviderKind;
  static const std::string text = halyn_core::json::write(std::vector<VoiceProviderInfo>{
      {"elevenlabs", stt, true, "ElevenLabs Scribe cloud STT (requires API key)"},
      {"whisper_cpp", stt, true,
       "In-process Whisper via whisper.cpp (Metal on Apple Silicon, CPU elsewhere); model file downloaded on first use"},
      {"parakeet", stt, true, "NVIDIA Parakeet TDT via ONNX Runtime"},
      {"apple_speech", stt, true,
       "macOS SFSpeechRecognizer — on-device, free, multilingual, no model download (macOS 10.15+); host must call "
       "requestAuthorization at startup"},
      {"elevenlabs", tts, true, "ElevenLabs cloud TTS (requires API key)"},
      {"local", tts, true,
       "OpenAI-compatible /v1/audio/speech HTTP client (e.g. mlx-audio, Piper) — requires a separate server"},
      {"kokoro", tts, false,
       "In-process Kokoro-82M TTS via MLX/Metal — Apple Silicon macOS only; model downloaded on first use"},
      {"apple_speech", tts, true,
       "macOS AVSpeechSynthesizer — built-in, no model download, no MLX dependency (macOS 10.14+)"},
  });
  return text;
}

}  // namespace halyn_voice::providers_info
