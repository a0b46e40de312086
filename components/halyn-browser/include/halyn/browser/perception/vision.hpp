// Text recognition of a page screenshot, and its merge into a UI map.
//
// `run_ocr_blocking` writes the PNG to a file of its own in the temporary
// directory (".tmp", six random characters, ".png"; created exclusively,
// owner-only, never through a link), recognises it with halyn-vision and
// deletes the file on every path. Recognised boxes (normalised, origin at
// the bottom left) become page boxes (CSS pixels, origin at the top left) of
// a page `width` × `height`; blank texts and empty boxes are dropped.
//
// `merge_ocr_regions` lets recognised text name the unlabelled controls it
// lies on (at least 60 % of the region over the control; the smallest such
// control wins, the earlier on a tie), and keeps the rest as text blocks
// unless the map already shows that text (compared trimmed and lower-cased).
//
// Thread-safety: `run_ocr_blocking` blocks its thread: run it on the
// blocking pool. Concurrent calls use separate files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "halyn/browser/perception/ui_map.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"

namespace halyn_browser::perception {

// One recognised text in page coordinates.
struct OcrRegion {
  std::string text;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  float confidence = 0;
};

enum class OcrErrc { temp_file, write_screenshot, ocr };

constexpr std::string_view error_format(OcrErrc e) {
  switch (e) {
    case OcrErrc::temp_file: return "temp file: {}";
    case OcrErrc::write_screenshot: return "write screenshot: {}";
    case OcrErrc::ocr: return "ocr: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(OcrErrc e) {
  return e == OcrErrc::ocr ? halyn_core::FailureClass::unavailable : halyn_core::FailureClass::internal;
}

using OcrError = halyn_core::Error<OcrErrc>;

halyn_core::Result<std::vector<OcrRegion>, OcrError> run_ocr_blocking(std::string_view png, double width,
                                                                      double height,
                                                                      halyn_core::FileSystem& file_system);

// Merges `regions`, in recognition order, into `elements` and `text_blocks`.
void merge_ocr_regions(const std::vector<OcrRegion>& regions, std::vector<UiElement>& elements,
                       std::vector<TextBlock>& text_blocks);

}  // namespace halyn_browser::perception
