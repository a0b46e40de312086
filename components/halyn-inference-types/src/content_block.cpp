#include "halyn/inference_types/content_block.hpp"

namespace halyn_inference_types {

std::string default_detail() { return "auto"; }

namespace content_block {

using halyn_core::json::field;
using halyn_core::json::Record;

const Record<Text>& json_record(std::type_identity<Text>) {
  static const Record<Text> record("variant ContentBlock::Text", {field("text", &Text::text)});
  return record;
}

const Record<ImageBase64>& json_record(std::type_identity<ImageBase64>) {
  static const Record<ImageBase64> record("variant ContentBlock::ImageBase64", {
      field("data", &ImageBase64::data),
      field("media_type", &ImageBase64::media_type),
  });
  return record;
}

const Record<ImageUrl>& json_record(std::type_identity<ImageUrl>) {
  static const Record<ImageUrl> record("variant ContentBlock::ImageUrl", {
      field("url", &ImageUrl::url),
      field("detail", &ImageUrl::detail).or_else(default_detail),
  });
  return record;
}

const Record<VideoPath>& json_record(std::type_identity<VideoPath>) {
  static const Record<VideoPath> record("variant ContentBlock::VideoPath", {
      field("path", &VideoPath::path),
      field("fps", &VideoPath::fps),
      field("max_frames", &VideoPath::max_frames),
  });
  return record;
}

const Record<VideoUrl>& json_record(std::type_identity<VideoUrl>) {
  static const Record<VideoUrl> record("variant ContentBlock::VideoUrl", {
      field("url", &VideoUrl::url),
      field("fps", &VideoUrl::fps),
      field("max_frames", &VideoUrl::max_frames),
  });
  return record;
}

const Record<VideoBase64>& json_record(std::type_identity<VideoBase64>) {
  static const Record<VideoBase64> record("variant ContentBlock::VideoBase64", {
      field("data", &VideoBase64::data),
      field("media_type", &VideoBase64::media_type),
      field("fps", &VideoBase64::fps),
      field("max_frames", &VideoBase64::max_frames),
  });
  return record;
}

const Record<AudioPath>& json_record(std::type_identity<AudioPath>) {
  static const Record<AudioPath> record("variant ContentBlock::AudioPath", {
      field("path", &AudioPath::path),
      field("sample_rate", &AudioPath::sample_rate),
  });
  return record;
}

const Record<AudioUrl>& json_record(std::type_identity<AudioUrl>) {
  static const Record<AudioUrl> record("variant ContentBlock::AudioUrl", {
      field("url", &AudioUrl::url),
      field("sample_rate", &AudioUrl::sample_rate),
  });
  return record;
}

const Record<AudioBase64>& json_record(std::type_identity<AudioBase64>) {
  static const Record<AudioBase64> record("variant ContentBlock::AudioBase64", {
      field("data", &AudioBase64::data),
      field("media_type", &AudioBase64::media_type),
      field("sample_rate", &AudioBase64::sample_rate),
  });
  return record;
}

}  // namespace content_block

const halyn_core::json::Tagged<ContentBlock>& json_tagged(std::type_identity<ContentBlock>) {
  using namespace content_block;
  using halyn_core::json::alternative;
  static const halyn_core::json::Tagged<ContentBlock> tagged("ContentBlock", "type", {
      alternative<Text>("text"),
      alternative<ImageBase64>("image_base64"),
      alternative<ImageUrl>("image_url"),
      alternative<VideoPath>("video_path"),
      alternative<VideoUrl>("video_url"),
      alternative<VideoBase64>("video_base64"),
      alternative<AudioPath>("audio_path"),
      alternative<AudioUrl>("audio_url"),
      alternative<AudioBase64>("audio_base64"),
  });
  return tagged;
}

}  // namespace halyn_inference_types
