#include "halyn/inference/tasks/generate_image.hpp"

#include "halyn/core/json_codec.hpp"

namespace halyn_inference::tasks::generate_image {

using halyn_core::json::field;

std::string default_image_format() { return "png"; }

const halyn_core::json::Record<GenerateImageRequest>& json_record(std::type_identity<GenerateImageRequest>) {
  using R = GenerateImageRequest;
  static const halyn_core::json::Record<GenerateImageRequest> record(
      "GenerateImageRequest",
      {field("prompt", &R::prompt), field("model", &R::model), field("negative_prompt", &R::negative_prompt),
       field("width", &R::width), field("height", &R::height), field("steps", &R::steps),
       field("guidance", &R::guidance), field("seed", &R::seed), field("output_path", &R::output_path),
       field("format", &R::format).or_else(default_image_format), field("input_image_path", &R::input_image_path),
       field("variant_count", &R::variant_count), field("parent_image_path", &R::parent_image_path)});
  return record;
}

halyn_core::Result<GenerateImageRequest, halyn_core::json::JsonError> GenerateImageRequest::deserialize(
    const halyn_core::json::Json& value) {
  return halyn_core::json::read_value<GenerateImageRequest>(value);
}

}  // namespace halyn_inference::tasks::generate_image
