// Grounding boxes in a model's output: "<|object_ref_start|>label
// <|object_ref_end|><|box_start|>(x1,y1),(x2,y2)<|box_end|>".
//
// Coordinates are the first four runs of ASCII digits between the box tags,
// in the order written, unscaled (the model's own space). A box with fewer
// than four numbers or a number above 4294967295 is dropped; an unclosed
// box ends the reading. The label is the one written since the previous
// box, trimmed; empty when there is none.
//
// Thread-safety: pure functions and value types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halyn_inference::tasks::grounding {

struct BoundingBox {
  std::string label;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
  std::uint32_t x2 = 0;
  std::uint32_t y2 = 0;
  // Kept for consumers that carry one more value per box; the reader
  // always leaves it 0.
  std::uint32_t reserved = 0;
  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

std::vector<BoundingBox> parse_boxes(std::string_view text);

}  // namespace halyn_inference::tasks::grounding
