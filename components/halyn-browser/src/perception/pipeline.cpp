#include "halyn/browser/perception/pipeline.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "halyn/browser/perception/signals.hpp"
#include "halyn/browser/perception/vision.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/vision/vision.hpp"

namespace halyn_browser::perception {

namespace {

struct PageSize {
  double width;
  double height;
};

// The size recognised boxes are scaled to: the web area's box, else the
// extent of all nodes, else the viewport.
PageSize ocr_page_size(const std::vector<A11yNode>& nodes, const Viewport& viewport) {
  for (const A11yNode& node : nodes) {
    if (node.width > 0 && node.height > 0 &&
        halyn_core::to_lowercase(node.role).find("webarea") != std::string::npos) {
      return {node.width, node.height};
    }
  }
  double right = 0;
  double bottom = 0;
  for (const A11yNode& node : nodes) {
    right = std::max(right, node.x + node.width);
    bottom = std::max(bottom, node.y + node.height);
  }
  if (right > 0 && bottom > 0) return {right, bottom};
  return {static_cast<double>(viewport.width), static_cast<double>(viewport.height)};
}

std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

std::vector<TextBlock> extract_ax_text_blocks(const std::vector<A11yNode>& nodes) {
  std::vector<TextBlock> blocks;
  for (const A11yNode& node : nodes) {
    if (!node.name || !(node.width > 0 && node.height > 0)) continue;
    const std::string role = halyn_core::to_lowercase(node.role);
    if (role != "label" && role != "heading" && role != "statictext") continue;
    blocks.push_back(TextBlock{*node.name, node.x, node.y, node.width, node.height, 1.0f, TextSource::accessibility});
  }
  return blocks;
}

VisionPerceptionPipeline::VisionPerceptionPipeline(double min_element_size, halyn_core::FileSystem* file_system)
    : converter_(min_element_size),
      file_system_(file_system != nullptr ? file_system : &halyn_core::default_file_system()) {}

boost::asio::awaitable<halyn_core::Result<UiMap, PerceptionError>> VisionPerceptionPipeline::perceive(
    std::string screenshot, std::vector<A11yNode> nodes, std::string url, Viewport viewport) {
  std::vector<UiElement> elements = converter_.convert(nodes);
  std::vector<TextBlock> text_blocks = extract_ax_text_blocks(nodes);
  PageSignals signals = SignalDetector::detect(nodes);
  if (!screenshot.empty() && halyn_vision::is_available()) {
    const PageSize size = ocr_page_size(nodes, viewport);
    std::exception_ptr join_failure;
    std::optional<halyn_core::Result<std::vector<OcrRegion>, OcrError>> recognised;
    try {
      recognised = co_await halyn_core::run_blocking(
          [png = std::move(screenshot), size, fs = file_system_] { return run_ocr_blocking(png, size.width, size.height, *fs); });
    } catch (...) {
      join_failure = std::current_exception();
    }
    if (join_failure) {
      halyn_core::log::debug(kVisionTarget, "OCR task join failed", {{"error", exception_text(join_failure)}});
    } else if (!*recognised) {
      halyn_core::log::debug(kVisionTarget, "OCR augmentation skipped", {{"error", (*recognised).error().message}});
    } else {
      merge_ocr_regions(**recognised, elements, text_blocks);
    }
  }
  co_return UiMap(std::move(url), std::move(elements), std::move(text_blocks), std::move(signals), viewport, "");
}

}  // namespace halyn_browser::perception
