#include <gtest/gtest.h>

#include "halyn/voice/providers_info.hpp"

namespace providers_info_test {
namespace {

TEST(VoiceProviders, TheEightRowsInTableOrder) {
  EXPECT_EQ(
      halyn_voice::providers_info::list_voice_providers_json(),
      R"j([{"id":"elevenlabs","kind":"stt","available":true,"description":"ElevenLabs Scribe cloud STT (requires API key)"},)j"
      R"j({"id":"whisper_cpp","kind":"stt","available":true,"description":"In-process Whisper via whisper.cpp (Metal on Apple Silicon, CPU elsewhere); model file downloaded on first use"},)j"
      R"j({"id":"parakeet","kind":"stt","available":true,"description":"NVIDIA Parakeet TDT via ONNX Runtime"},)j"
      R"j({"id":"apple_speech","kind":"stt","available":true,"description":"macOS SFSpeechRecognizer — on-device, free, multilingual, no model download (macOS 10.15+); host must call requestAuthorization at startup"},)j"
      R"j({"id":"elevenlabs","kind":"tts","available":true,"description":"ElevenLabs cloud TTS (requires API key)"},)j"
      R"j({"id":"local","kind":"tts","available":true,"description":"OpenAI-compatible /v1/audio/speech HTTP client (e.g. mlx-audio, Piper) — requires a separate server"},)j"
      R"j({"id":"kokoro","kind":"tts","available":false,"description":"In-process Kokoro-82M TTS via MLX/Metal — Apple Silicon macOS only; model downloaded on first use"},)j"
      R"j({"id":"apple_speech","kind":"tts","available":true,"description":"macOS AVSpeechSynthesizer — built-in, no model download, no MLX dependency (macOS 10.14+)"}])j");
}

}  // namespace
}  // namespace providers_info_test
