#include "halyn/browser/perception/vision.hpp"

#include <cerrno>
#include <utility>

#include "halyn/core/ids.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "halyn/core/text.hpp"
#include "halyn/vision/ocr.hpp"

namespace halyn_browser::perception {

namespace {

using halyn_core::fail;

// The recognition settings of a page screenshot.
halyn_vision::ocr::OcrConfig page_ocr_config() {
  halyn_vision::ocr::OcrConfig config;
  config.fast_path = true;
  config.language_correction = true;
  config.minimum_text_height = 0.0f;
  return config;
}

// A file created for this attempt alone, removed when the attempt ends,
// whatever ended it.
class ScreenshotFile {
 public:
  ScreenshotFile(halyn_core::FileSystem& fs, std::filesystem::path path, halyn_core::UniqueFd fd)
      : fs_(fs), path_(std::move(path)), fd_(std::move(fd)) {}
  ~ScreenshotFile() {
    fd_.reset();
    (void)fs_.remove(halyn_core::kWorkingDirectory, path_);
  }
  ScreenshotFile(const ScreenshotFile&) = delete;
  ScreenshotFile& operator=(const ScreenshotFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  halyn_core::FileSystem& fs_;
  std::filesystem::path path_;
  halyn_core::UniqueFd fd_;
};

halyn_core::Result<std::unique_ptr<ScreenshotFile>, OcrError> create_screenshot_file(halyn_core::FileSystem& fs) {
  // Shared directory: O_EXCL and O_NOFOLLOW keep another user's planted name
  // or link from receiving the page; a taken name is drawn again.
  constexpr int kDraws = 16;
  const std::filesystem::path directory = halyn_core::temporary_directory();
  for (int draw = 0;; ++draw) {
    std::filesystem::path path = directory / (".tmp" + halyn_core::uuid_v4().substr(0, 6) + ".png");
    auto opened = fs.open(halyn_core::kWorkingDirectory, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (opened) return std::make_unique<ScreenshotFile>(fs, std::move(path), std::move(*opened));
    if (opened.error().os_code != EEXIST || draw + 1 == kDraws) return fail(OcrErrc::temp_file, opened.error().message);
  }
}

}  // namespace

halyn_core::Result<std::vector<OcrRegion>, OcrError> run_ocr_blocking(std::string_view png, double width,
                                                                      double height,
                                                                      halyn_core::FileSystem& file_system) {
  HALYN_ASSIGN_OR_RETURN(auto file, create_screenshot_file(file_system));
  if (auto written = file_system.write(file->fd(), png); !written) {
    return fail(OcrErrc::write_screenshot, written.error().message);
  }
  auto observations = halyn_vision::ocr::recognize(file->path().string(), page_ocr_config());
  if (!observations) return fail(OcrErrc::ocr, observations.error().message);
  std::vector<OcrRegion> regions;
  regions.reserve(observations->size());
  for (halyn_vision::Observation& o : *observations) {
    const std::string_view text = halyn_core::trim_whitespace(o.text);
    if (text.empty() || !(o.w > 0 && o.h > 0)) continue;
    regions.push_back(OcrRegion{std::string(text), o.x * width, (1 - o.y - o.h) * height, o.w * width, o.h * height,
                                o.confidence});
  }
  return regions;
}

void merge_ocr_regions(const std::vector<OcrRegion>& regions, std::vector<UiElement>& elements,
                       std::vector<TextBlock>& text_blocks) {
  std::vector<std::string> seen;
  seen.reserve(elements.size() + text_blocks.size() + regions.size());
  for (const UiElement& element : elements) {
    if (element.label) seen.push_back(halyn_core::to_lowercase(halyn_core::trim_whitespace(*element.label)));
  }
  for (const TextBlock& block : text_blocks) {
    seen.push_back(halyn_core::to_lowercase(halyn_core::trim_whitespace(block.text)));
  }
  for (const OcrRegion& region : regions) {
    const double region_area = region.width * region.height;
    UiElement* target = nullptr;
    double target_area = 0;
    if (region_area > 0) {
      for (UiElement& element : elements) {
        if (!element.is_actionable()) continue;
        if (element.label && !halyn_core::trim_whitespace(*element.label).empty()) continue;
        const double overlap_w = std::max(0.0, std::min(region.x + region.width, element.x + element.width) -
                                                   std::max(region.x, element.x));
        const double overlap_h = std::max(0.0, std::min(region.y + region.height, element.y + element.height) -
                                                   std::max(region.y, element.y));
        if (overlap_w * overlap_h / region_area < 0.6) continue;
        const double area = element.width * element.height;
        if (target == nullptr || area < target_area) {
          target = &element;
          target_area = area;
        }
      }
    }
    std::string lower = halyn_core::to_lowercase(region.text);
    if (target != nullptr) {
      target->label = region.text;
      target->source = ElementSource::fused_of({ElementSource{ElementSource::Kind::accessibility, {}},
                                                ElementSource{ElementSource::Kind::ocr, {}}});
      target->confidence = 0.98f;
      seen.push_back(std::move(lower));
      continue;
    }
    if (std::ranges::find(seen, lower) != seen.end()) continue;
    text_blocks.push_back(TextBlock{region.text, region.x, region.y, region.width, region.height, region.confidence,
                                    TextSource::ocr});
    seen.push_back(std::move(lower));
  }
}

}  // namespace halyn_browser::perception
