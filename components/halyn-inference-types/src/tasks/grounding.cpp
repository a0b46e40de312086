#include "halyn/inference/tasks/grounding.hpp"

#include <array>
#include <optional>

#include "halyn/core/text.hpp"

namespace halyn_inference::tasks::grounding {

namespace {

constexpr std::string_view kRefStart = "<|object_ref_start|>";
constexpr std::string_view kRefEnd = "<|object_ref_end|>";
constexpr std::string_view kBoxStart = "<|box_start|>";
constexpr std::string_view kBoxEnd = "<|box_end|>";
constexpr std::uint64_t kMaxCoordinate = 4294967295U;

std::string label_before(std::string_view region) {
  const std::size_t start = region.rfind(kRefStart);
  if (start == std::string_view::npos) return {};
  const std::size_t from = start + kRefStart.size();
  const std::size_t end = region.find(kRefEnd, from);
  if (end == std::string_view::npos) return {};
  return std::string(halyn_core::trim_whitespace(region.substr(from, end - from)));
}

// The first four digit runs, or none when there are fewer or one is too
// large for 32 bits.
std::optional<std::array<std::uint32_t, 4>> coordinates(std::string_view inside) {
  std::array<std::uint32_t, 4> out{};
  std::size_t count = 0;
  std::size_t i = 0;
  while (count < out.size() && i < inside.size()) {
    if (inside[i] < '0' || inside[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    for (; i < inside.size() && inside[i] >= '0' && inside[i] <= '9'; ++i) {
      value = value * 10 + static_cast<std::uint64_t>(inside[i] - '0');
      if (value > kMaxCoordinate) return std::nullopt;
    }
    out[count++] = static_cast<std::uint32_t>(value);
  }
  if (count < out.size()) return std::nullopt;
  return out;
}

}  // namespace

std::vector<BoundingBox> parse_boxes(std::string_view text) {
  std::vector<BoundingBox> boxes;
  std::size_t cursor = 0;
  while (true) {
    const std::size_t start = text.find(kBoxStart, cursor);
    if (start == std::string_view::npos) return boxes;
    const std::size_t inside = start + kBoxStart.size();
    const std::size_t end = text.find(kBoxEnd, inside);
    if (end == std::string_view::npos) return boxes;
    if (auto numbers = coordinates(text.substr(inside, end - inside))) {
      BoundingBox box;
      box.label = label_before(text.substr(cursor, start - cursor));
      box.x1 = (*numbers)[0];
      box.y1 = (*numbers)[1];
      box.x2 = (*numbers)[2];
      box.y2 = (*numbers)[3];
      boxes.push_back(std::move(box));
    }
    cursor = end + kBoxEnd.size();
  }
}

}  // namespace halyn_inference::tasks::grounding
