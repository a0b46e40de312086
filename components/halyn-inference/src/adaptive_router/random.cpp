#include "halyn/inference/adaptive_router/random.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace halyn_inference::adaptive_router {
namespace {

RandomGenerator seeded_from_the_system() {
  std::random_device source;
  std::array<std::uint32_t, 8> words{};
  for (auto& word : words) word = source();
  std::seed_seq sequence(words.begin(), words.end());
  return RandomGenerator(sequence);
}

}  // namespace

RandomGenerator& thread_random_generator() {
  thread_local RandomGenerator generator = seeded_from_the_system();
  return generator;
}

void seed_thread_random_generator(std::uint64_t seed) { thread_random_generator().seed(seed); }

double uniform_53(RandomGenerator& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

double sample_gamma(RandomGenerator& rng, double shape) {
  if (!(shape > 0.0)) return 0.0;
  if (std::isinf(shape)) return shape;
  if (shape < 1.0) {
    const double u = uniform_53(rng);
    return sample_gamma(rng, shape + 1.0) * std::pow(u, 1.0 / shape);
  }
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    const double u1 = uniform_53(rng);
    const double u2 = uniform_53(rng);
    const double z = std::sqrt(-2.0 * std::log(std::max(u1, 1e-300))) * std::cos(2.0 * std::numbers::pi * u2);
    double v = 1.0 + c * z;
    if (v <= 0.0) continue;
    v = v * v * v;
    const double u = uniform_53(rng);
    if (u < 1.0 - 0.0331 * z * z * z * z || std::log(u) < z * z / 2.0 + d * (1.0 - v + std::log(v))) return d * v;
  }
}

}  // namespace halyn_inference::adaptive_router
