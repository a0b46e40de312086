#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "halyn/inference_types/content_block.hpp"
#include "halyn/testing/record_cases.hpp"

namespace content_block_json_test {

using halyn_inference_types::ContentBlock;
using record_cases::Case;
namespace json = halyn_core::json;

TEST(ContentBlockJson, WrittenForms) {
  const Case cases[] = {
      {R"({"type":"image_url","url":"u"})", R"({"type":"image_url","url":"u","detail":"auto"})"},
      {R"({"type":"image_url","url":"u","detail":"auto"})", R"({"type":"image_url","url":"u","detail":"auto"})"},
      {R"({"type":"image_url","url":"u","detail":"high","fps":3})", R"({"type":"image_url","url":"u","detail":"high"})"},
      {R"({"type":"video_path","path":"/v.mp4","fps":null})", R"({"type":"video_path","path":"/v.mp4"})"},
      {R"({"type":"video_url","url":"u","max_frames":4294967295})",
       R"({"type":"video_url","url":"u","max_frames":4294967295})"},
      {R"({"type":"video_url","url":"u","fps":29.97,"max_frames":0})",
       R"({"type":"video_url","url":"u","fps":29.97,"max_frames":0})"},
      {R"({"type":"video_url","url":"u","fps":1e300})", R"({"type":"video_url","url":"u","fps":null})"},
      {R"({"type":"video_url","url":"u","fps":-1e300})", R"({"type":"video_url","url":"u","fps":null})"},
      {R"({"type":"video_base64","data":"AA==","media_type":"video/mp4","fps":-2})",
       R"({"type":"video_base64","data":"AA==","media_type":"video/mp4","fps":-2.0})"},
      {R"({"text":"hi","extra":{"x":1},"type":"text"})", R"({"type":"text","text":"hi"})"},
      {R"({"type":"audio_path","path":"a.wav","sample_rate":16000})",
       R"({"type":"audio_path","path":"a.wav","sample_rate":16000})"},
      {R"({"type":"audio_url","url":"u","sample_rate":null})", R"({"type":"audio_url","url":"u"})"},
      {R"({"type":"audio_base64","data":"","media_type":""})", R"({"type":"audio_base64","data":"","media_type":""})"},
      {R"({"type":"image_base64","data":"d","media_type":"image/png"})",
       R"({"type":"image_base64","data":"d","media_type":"image/png"})"},
      {R"(["video_path","p",25,10])", R"({"type":"video_path","path":"p","fps":25.0,"max_frames":10})"},
  };
  for (const Case& c : cases) record_cases::expect_outcome<ContentBlock>(c);
}

TEST(ContentBlockJson, Refusals) {
  constexpr const char* kTags =
      "expected one of `text`, `image_base64`, `image_url`, `video_path`, `video_url`, `video_base64`, "
      "`audio_path`, `audio_url`, `audio_base64`";
  const std::string text_tag = std::string("unknown variant `Text`, ") + kTags;
  const std::string image_tag = std::string("unknown variant `image`, ") + kTags;
  const Case cases[] = {
      {R"({"type":"image_url","url":"u","detail":null})", "invalid type: null, expected a string"},
      {R"({"type":"video_url","url":"u","max_frames":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"type":"video_url","url":"u","max_frames":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"video_url","url":"u","max_frames":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"type":"video_url","url":"u","max_frames":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"audio_url","url":"u","sample_rate":"16000"})",
       "invalid type: string \"16000\", expected u32"},
      {R"({"type":"video_url","url":"u","fps":"30"})", "invalid type: string \"30\", expected f32"},
      {R"({"type":"Text","text":"x"})", text_tag},
      {R"({"type":"image","url":"u"})", image_tag},
      {R"({"text":"x"})", "missing field `type`"},
      {R"({"type":"text","type":"text","text":"x"})", "duplicate field `type`"},
      {R"({"type":"text","text":"x","text":"y"})", "duplicate field `text`"},
      {R"({"type":"image_base64","data":"d"})", "missing field `media_type`"},
      {R"({"type":"text","text":null})", "invalid type: null, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected internally tagged enum ContentBlock"},
      {"5", "invalid type: integer `5`, expected internally tagged enum ContentBlock"},
      {R"(["text"])", "invalid length 0, expected struct variant ContentBlock::Text with 1 element"},
  };
  for (const Case& c : cases) record_cases::expect_outcome<ContentBlock>(c);
}

TEST(ContentBlockJson, FrameRates) {
  const auto fps = [](const char* text) {
    auto block = json::read<ContentBlock>(text);
    EXPECT_TRUE(block) << text;
    return std::get<ContentBlock::VideoPath>(*block).fps;
  };
  EXPECT_EQ(fps(R"({"type":"video_path","path":"p","fps":30})"), 30.0f);
  EXPECT_EQ(fps(R"({"type":"video_path","path":"p","fps":29.97})"), 29.97f);
  EXPECT_EQ(fps(R"({"type":"video_path","path":"p","fps":1e300})"), std::numeric_limits<float>::infinity());

  // A frame rate that is not finite is written as null, which reads back as
  // no frame rate.
  const ContentBlock nan_rate = ContentBlock::VideoPath{.path = "p", .fps = std::nanf("")};
  const std::string written = json::write(nan_rate);
  EXPECT_EQ(written, R"({"type":"video_path","path":"p","fps":null})");
  EXPECT_EQ(fps(written.c_str()), std::nullopt);
}

TEST(ContentBlockJson, DefaultDetail) { EXPECT_EQ(halyn_inference_types::default_detail(), "auto"); }

}  // namespace content_block_json_test
