// The bridge behind vision_ocr: text recognition of one image file through
// halyn-vision, answered as {"available", "observations"}.
//
// Where the framework cannot be used the answer is {"available":false,
// "observations":[]} and the file is never looked at. Otherwise recognition
// runs on the blocking pool; its failure is a RuntimeError with the
// VisionError's display text. Nothing is kept between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/vision/ocr.hpp"
#include "halyn/vision/vision.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_vision::VisionError& e);

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::vision {

enum class OcrBridgeErrc { task_failed };

constexpr std::string_view error_format(OcrBridgeErrc) { return "ocr task panicked: {}"; }

constexpr halyn_core::FailureClass failure_class(OcrBridgeErrc) { return halyn_core::FailureClass::internal; }

using OcrBridgeError = halyn_core::Error<OcrBridgeErrc>;

BridgeError wrap_error(std::type_identity<BridgeErrc>, const OcrBridgeError& e);

// The argument of vision_ocr. No key takes null.
struct OcrArgs {
  std::string image_path;
  std::vector<std::string> languages;
  bool fast_path = true;
  bool language_correction = false;
  float minimum_text_height = 0;
};

inline const auto& json_record(std::type_identity<OcrArgs>) {
  using namespace halyn_core::json;
  static const Record<OcrArgs> r("OcrArgs", {
      field("image_path", &OcrArgs::image_path),
      field("languages", &OcrArgs::languages).or_default(),
      field("fast_path", &OcrArgs::fast_path).or_default(),
      field("language_correction", &OcrArgs::language_correction).or_default(),
      field("minimum_text_height", &OcrArgs::minimum_text_height).or_default(),
  });
  return r;
}

struct OcrResponseJson {
  bool available = false;
  std::vector<halyn_vision::Observation> observations;
};

inline const auto& json_record(std::type_identity<OcrResponseJson>) {
  using namespace halyn_core::json;
  static const Record<OcrResponseJson> r("OcrResponseJson", {
      field("available", &OcrResponseJson::available),
      field("observations", &OcrResponseJson::observations),
  });
  return r;
}

// The recognition settings of `args`, handed to halyn-vision unchanged.
halyn_vision::ocr::OcrConfig config_of(const OcrArgs& args);

BridgeOutcome<std::string> ocr(std::string args_json);

}  // namespace halyn_ffi_common::vision
