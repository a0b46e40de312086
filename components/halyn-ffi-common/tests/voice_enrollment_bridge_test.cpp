// The enrolment bridge from its audio argument to the saved voiceprint, on a
// state root of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>

#include "bridge_result_text.hpp"
#include "halyn/core/base64.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/ffi_common/voice.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace voice_enrollment_bridge_test {
namespace {

using halyn_ffi_common::testing::text_of;

// One second of a 440 Hz tone at 16 kHz as little-endian 16-bit bytes.
std::string tone_bytes() {
  std::string bytes;
  for (int i = 0; i < 16000; ++i) {
    const double t = i / 16000.0;
    const auto sample = static_cast<std::int16_t>(std::lround(0.4 * 32767 * std::sin(2 * std::numbers::pi * 440 * t)));
    const auto bits = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<char>(bits & 0xFF));
    bytes.push_back(static_cast<char>(bits >> 8));
  }
  return bytes;
}

std::string pcm(const std::string& data_b64) {
  return R"({"sample_rate":16000,"data_b64":")" + data_b64 + R"(","kind":"pcm"})";
}

std::string enrol(std::string label, std::string audio_json) {
  return text_of(
      halyn_core::block_on(halyn_ffi_common::voice::enroll_speaker(std::move(label), std::move(audio_json))));
}

TEST(VoiceEnrollmentBridge, SavesOnlyWhatDecodesEnrolsAndHasAValidLabel) {
  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv root("HALYN_HOME", home.path().string());
  const std::string tone = halyn_core::encode_base64(tone_bytes());
  const auto voiceprints = home.path() / "voiceprints";
  struct Case {
    std::string label;
    std::string audio_json;
    std::string expected;
  } cases[] = {
      {"a b", pcm(tone), "error: configuration error: invalid enrollment label 'a b': only [a-zA-Z0-9._-] allowed"},
      {"odd", pcm(halyn_core::encode_base64("abc")), "error: pcm bytes length must be even (16-bit samples)"},
      {"blank", pcm(" " + tone), "error: invalid pcm data_b64: not standard Base64 (only A-Z, a-z, 0-9, '+' and '/', "
                                 "padded with '=' to a multiple of four characters, no white space)"},
      {"quiet", pcm("AAA="), "error: enroll: STT provider error: embedder returned empty vector — sample too short "
                             "or too quiet"},
      {"wav", R"({"kind":"wav","path":"/nonexistent/x.wav"})", "error: enroll: configuration error: open WAV"},
      {"tone", pcm(tone),
       R"({"label":"tone","model_id":"fbank-stats-v1","path":")" + (voiceprints / "tone.toml").string() + R"("})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enrol(c.label, c.audio_json).substr(0, c.expected.size()), c.expected) << c.label;
    EXPECT_EQ(std::filesystem::exists(voiceprints / (c.label + ".toml")), c.label == "tone") << c.label;
  }
}

}  // namespace
}  // namespace voice_enrollment_bridge_test
