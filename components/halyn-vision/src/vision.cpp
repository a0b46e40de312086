#include "halyn/vision/vision.hpp"

#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/vision/ocr.hpp"
#include "halyn/vision/shim.h"
#include "halyn/vision/shim_table.hpp"

namespace halyn_vision {
namespace {

constexpr ShimTable kLinkedShim{halyn_vision_is_available, halyn_vision_ocr, halyn_vision_free_string};

ShimTable& current_shim() {
  static ShimTable table = kLinkedShim;
  return table;
}

// Owns one text the shim handed back.
class ShimText {
 public:
  explicit ShimText(const ShimTable& table) : table_(table) {}
  ~ShimText() {
    if (text_ != nullptr) table_.free_string(text_);
  }
  ShimText(const ShimText&) = delete;
  ShimText& operator=(const ShimText&) = delete;
  char** out() { return &text_; }
  std::string str() const { return text_ ? std::string(text_) : std::string(); }

 private:
  const ShimTable& table_;
  char* text_ = nullptr;
};

}  // namespace

const ShimTable& shim() { return current_shim(); }

ScopedShim::ScopedShim(const ShimTable& table) : previous_(current_shim()) { current_shim() = table; }
ScopedShim::~ScopedShim() { current_shim() = previous_; }

bool is_available() { return shim().is_available() != 0; }

namespace ocr {

halyn_core::Result<std::vector<Observation>, VisionError> recognize(std::string_view image_path,
                                                                    const OcrConfig& config) {
  using halyn_core::fail;
  if (image_path.empty()) return fail(VisionErrc::invalid_input, "image path is empty");
  if (!halyn_core::is_utf8(image_path)) return fail(VisionErrc::invalid_input, "image path is not valid UTF-8");
  if (image_path.find('\0') != std::string_view::npos) {
    return fail(VisionErrc::invalid_input, "image path contains a NUL byte");
  }
  const ShimTable& table = shim();
  const std::string path(image_path);
  const std::string config_json = halyn_core::json::write(config);
  ShimText answer(table);
  ShimText error(table);
  const int status = table.ocr(path.c_str(), config_json.c_str(), answer.out(), error.out());
  if (status == HALYN_VISION_UNAVAILABLE) return fail(VisionErrc::unavailable, error.str());
  if (status != HALYN_VISION_OK) return fail(VisionErrc::request_failed, error.str());
  auto observations = halyn_core::json::read<std::vector<Observation>>(answer.str());
  if (!observations) return fail(VisionErrc::malformed_response, observations.error().message);
  return std::move(*observations);
}

}  // namespace ocr
}  // namespace halyn_vision
