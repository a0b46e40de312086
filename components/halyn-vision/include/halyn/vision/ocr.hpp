// Text recognition of one image file. Blocking: run it on a blocking-pool
// thread, never on a runtime worker.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/vision/vision.hpp"

namespace halyn_vision::ocr {

// The recognition settings handed to the shim unchanged.
struct OcrConfig {
  // Fast instead of accurate recognition.
  bool fast_path = false;
  // Preferred recognition languages, in order.
  std::vector<std::string> languages;
  bool language_correction = false;
  // The smallest text height as a fraction of the image height.
  float minimum_text_height = 0;
};

inline const auto& json_record(std::type_identity<OcrConfig>) {
  using namespace halyn_core::json;
  static const Record<OcrConfig> r("OcrConfig", {
      field("fast_path", &OcrConfig::fast_path),
      field("languages", &OcrConfig::languages),
      field("language_correction", &OcrConfig::language_correction),
      field("minimum_text_height", &OcrConfig::minimum_text_height),
  });
  return r;
}

// The text regions of the image at `image_path` in the shim's order. Refuses
// an empty path, one that is not valid UTF-8 and one with a NUL byte (which
// would name another file to the shim) before the shim is called.
halyn_core::Result<std::vector<Observation>, VisionError> recognize(std::string_view image_path,
                                                                    const OcrConfig& config);

}  // namespace halyn_vision::ocr
