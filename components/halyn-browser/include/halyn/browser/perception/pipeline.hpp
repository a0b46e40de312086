// Page perception: the accessibility tree (and, when asked, a screenshot)
// of one page turned into a UiMap.
//
// The map holds the converted elements, the text blocks of the tree and the
// signals. With a non-empty screenshot, and only where halyn-vision can
// recognise text, the screenshot is read on the blocking pool and merged in
// (vision.hpp). OCR only ever improves the map: a failure is a debug event
// (target "halyn_browser::perception::vision", field "error") and the map is
// built without it. The screenshot's bytes never reach an event.
//
// Thread-safety: `perceive` may run on any number of tasks at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/browser/models.hpp"
#include "halyn/browser/perception/ax_converter.hpp"
#include "halyn/browser/perception/ui_map.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"

namespace halyn_browser::perception {

inline constexpr std::string_view kVisionTarget = "halyn_browser::perception::vision";

enum class PerceptionErrc { conversion, signal_detection };

constexpr std::string_view error_format(PerceptionErrc e) {
  switch (e) {
    case PerceptionErrc::conversion: return "Conversion failed: {}";
    case PerceptionErrc::signal_detection: return "Signal detection failed: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(PerceptionErrc) { return halyn_core::FailureClass::internal; }

using PerceptionError = halyn_core::Error<PerceptionErrc>;

// The text blocks of the tree: every named label, heading or static text
// with a box, in node order, at confidence 1.0.
std::vector<TextBlock> extract_ax_text_blocks(const std::vector<A11yNode>& nodes);

class PerceptionPipeline {
 public:
  virtual ~PerceptionPipeline() = default;
  // `screenshot` holds PNG bytes, or nothing when no OCR is wanted.
  virtual boost::asio::awaitable<halyn_core::Result<UiMap, PerceptionError>> perceive(
      std::string screenshot, std::vector<A11yNode> nodes, std::string url, Viewport viewport) = 0;
};

class VisionPerceptionPipeline final : public PerceptionPipeline {
 public:
  // `file_system` (default_file_system() when none) holds the OCR files and
  // must outlive the pipeline.
  explicit VisionPerceptionPipeline(double min_element_size, halyn_core::FileSystem* file_system = nullptr);

  // Never fails.
  boost::asio::awaitable<halyn_core::Result<UiMap, PerceptionError>> perceive(std::string screenshot,
                                                                             std::vector<A11yNode> nodes,
                                                                             std::string url,
                                                                             Viewport viewport) override;

 private:
  AxConverter converter_;
  halyn_core::FileSystem* file_system_;
};

}  // namespace halyn_browser::perception
