#include "halyn/inference/tasks/generate_video.hpp"

#include "halyn/core/json_codec.hpp"

namespace halyn_inference::tasks::generate_video {

using halyn_core::json::field;

std::string default_video_format() { return "mp4"; }

const halyn_core::json::Enumeration<VideoMode>& json_enum(std::type_identity<VideoMode>) {
  static const halyn_core::json::Enumeration<VideoMode> e({{VideoMode::t2v, "t2v"},
                                                            {VideoMode::i2v, "i2v"},
                                                            {VideoMode::audio_video, "audio_video"},
                                                            {VideoMode::audio_ref_video, "audio_ref_video"},
                                                            {VideoMode::extend, "extend"},
                                                            {VideoMode::retake, "retake"}});
  return e;
}

const halyn_core::json::Record<GenerateVideoRequest>& json_record(std::type_identity<GenerateVideoRequest>) {
  using R = GenerateVideoRequest;
  static const halyn_core::json::Record<GenerateVideoRequest> record(
      "GenerateVideoRequest",
      {field("prompt", &R::prompt),
       field("model", &R::model),
       field("negative_prompt", &R::negative_prompt),
       field("width", &R::width),
       field("height", &R::height),
       field("num_frames", &R::num_frames),
       field("steps", &R::steps),
       field("guidance", &R::guidance),
       field("audio_guidance", &R::audio_guidance),
       field("seed", &R::seed),
       field("fps", &R::fps),
       field("output_path", &R::output_path),
       field("format", &R::format).or_else(default_video_format),
       field("image_path", &R::image_path),
       field("video_path", &R::video_path),
       field("audio_path", &R::audio_path),
       field("audio_passthrough", &R::audio_passthrough).or_default(),
       field("extend_after_frame", &R::extend_after_frame),
       field("extend_context_frames", &R::extend_context_frames),
       field("retake_start_frame", &R::retake_start_frame),
       field("retake_end_frame", &R::retake_end_frame),
       field("mode", &R::mode)});
  return record;
}

halyn_core::Result<GenerateVideoRequest, halyn_core::json::JsonError> GenerateVideoRequest::deserialize(
    const halyn_core::json::Json& value) {
  return halyn_core::json::read_value<GenerateVideoRequest>(value);
}

std::optional<std::string> GenerateVideoRequest::validate() const {
  const bool video = video_path.has_value();
  const bool image = image_path.has_value();
  const bool audio = audio_path.has_value();
  const bool retake_frames = retake_start_frame || retake_end_frame;
  if (retake_start_frame.has_value() != retake_end_frame.has_value())
    return "retake_start_frame and retake_end_frame must be set together";
  if (extend_after_frame && !video) return "extend_after_frame requires video_path (set mode=extend)";
  if (extend_context_frames && !video) return "extend_context_frames requires video_path (set mode=extend)";
  if (retake_frames && !video) return "retake_{start,end}_frame requires video_path (set mode=retake)";

  VideoMode checked;
  if (mode) {
    checked = *mode;
  } else if (video) {
    checked = retake_frames ? VideoMode::retake : VideoMode::extend;
  } else {
    return std::nullopt;
  }
  switch (checked) {
    case VideoMode::t2v:
      if (image) return "mode=t2v set explicitly but image_path was also provided; omit mode or set mode=i2v";
      if (video) return "mode=t2v does not accept video_path; set mode=extend or mode=retake";
      break;
    case VideoMode::i2v:
      if (!image) return "mode=i2v requires image_path";
      if (video) return "mode=i2v does not accept video_path; use mode=extend or mode=retake";
      break;
    case VideoMode::audio_video:
      if (image)
        return "mode=audio_video does not accept image_path; image conditioning is not wired for joint audio+video "
               "synthesis";
      if (video) return "mode=audio_video does not accept video_path";
      break;
    case VideoMode::audio_ref_video:
      if (!audio) return "mode=audio_ref_video requires audio_path";
      if (video) return "mode=audio_ref_video does not accept video_path";
      if (image)
        return "mode=audio_ref_video does not currently accept image_path: the combination produces severe artifacts "
               "on the native LTX backend (#130). Use mode=i2v for image-anchored generation (audio is then a "
               "downstream mux concern), or omit image_path for text+audio";
      break;
    case VideoMode::extend:
      if (!video) return "mode=extend requires video_path";
      if (retake_frames) return "mode=extend does not accept retake_start_frame / retake_end_frame; use mode=retake";
      if (image) return "mode=extend does not accept image_path; extend is video-conditioned";
      break;
    case VideoMode::retake:
      if (!video) return "mode=retake requires video_path";
      if (!retake_start_frame || !retake_end_frame)
        return "mode=retake requires both retake_start_frame and retake_end_frame";
      if (*retake_start_frame >= *retake_end_frame) return "mode=retake requires retake_start_frame < retake_end_frame";
      if (image) return "mode=retake does not accept image_path; retake is video-conditioned";
      if (extend_after_frame) return "mode=retake does not accept extend_after_frame; use mode=extend";
      if (extend_context_frames) return "mode=retake does not accept extend_context_frames; use mode=extend";
      break;
  }
  return std::nullopt;
}

bool GenerateVideoRequest::requires_audio_passthrough_opt_in() const {
  if (!audio_path || audio_passthrough) return false;
  if (mode) return *mode == VideoMode::audio_ref_video;
  return !image_path && !video_path;
}

}  // namespace halyn_inference::tasks::generate_video
