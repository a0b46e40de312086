#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "halyn/inference/adaptive_router/random.hpp"

namespace router_random_test {

using halyn_inference::adaptive_router::sample_gamma;
using halyn_inference::adaptive_router::seed_thread_random_generator;
using halyn_inference::adaptive_router::thread_random_generator;
using halyn_inference::adaptive_router::uniform_53;

TEST(RandomGenerator, SeedingRepeatsTheSequenceAndUniformsStayInTheUnitInterval) {
  seed_thread_random_generator(99);
  std::vector<double> first;
  for (int i = 0; i < 1000; ++i) first.push_back(uniform_53(thread_random_generator()));
  seed_thread_random_generator(99);
  for (int i = 0; i < 1000; ++i) {
    const double u = uniform_53(thread_random_generator());
    ASSERT_EQ(u, first[static_cast<std::size_t>(i)]);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(SampleGamma, HasTheShapeAsItsMean) {
  struct Case {
    double shape;
    double tolerance;  // relative
  };
  // 200,000 draws: the sample mean of shape 1 or 5 spreads by well under
  // 1%, that of 0.01 by about 2%.
  const Case cases[] = {{1.0, 0.01}, {5.0, 0.01}, {0.01, 0.10}};
  for (const auto& c : cases) {
    seed_thread_random_generator(20261219);
    auto& rng = thread_random_generator();
    double sum = 0;
    for (int i = 0; i < 200'000; ++i) {
      const double x = sample_gamma(rng, c.shape);
      ASSERT_GE(x, 0.0);
      sum += x;
    }
    EXPECT_NEAR(sum / 200'000 / c.shape, 1.0, c.tolerance) << c.shape;
  }
}

TEST(SampleGamma, ShapesThatAreNoPositiveNumberEndAtOnce) {
  auto& rng = thread_random_generator();
  EXPECT_EQ(sample_gamma(rng, 0.0), 0.0);
  EXPECT_EQ(sample_gamma(rng, -3.0), 0.0);
  EXPECT_EQ(sample_gamma(rng, std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(sample_gamma(rng, std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

}  // namespace router_random_test
