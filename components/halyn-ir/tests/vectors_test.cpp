#include "halyn/ir/vectors.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using halyn_ir::cosine_similarity;
using halyn_ir::l2_normalize;

TEST(L2Normalize, ScalesToUnitLengthOrKeepsDegenerateVectors) {
  EXPECT_EQ(l2_normalize(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(l2_normalize(std::vector<float>{0, 0}), (std::vector<float>{0, 0}));
  EXPECT_TRUE(l2_normalize(std::vector<float>{}).empty());

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto with_nan = l2_normalize(std::vector<float>{1, nan});
  ASSERT_EQ(with_nan.size(), 2u);
  EXPECT_EQ(with_nan[0], 1.0f);
  EXPECT_TRUE(std::isnan(with_nan[1]));
}

TEST(L2Normalize, DividesEachElementByTheLength) {
  // Division per element, not multiplication by a reciprocal: the two differ in
  // the last bit for this vector.
  const std::vector<float> v{1, 1, 1};
  const float n = std::sqrt(3.0f);
  EXPECT_EQ(l2_normalize(v), (std::vector<float>{1 / n, 1 / n, 1 / n}));
}

TEST(L2Normalize, NormalisesVectorsWhoseSumOfSquaresOverflows) {
  const auto unit = l2_normalize(std::vector<float>{3e20f, 4e20f});
  EXPECT_NEAR(unit[0], 0.6f, 1e-6f);
  EXPECT_NEAR(unit[1], 0.8f, 1e-6f);

  const auto same = l2_normalize(std::vector<float>{1e20f, 1e20f, 1e20f, 1e20f});
  for (float x : same) EXPECT_NEAR(x, 0.5f, 1e-6f);
  EXPECT_NEAR(cosine_similarity(same, same), 1.0f, 1e-6f);
}

TEST(CosineSimilarity, IsTheDotProductOrZero) {
  const float big = 1e30f;
  struct Case {
    std::vector<float> a, b;
    float expected;
  };
  const Case cases[] = {
      {{1, 0}, {0, 1}, 0.0f},
      {{1, 2}, {1, 2, 3}, 0.0f},
      {{}, {}, 0.0f},
      {{big, big}, {big, big}, 0.0f},  // overflows to infinity
      {{2, 3}, {4, 5}, 23.0f},        // no division by the lengths
  };
  for (const auto& c : cases) EXPECT_EQ(cosine_similarity(c.a, c.b), c.expected);
  const std::vector<float> u{0.6f, 0.8f};
  EXPECT_NEAR(cosine_similarity(u, u), 1.0f, 1e-6f);
}

}  // namespace
