// Grounding boxes read out of model output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/inference/tasks/grounding.hpp"

namespace grounding_test {

using halyn_inference::tasks::grounding::BoundingBox;
using halyn_inference::tasks::grounding::parse_boxes;

struct Case {
  const char* text;
  std::vector<BoundingBox> boxes;
};

class ParseBoxes : public ::testing::TestWithParam<Case> {};

TEST_P(ParseBoxes, Reads) { EXPECT_EQ(parse_boxes(GetParam().text), GetParam().boxes); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBoxes,
    ::testing::Values(
        Case{"<|object_ref_start|> cat <|object_ref_end|><|box_start|>(10,20),(30,40)<|box_end|>",
             {{"cat", 10, 20, 30, 40, 0}}},
        Case{"<|box_start|>(1.5,2),(3,4)<|box_end|>", {{"", 1, 5, 2, 3, 0}}},
        Case{"<|box_start|>(1,2),(3)<|box_end|>", {}},
        Case{"<|box_start|>(1,2),(3,4294967296)<|box_end|><|box_start|>(0,0),(4294967295,1)<|box_end|>",
             {{"", 0, 0, 4294967295U, 1, 0}}},
        Case{"<|box_start|>(1,2),(3,4),(99999999999)<|box_end|>", {{"", 1, 2, 3, 4, 0}}},
        Case{"<|object_ref_start|>a<|object_ref_end|><|box_start|>1 2 3 4<|box_end|><|box_start|>5 6 7 8<|box_end|>"
             "<|object_ref_start|>b<|object_ref_end|><|box_start|>-1,-2,-3,-4<|box_end|><|box_start|>9 9 9 9",
             {{"a", 1, 2, 3, 4, 0}, {"", 5, 6, 7, 8, 0}, {"b", 1, 2, 3, 4, 0}}},
        Case{"<|object_ref_start|>open<|box_start|>1 2 3 4<|box_end|>", {{"", 1, 2, 3, 4, 0}}},
        Case{"no boxes at all", {}}));

}  // namespace grounding_test
