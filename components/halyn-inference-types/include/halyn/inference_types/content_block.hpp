// One part of a multimodal user turn: text, or an image, a video clip or an
// audio clip given inline as base64, by URL or by a local file path.
//
// JSON form: an object whose "type" member (anywhere among the members)
// names the kind, with the kind's members beside it:
//
//   "text"          text
//   "image_base64"  data, media_type
//   "image_url"     url, detail
//   "video_path"    path, fps, max_frames
//   "video_url"     url, fps, max_frames
//   "video_base64"  data, media_type, fps, max_frames
//   "audio_path"    path, sample_rate
//   "audio_url"     url, sample_rate
//   "audio_base64"  data, media_type, sample_rate
//
// The texts are required and refuse null, except `detail`, which reads as
// "auto" when absent and is always written. `fps` (a 32-bit float, the float
// nearest to any JSON number), `max_frames` and `sample_rate` (integers from
// 0 to 4294967295) read null as absent and are written only when present; a
// frame rate that is not finite is written as null. Members of other kinds
// are ignored and dropped. Nothing is checked beyond the JSON types: the
// base64 text is neither decoded nor checked. A block is read and written
// with halyn_core::json::read / read_value / write / to_value.
//
// Thread-safety: a value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "halyn/core/record.hpp"

namespace halyn_inference_types {

// The value `detail` takes when a block gives none: "auto".
std::string default_detail();

namespace content_block {

struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};

struct ImageBase64 {
  std::string data;
  std::string media_type;
  friend bool operator==(const ImageBase64&, const ImageBase64&) = default;
};

struct ImageUrl {
  std::string url;
  std::string detail;
  friend bool operator==(const ImageUrl&, const ImageUrl&) = default;
};

struct VideoPath {
  std::string path;
  std::optional<float> fps;
  std::optional<std::uint32_t> max_frames;
  friend bool operator==(const VideoPath&, const VideoPath&) = default;
};

struct VideoUrl {
  std::string url;
  std::optional<float> fps;
  std::optional<std::uint32_t> max_frames;
  friend bool operator==(const VideoUrl&, const VideoUrl&) = default;
};

struct VideoBase64 {
  std::string data;
  std::string media_type;
  std::optional<float> fps;
  std::optional<std::uint32_t> max_frames;
  friend bool operator==(const VideoBase64&, const VideoBase64&) = default;
};

struct AudioPath {
  std::string path;
  std::optional<std::uint32_t> sample_rate;
  friend bool operator==(const AudioPath&, const AudioPath&) = default;
};

struct AudioUrl {
  std::string url;
  std::optional<std::uint32_t> sample_rate;
  friend bool operator==(const AudioUrl&, const AudioUrl&) = default;
};

struct AudioBase64 {
  std::string data;
  std::string media_type;
  std::optional<std::uint32_t> sample_rate;
  friend bool operator==(const AudioBase64&, const AudioBase64&) = default;
};

// The records of the kinds, their names as faults give them.
const halyn_core::json::Record<Text>& json_record(std::type_identity<Text>);
const halyn_core::json::Record<ImageBase64>& json_record(std::type_identity<ImageBase64>);
const halyn_core::json::Record<ImageUrl>& json_record(std::type_identity<ImageUrl>);
const halyn_core::json::Record<VideoPath>& json_record(std::type_identity<VideoPath>);
const halyn_core::json::Record<VideoUrl>& json_record(std::type_identity<VideoUrl>);
const halyn_core::json::Record<VideoBase64>& json_record(std::type_identity<VideoBase64>);
const halyn_core::json::Record<AudioPath>& json_record(std::type_identity<AudioPath>);
const halyn_core::json::Record<AudioUrl>& json_record(std::type_identity<AudioUrl>);
const halyn_core::json::Record<AudioBase64>& json_record(std::type_identity<AudioBase64>);

}  // namespace content_block

struct ContentBlock : std::variant<content_block::Text, content_block::ImageBase64, content_block::ImageUrl,
                                   content_block::VideoPath, content_block::VideoUrl, content_block::VideoBase64,
                                   content_block::AudioPath, content_block::AudioUrl, content_block::AudioBase64> {
  using variant::variant;
  using Text = content_block::Text;
  using ImageBase64 = content_block::ImageBase64;
  using ImageUrl = content_block::ImageUrl;
  using VideoPath = content_block::VideoPath;
  using VideoUrl = content_block::VideoUrl;
  using VideoBase64 = content_block::VideoBase64;
  using AudioPath = content_block::AudioPath;
  using AudioUrl = content_block::AudioUrl;
  using AudioBase64 = content_block::AudioBase64;
};

const halyn_core::json::Tagged<ContentBlock>& json_tagged(std::type_identity<ContentBlock>);

}  // namespace halyn_inference_types
