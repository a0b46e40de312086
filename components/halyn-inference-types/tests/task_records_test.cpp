// The embed, classify, speech, image and video records as read from parsed
// JSON (fields or the one message), the speech results as written, the
// video request's consistency check, and the embed operation's choice of
// input form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_embedding_model.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/inference/tasks/classify.hpp"
#include "halyn/inference/tasks/embed.hpp"
#include "halyn/inference/tasks/generate_image.hpp"
#include "halyn/inference/tasks/generate_video.hpp"
#include "halyn/inference/tasks/synthesize.hpp"
#include "halyn/inference/tasks/transcribe.hpp"

namespace task_records_test {

namespace json = halyn_core::json;
using namespace halyn_inference::tasks;
using classify::ClassifyRequest;
using embed::EmbedRequest;
using generate_image::GenerateImageRequest;
using generate_video::GenerateVideoRequest;
using generate_video::VideoMode;
using synthesize::SynthesizeRequest;
using transcribe::TranscribeRequest;

json::Json parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Json();
}

// The message of a failed read, or "" for a read that succeeds.
template <class T>
std::string read_fault(std::string_view text) {
  auto r = T::deserialize(parsed(text));
  return r ? std::string() : r.error().message;
}

struct Refusal {
  const char* record;
  const char* json;
  const char* message;
};

std::string fault_of(const Refusal& c) {
  const std::string_view record = c.record;
  if (record == "embed") return read_fault<EmbedRequest>(c.json);
  if (record == "classify") return read_fault<ClassifyRequest>(c.json);
  if (record == "transcribe") return read_fault<TranscribeRequest>(c.json);
  if (record == "synthesize") return read_fault<SynthesizeRequest>(c.json);
  if (record == "image") return read_fault<GenerateImageRequest>(c.json);
  return read_fault<GenerateVideoRequest>(c.json);
}

class TaskRecordReads : public ::testing::TestWithParam<Refusal> {};

TEST_P(TaskRecordReads, OrFailWithTheReadersMessage) { EXPECT_EQ(fault_of(GetParam()), GetParam().message); }

const std::string kTwelve = R"(["hi",null,null,null,null,null,"wav",null,null,null,false,1])";

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskRecordReads,
    ::testing::Values(
        Refusal{"embed", R"({"texts":[]})", ""},
        Refusal{"embed", R"({"texts":"x"})", "invalid type: string \"x\", expected a sequence"},
        Refusal{"embed", R"({"texts":[],"is_query":null})", "invalid type: null, expected a boolean"},
        Refusal{"embed", R"({"model":"m"})", "missing field `texts`"},
        Refusal{"embed", R"([])", "invalid length 0, expected struct EmbedRequest with 4 elements"},
        Refusal{"embed", R"(true)", "invalid type: boolean `true`, expected struct EmbedRequest"},
        Refusal{"classify", R"({"text":"t","labels":["a"],"extra":1})", ""},
        Refusal{"classify", R"(["t",["a"],null])", ""},
        Refusal{"classify", R"(["t",["a"]])", "invalid length 2, expected struct ClassifyRequest with 3 elements"},
        Refusal{"classify", R"({"labels":["a"]})", "missing field `text`"},
        Refusal{"classify", R"({"text":"t"})", "missing field `labels`"},
        Refusal{"classify", R"("t")", "invalid type: string \"t\", expected struct ClassifyRequest"},
        Refusal{"transcribe", R"({"audio_path":"a","zzz":[1]})", ""},
        Refusal{"transcribe", R"({})", "missing field `audio_path`"},
        Refusal{"transcribe", R"([])", "invalid length 0, expected struct TranscribeRequest with 5 elements"},
        Refusal{"transcribe", R"({"audio_path":"a","timestamps":null})", "invalid type: null, expected a boolean"},
        Refusal{"synthesize", R"(["hi"])", ""},
        Refusal{"synthesize", R"({})", "missing field `text`"},
        Refusal{"synthesize", R"([])", "invalid length 0, expected struct SynthesizeRequest with 11 elements"},
        Refusal{"synthesize", kTwelve.c_str(), "invalid length 12, expected fewer elements in array"},
        Refusal{"synthesize", R"({"text":"t","ref_text":"a","reference_text":"b"})",
                "duplicate field `reference_text`"},
        Refusal{"synthesize", R"({"text":"t","instruct":"a","voice_instruction":"b"})",
                "duplicate field `voice_instruction`"},
        Refusal{"synthesize", R"({"text":"t","format":null})", "invalid type: null, expected a string"},
        Refusal{"synthesize", R"({"text":"t","strict_capabilities":null})", "invalid type: null, expected a boolean"},
        Refusal{"synthesize", R"({"text":1})", "invalid type: integer `1`, expected a string"},
        Refusal{"image", R"({"prompt":"p","width":-1})", "invalid value: integer `-1`, expected u32"},
        Refusal{"image", R"({"prompt":"p","width":1.5})", "invalid type: floating point `1.5`, expected u32"},
        Refusal{"image", R"({"prompt":"p","steps":2.0})", "invalid type: floating point `2.0`, expected u32"},
        Refusal{"image", R"({"prompt":"p","width":4294967296})",
                "invalid value: integer `4294967296`, expected u32"},
        Refusal{"image", R"({"prompt":"p","seed":1099511627776})", ""},
        Refusal{"image", R"([])", "invalid length 0, expected struct GenerateImageRequest with 13 elements"},
        Refusal{"image", R"(7)", "invalid type: integer `7`, expected struct GenerateImageRequest"},
        Refusal{"video", R"({"prompt":"p","mode":{"retake":null}})", ""},
        Refusal{"video", R"({"prompt":"p","mode":3})", "invalid type: integer `3`, expected string or map"},
        Refusal{"video", R"({"prompt":"p","mode":{"t2v":null,"i2v":null}})",
                "invalid value: map, expected map with a single key"},
        Refusal{"video", R"({"prompt":"p","mode":"T2V"})",
                "unknown variant `T2V`, expected one of `t2v`, `i2v`, `audio_video`, `audio_ref_video`, `extend`, "
                "`retake`"},
        Refusal{"video", R"({"prompt":"p","audio_passthrough":null})", "invalid type: null, expected a boolean"},
        Refusal{"video", R"({"prompt":"p","fps":24.0})", "invalid type: floating point `24.0`, expected u32"},
        Refusal{"video", R"([])", "invalid length 0, expected struct GenerateVideoRequest with 22 elements"}));

TEST(TaskRecords, DefaultsOfTheMediaRecords) {
  auto image = GenerateImageRequest::deserialize(parsed(R"({"prompt":"p","guidance":7})"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format, "png");
  EXPECT_EQ(image->guidance, 7.0F);
  EXPECT_FALSE(image->model || image->width || image->seed || image->variant_count);
  auto video = GenerateVideoRequest::deserialize(parsed(R"({"prompt":"p"})"));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->format, "mp4");
  EXPECT_FALSE(video->audio_passthrough || video->mode);
  EXPECT_EQ(video->validate(), std::nullopt);
  auto synth = SynthesizeRequest::deserialize(parsed(R"({"text":"hi","speed":1})"));
  ASSERT_TRUE(synth);
  EXPECT_EQ(synth->format, "wav");
  EXPECT_EQ(synth->speed, 1.0F);
  EXPECT_FALSE(synth->strict_capabilities);
  EXPECT_TRUE(synth->requested_advanced_controls().empty());
  EXPECT_FALSE(SynthesizeRequest::deserialize(parsed(R"({"text":"hi","speed":null})"))->speed);
}

TEST(TaskRecords, AdvancedControlsByEitherKey) {
  struct Case {
    const char* json;
    std::vector<std::string> controls;
  };
  const Case cases[] = {
      {R"({"text":"t","ref_audio":"a.wav","instruct":"calm"})", {"reference_audio_path", "voice_instruction"}},
      {R"({"text":"t","reference_text":""})", {"reference_text"}},
      {R"({"text":"t","voice_instruction":"x","ref_text":"y","reference_audio_path":"z"})",
       {"reference_audio_path", "reference_text", "voice_instruction"}},
  };
  for (const auto& c : cases) {
    auto r = SynthesizeRequest::deserialize(parsed(c.json));
    ASSERT_TRUE(r) << c.json;
    EXPECT_EQ(r->requested_advanced_controls(), c.controls) << c.json;
  }
  auto r = SynthesizeRequest::deserialize(parsed(R"({"text":"t","ref_audio":"a.wav"})"));
  EXPECT_EQ(r->reference_audio_path, "a.wav");
}

TEST(TaskRecords, SpeechResultsLeaveOutWhatIsNotSet) {
  transcribe::TranscribeResult only_text;
  only_text.text = "hello";
  EXPECT_EQ(json::write(only_text), R"({"text":"hello"})");
  transcribe::TranscribeResult full{"t", "m", "en", {{0.5F, 1.0F, "t"}}, "why"};
  EXPECT_EQ(json::write(full),
            R"({"text":"t","model_used":"m","language":"en","words":[{"start":0.5,"end":1.0,"text":"t"}],)"
            R"("routing_explanation":"why"})");
  EXPECT_EQ(json::write(transcribe::TranscribedWord{}), R"({"start":0.0,"end":0.0,"text":""})");
  synthesize::SynthesizeResult audio{"/a.wav", "audio/wav", std::nullopt, "v", std::nullopt};
  EXPECT_EQ(json::write(audio), R"({"audio_path":"/a.wav","media_type":"audio/wav","voice_used":"v"})");
}

struct Consistency {
  const char* json;
  std::optional<std::string> violation;
};

class VideoValidate : public ::testing::TestWithParam<Consistency> {};

TEST_P(VideoValidate, FirstViolation) {
  auto r = GenerateVideoRequest::deserialize(parsed(GetParam().json));
  ASSERT_TRUE(r) << GetParam().json << ": " << r.error().message;
  EXPECT_EQ(r->validate(), GetParam().violation) << GetParam().json;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoValidate,
    ::testing::Values(
        Consistency{R"({"prompt":"p","image_path":"i","audio_path":"a"})", std::nullopt},
        Consistency{R"({"prompt":"p","audio_path":"a"})", std::nullopt},
        Consistency{R"({"prompt":"p","video_path":"v","image_path":"i"})",
                    "mode=extend does not accept image_path; extend is video-conditioned"},
        Consistency{R"({"prompt":"p","video_path":"v","retake_start_frame":10,"retake_end_frame":5})",
                    "mode=retake requires retake_start_frame < retake_end_frame"},
        Consistency{R"({"prompt":"p","video_path":"v","retake_start_frame":5,"retake_end_frame":5})",
                    "mode=retake requires retake_start_frame < retake_end_frame"},
        Consistency{R"({"prompt":"p","video_path":"v","retake_start_frame":1,"mode":"retake"})",
                    "retake_start_frame and retake_end_frame must be set together"},
        Consistency{R"({"prompt":"p","mode":"extend","extend_after_frame":3})",
                    "extend_after_frame requires video_path (set mode=extend)"},
        Consistency{R"({"prompt":"p","mode":"extend","extend_context_frames":3})",
                    "extend_context_frames requires video_path (set mode=extend)"},
        Consistency{R"({"prompt":"p","mode":"extend"})", "mode=extend requires video_path"},
        Consistency{R"({"prompt":"p","mode":"extend","video_path":"v","extend_after_frame":1})", std::nullopt},
        Consistency{R"({"prompt":"p","mode":"extend","video_path":"v","retake_start_frame":0,"retake_end_frame":1})",
                    "mode=extend does not accept retake_start_frame / retake_end_frame; use mode=retake"},
        Consistency{R"({"prompt":"p","mode":"retake","retake_start_frame":0,"retake_end_frame":1})",
                    "retake_{start,end}_frame requires video_path (set mode=retake)"},
        Consistency{R"({"prompt":"p","mode":"retake","video_path":"v"})",
                    "mode=retake requires both retake_start_frame and retake_end_frame"},
        Consistency{R"({"prompt":"p","mode":"retake","video_path":"v","retake_start_frame":0,"retake_end_frame":1,
                        "image_path":"i"})",
                    "mode=retake does not accept image_path; retake is video-conditioned"},
        Consistency{R"({"prompt":"p","mode":"retake","video_path":"v","retake_start_frame":0,"retake_end_frame":1,
                        "extend_after_frame":2})",
                    "mode=retake does not accept extend_after_frame; use mode=extend"},
        Consistency{R"({"prompt":"p","mode":"retake","video_path":"v","retake_start_frame":0,"retake_end_frame":1,
                        "extend_context_frames":2})",
                    "mode=retake does not accept extend_context_frames; use mode=extend"},
        Consistency{R"({"prompt":"p","mode":"i2v"})", "mode=i2v requires image_path"},
        Consistency{R"({"prompt":"p","mode":"i2v","image_path":"i","video_path":"v"})",
                    "mode=i2v does not accept video_path; use mode=extend or mode=retake"},
        Consistency{R"({"prompt":"p","mode":"t2v","image_path":"i","video_path":"v"})",
                    "mode=t2v set explicitly but image_path was also provided; omit mode or set mode=i2v"},
        Consistency{R"({"prompt":"p","mode":"t2v","video_path":"v"})",
                    "mode=t2v does not accept video_path; set mode=extend or mode=retake"},
        Consistency{R"({"prompt":"p","mode":"audio_video"})", std::nullopt},
        Consistency{R"({"prompt":"p","mode":"audio_video","image_path":"i"})",
                    "mode=audio_video does not accept image_path; image conditioning is not wired for joint "
                    "audio+video synthesis"},
        Consistency{R"({"prompt":"p","mode":"audio_video","video_path":"v"})",
                    "mode=audio_video does not accept video_path"},
        Consistency{R"({"prompt":"p","mode":"audio_ref_video"})", "mode=audio_ref_video requires audio_path"},
        Consistency{R"({"prompt":"p","mode":"audio_ref_video","audio_path":"a","video_path":"v"})",
                    "mode=audio_ref_video does not accept video_path"},
        Consistency{R"({"prompt":"p","mode":"audio_ref_video","audio_path":"a","image_path":"i"})",
                    "mode=audio_ref_video does not currently accept image_path: the combination produces severe "
                    "artifacts on the native LTX backend (#130). Use mode=i2v for image-anchored generation (audio "
                    "is then a downstream mux concern), or omit image_path for text+audio"}));

TEST(TaskRecords, AudioPassthroughOptIn) {
  struct Case {
    const char* json;
    bool required;
  };
  const Case cases[] = {
      {R"({"prompt":"p","audio_path":"a"})", true},
      {R"({"prompt":"p","audio_path":"a","audio_passthrough":true})", false},
      {R"({"prompt":"p","audio_path":"a","image_path":"i"})", false},
      {R"({"prompt":"p","audio_path":"a","mode":"audio_ref_video","image_path":"i"})", true},
      {R"({"prompt":"p","audio_path":"a","mode":"audio_video"})", false},
      {R"({"prompt":"p","mode":"audio_ref_video"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GenerateVideoRequest::deserialize(parsed(c.json))->requires_audio_passthrough_opt_in(), c.required)
        << c.json;
  }
}

TEST(Embed, QueryFormOnlyWhenAsked) {
  struct Case {
    const char* json;
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {R"({"texts":["a","b"]})", {"a", "b"}},
      {R"({"texts":["a"],"instruction":"ignored"})", {"a"}},
      {R"({"texts":["a","b"],"is_query":true})",
       {"Instruct: Retrieve relevant memory facts\nQuery: a", "Instruct: Retrieve relevant memory facts\nQuery: b"}},
      {R"({"texts":["a"],"is_query":true,"instruction":"Find"})", {"Instruct: Find\nQuery: a"}},
      {R"({"texts":[],"is_query":true})", {}},
  };
  for (const auto& c : cases) {
    inference_tests::FakeEmbeddingModel model;
    auto request = EmbedRequest::deserialize(parsed(c.json));
    ASSERT_TRUE(request) << c.json;
    auto vectors = embed::embed(*request, model);
    ASSERT_TRUE(vectors);
    EXPECT_EQ(model.inputs, c.inputs);
    EXPECT_EQ(vectors->size(), c.inputs.size());
  }
  inference_tests::FakeEmbeddingModel failing;
  failing.fail_from = 2;
  auto r = embed::embed(*EmbedRequest::deserialize(parsed(R"({"texts":["a","b","c"]})")), failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "inference failed: embedding: scripted failure");
  EXPECT_EQ(failing.inputs.size(), 2U);
}

}  // namespace task_records_test
