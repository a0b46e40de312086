// The small tensor: what its operations give and what they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "halyn/inference/tensor.hpp"

namespace tensor_test {

using halyn_inference::DType;
using halyn_inference::Tensor;

Tensor f32(std::vector<std::size_t> shape, std::vector<float> values) {
  return *Tensor::from_f32(std::move(shape), std::move(values));
}

TEST(Tensor, LogitsRowThroughTheSamplingSteps) {
  Tensor logits = f32({1, 2, 3}, {9, 9, 9, 1, 5, 2});
  auto squeezed = logits.squeeze(0);
  ASSERT_TRUE(squeezed);
  EXPECT_EQ(squeezed->shape(), (std::vector<std::size_t>{2, 3}));
  auto row = squeezed->last_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->argmax(), 1U);
  EXPECT_EQ(*row->scaled(0.5F)->to_vec_f32(), (std::vector<float>{0.5F, 2.5F, 1.0F}));
}

TEST(Tensor, HalfDataConvertsToF32) {
  const std::vector<float> values{0.0F, -1.5F, 65504.0F, 5.96046448e-08F, std::numeric_limits<float>::infinity()};
  std::vector<std::uint16_t> bits;
  for (float v : values) bits.push_back(halyn_inference::to_half(v));
  auto half = Tensor::from_f16({values.size()}, bits);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->dtype(), DType::f16);
  EXPECT_EQ(*half->to_dtype(DType::f32)->to_vec_f32(), values);
  EXPECT_EQ(halyn_inference::to_half(1.0F + 1.0F / 4096), halyn_inference::to_half(1.0F));  // ties to even
  EXPECT_TRUE(std::isnan(halyn_inference::from_half(halyn_inference::to_half(std::nanf("")))));
}

TEST(Tensor, ArgmaxPassesOverNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(*f32({3}, {nan, 2, 1}).argmax(), 1U);
  EXPECT_EQ(*f32({2}, {nan, nan}).argmax(), 0U);
  EXPECT_EQ(*f32({3}, {4, 4, 1}).argmax(), 0U);
}

TEST(Tensor, RefusalsSayWhy) {
  EXPECT_EQ(Tensor::from_f32({2, 2}, {1}).error().message, "shape [2, 2] holds 4 values, not 1");
  EXPECT_EQ(f32({2, 1}, {1, 2}).squeeze(0).error().message, "dimension 0 has size 2, not 1");
  EXPECT_EQ(f32({2}, {1, 2}).squeeze(1).error().message, "dimension 1 out of range for a tensor of rank 1");
  EXPECT_EQ(f32({2}, {1, 2}).last_row().error().message, "last row needs a tensor of rank 2, not 1");
  EXPECT_EQ(f32({0}, {}).argmax().error().message, "argmax of an empty tensor");
  EXPECT_EQ(f32({1, 1}, {1}).to_vec_f32().error().message, "to_vec needs a tensor of rank 1, not 2");
  auto half = Tensor::from_f16({1}, {0});
  EXPECT_EQ(half->scaled(2).error().message, "scaling needs f32 data, not f16");
  EXPECT_EQ(halyn_inference::index_as_u32(std::size_t{1} << 32).error().message, "index 4294967296 does not fit in u32");
}

}  // namespace tensor_test
