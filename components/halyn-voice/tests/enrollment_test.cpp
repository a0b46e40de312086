// Enrolment from samples: the refusals in their order, the embedder against
// the numpy reference, and the WAV reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/voice/embedder.hpp"
#include "halyn/voice/enrollment_store.hpp"
#include "voice_fixtures.hpp"

namespace enrollment_test {
namespace {

using namespace halyn_voice;
using namespace halyn_voice::enrollment_store;
using namespace voice_fixtures;

void expect_close(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4) << "value " << i;
}

TEST(EnrollRefusals, EachCheckInItsOrderWithItsText) {
  halyn_testing::ScratchDir scratch;
  halyn_testing::ScopedEnv home("HALYN_HOME", scratch.path().string());
  const auto speech = two_tone(2.0, 16000);
  const std::string too_long(65, 'a');
  struct Case {
    const char* what;
    std::string label;
    std::vector<std::int16_t> samples;
    std::uint32_t rate;
    std::uint16_t channels;
    std::string expected;
  };
  const std::string empty = "configuration error: empty PCM buffer";
  const std::string no_channels = "configuration error: channels must be ≥ 1";
  const std::string no_rate = "configuration error: sample rate must be greater than 0";
  const std::string unusable = "STT provider error: embedder returned empty vector — sample too short or too quiet";
  const Case cases[] = {
      {"empty samples", "alice", {}, 16000, 1, empty},
      {"empty samples win over channels 0", "alice", {}, 0, 0, empty},
      {"channels 0", "alice", speech, 16000, 0, no_channels},
      {"channels 0 win over rate 0", "alice", speech, 0, 0, no_channels},
      {"rate 0", "alice", speech, 0, 1, no_rate},
      {"silence of 3 s", "alice", std::vector<std::int16_t>(48000, 0), 16000, 1, unusable},
      {"0.3 s of a loud tone", "alice", two_tone(0.3, 16000), 16000, 1, unusable},
      {"fewer samples than channels", "alice", {1000, -1000}, 16000, 3, unusable},
      {"a rate so low the resampling would not fit", "alice", std::vector<std::int16_t>(1 << 20, 1000), 1, 1,
       "configuration error: 1048576 samples at 1 Hz make 16777216000 samples at 16 kHz, more than the 57600000 "
       "allowed"},
      // The label is checked when saving, after the embedding.
      {"a label of 65 bytes", too_long, speech, 16000, 1,
       "configuration error: invalid enrollment label '" + too_long + "': only [a-zA-Z0-9._-] allowed"},
      {"a label with a slash", "a/b", speech, 16000, 1,
       "configuration error: invalid enrollment label 'a/b': only [a-zA-Z0-9._-] allowed"},
      {"an empty label", "", speech, 16000, 1,
       "configuration error: invalid enrollment label '': only [a-zA-Z0-9._-] allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto enrolled = enroll_from_pcm(c.label, c.samples, c.rate, c.channels);
    std::optional<VoiceError> error;
    if (!enrolled) {
      error = enrolled.error();
    } else if (auto saved = save_enrollment(*enrolled); !saved) {
      error = saved.error();
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, c.expected);
  }
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{}) << "a refused enrolment writes nothing";
}

TEST(Embedder, MatchesTheNumpyReference) {
  halyn_testing::ScratchDir scratch;
  struct Case {
    const char* what;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  const Case cases[] = {
      {"16 kHz mono as it is", 16000, 1},
      {"44.1 kHz stereo mixed down and resampled", 44100, 2},
      {"8 kHz mono resampled up", 8000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto samples = two_tone(2.0, c.rate, c.channels);
    auto enrolled = enroll_from_pcm("alice", samples, c.rate, c.channels);
    ASSERT_TRUE(enrolled) << enrolled.error().message;
    EXPECT_EQ(enrolled->label, "alice");
    EXPECT_EQ(enrolled->embedding.model, "fbank-stats-v1");
    EXPECT_EQ(enrolled->embedding.values.size(), embedder::kDimensions);
    expect_close(enrolled->embedding.values, reference_embedding(scratch.path(), samples, c.rate, c.channels));
  }
}

TEST(Embedder, AnIncompleteLastFrameIsDropped) {
  auto samples = two_tone(2.0, 44100, 2);
  auto whole = enroll_from_pcm("a", samples, 44100, 2);
  samples.push_back(32767);
  auto with_half_frame = enroll_from_pcm("a", samples, 44100, 2);
  ASSERT_TRUE(whole && with_half_frame);
  EXPECT_EQ(whole->embedding.values, with_half_frame->embedding.values);
}

TEST(EnrollFromWav, ReadsEachSampleFormatAndRefusesWhatItCannotRead) {
  halyn_testing::ScratchDir scratch;
  const auto samples = two_tone(2.0, 22050, 2);
  auto from_pcm = enroll_from_pcm("carol", samples, 22050, 2);
  ASSERT_TRUE(from_pcm);
  const std::string pcm = pcm16_bytes(samples);
  const std::string fmt16 = chunk("fmt ", format_body(1, 2, 22050, 16));
  std::string short_data = "data";
  put_u32(short_data, static_cast<std::uint32_t>(pcm.size() + 100));
  short_data += pcm;
  std::string huge_list = "LIST";
  put_u32(huge_list, 0xFFFFFFF0u);
  huge_list += "INFO";

  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: no file at all
    std::string expected;              // empty: enrols as the PCM does; else the start of the error text
  };
  const std::string path = (scratch / "voice.wav").string();
  const std::string open = "configuration error: open WAV " + path + ": ";
  const Case cases[] = {
      {"16-bit PCM", riff(fmt16 + chunk("data", pcm)), ""},
      {"32-bit float", riff(chunk("fmt ", format_body(3, 2, 22050, 32)) + chunk("data", float32_bytes(samples))), ""},
      {"extensible float", riff(chunk("fmt ", format_body(3, 2, 22050, 32, true)) +
                                chunk("data", float32_bytes(samples))), ""},
      {"extensible PCM", riff(chunk("fmt ", format_body(1, 2, 22050, 16, true)) + chunk("data", pcm)), ""},
      {"other chunks skipped with their pad byte", riff(chunk("LIST", "odd") + fmt16 + chunk("fact", "x") +
                                                        chunk("data", pcm)), ""},
      {"24-bit", riff(chunk("fmt ", format_body(1, 2, 22050, 24)) + chunk("data", pcm)),
       "configuration error: unsupported WAV bit depth 24 (only 16-bit signed and 32-bit float)"},
      {"a data chunk shorter than declared", riff(fmt16 + short_data),
       "configuration error: read WAV samples: data chunk declares " + std::to_string(pcm.size() + 100) +
           " bytes but the file holds " + std::to_string(pcm.size())},
      {"a chunk size past the end of the file", riff(fmt16 + huge_list),
       open + "chunk 'LIST' declares 4294967280 bytes but the file holds 4"},
      {"a missing file", std::nullopt, open + "No such file or directory"},
      {"not a WAVE file", std::string("RIFF\x04\x00\x00\x00AVI ", 12), open + "not a RIFF/WAVE file"},
      {"a file shorter than its header", std::string("RIF"), open + "not a RIFF/WAVE file"},
      {"a short fmt chunk", riff(chunk("fmt ", "12345678") + chunk("data", pcm)),
       open + "fmt chunk of 8 bytes is shorter than 16"},
      {"no data chunk", riff(fmt16), open + "no data chunk"},
      {"data before fmt", riff(chunk("data", pcm) + fmt16), open + "data chunk before the fmt chunk"},
      {"another sample format", riff(chunk("fmt ", format_body(6, 1, 8000, 8)) + chunk("data", "abcd")),
       open + "unsupported WAV sample format 0x0006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    if (c.bytes) halyn_testing::write_file(path, *c.bytes);
    auto enrolled = enroll_from_wav("carol", path);
    if (c.expected.empty()) {
      ASSERT_TRUE(enrolled) << enrolled.error().message;
      EXPECT_EQ(enrolled->embedding.values, from_pcm->embedding.values);
    } else {
      ASSERT_FALSE(enrolled);
      EXPECT_EQ(enrolled.error().message.substr(0, c.expected.size()), c.expected) << enrolled.error().message;
    }
  }
}

}  // namespace
}  // namespace enrollment_test
