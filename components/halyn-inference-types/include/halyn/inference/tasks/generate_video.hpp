// The video generation task's request, read from JSON, and its
// consistency check.
//
// Read from an object (keys exact, unknown ones skipped) or from the
// positional array of its fields, of which only `prompt` must be there.
// Unsigned fields take JSON integers in range only (2.0 is refused); float
// fields take any number. `VideoMode` is its snake_case text or a one-key
// object {"name": null}, exact (upper case is refused).
//
// Thread-safety: a value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"

namespace halyn_inference::tasks::generate_video {

// "mp4", the default `format`.
std::string default_video_format();

enum class VideoMode : std::uint8_t { t2v, i2v, audio_video, audio_ref_video, extend, retake };

const halyn_core::json::Enumeration<VideoMode>& json_enum(std::type_identity<VideoMode>);

struct GenerateVideoRequest {
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::string> negative_prompt;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> num_frames;
  std::optional<std::uint32_t> steps;
  std::optional<float> guidance;
  std::optional<float> audio_guidance;
  std::optional<std::uint64_t> seed;
  std::optional<std::uint32_t> fps;
  std::optional<std::string> output_path;
  std::string format = default_video_format();
  std::optional<std::string> image_path;  // conditioning image (i2v)
  std::optional<std::string> video_path;  // source video (extend, retake)
  std::optional<std::string> audio_path;
  // The caller's opt-in to passing the given audio through.
  bool audio_passthrough = false;
  std::optional<std::uint32_t> extend_after_frame;
  std::optional<std::uint32_t> extend_context_frames;
  std::optional<std::uint32_t> retake_start_frame;
  std::optional<std::uint32_t> retake_end_frame;  // must exceed retake_start_frame
  std::optional<VideoMode> mode;                  // none: inferred from the inputs

  // The first violation of the combination rules of mode, inputs and frame
  // ranges, or none when the request is consistent. Without a mode, a
  // request with `video_path` is checked as a retake when it carries
  // retake frames and as an extension otherwise.
  std::optional<std::string> validate() const;

  // Audio is given without the opt-in to pass it through, for a request
  // that would condition on it: mode audio_ref_video, or no mode and
  // neither image nor video.
  bool requires_audio_passthrough_opt_in() const;

  static halyn_core::Result<GenerateVideoRequest, halyn_core::json::JsonError> deserialize(
      const halyn_core::json::Json& value);
};

const halyn_core::json::Record<GenerateVideoRequest>& json_record(std::type_identity<GenerateVideoRequest>);

}  // namespace halyn_inference::tasks::generate_video
