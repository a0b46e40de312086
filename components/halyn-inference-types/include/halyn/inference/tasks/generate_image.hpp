// The image generation task's request, read from JSON: from an object
// (keys exact, unknown ones skipped) or from the positional array of its
// fields, of which only `prompt` must be there. Unsigned fields take JSON
// integers in range only (2.0 is refused); `guidance` takes any number.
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

namespace halyn_inference::tasks::generate_image {

// "png", the default `format`.
std::string default_image_format();

struct GenerateImageRequest {
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::string> negative_prompt;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> steps;
  std::optional<float> guidance;
  std::optional<std::uint64_t> seed;
  std::optional<std::string> output_path;
  std::string format = default_image_format();
  std::optional<std::string> input_image_path;
  std::optional<std::uint32_t> variant_count;
  std::optional<std::string> parent_image_path;

  static halyn_core::Result<GenerateImageRequest, halyn_core::json::JsonError> deserialize(
      const halyn_core::json::Json& value);
};

const halyn_core::json::Record<GenerateImageRequest>& json_record(std::type_identity<GenerateImageRequest>);

}  // namespace halyn_inference::tasks::generate_image
