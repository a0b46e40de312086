// The router's random numbers: one 64-bit generator per thread, seeded from
// the operating system's random source the first time the thread asks, and
// Gamma draws by Marsaglia and Tsang's method for Thompson sampling.
//
// Uniform draws are 53-bit: a 64-bit word shifted right by 11 bits, times
// 2^-53, in [0, 1). `sample_gamma` for a shape of at least 1 draws two
// uniforms for a normal (the cosine half of Box-Muller only), rejects
// v <= 0, then one uniform for the squeeze and log tests; for a shape below
// 1 it draws the boost uniform u first and returns Gamma(shape + 1) x
// u^(1 / shape). A shape that is not a positive number gives 0 (the
// distribution's limit), an infinite one infinity: callers floor their
// shapes, so neither is a real input, but neither may loop forever.
//
// Sequences are reproducible only after `seed_thread_random_generator`, the
// hook that tests and benchmarks use.
//
// Thread-safety: the generator belongs to its thread; nothing is shared.
#pragma once

#include <cstdint>
#include <random>

namespace halyn_inference::adaptive_router {

using RandomGenerator = std::mt19937_64;

// This thread's generator.
RandomGenerator& thread_random_generator();

// Reseeds this thread's generator with `seed`.
void seed_thread_random_generator(std::uint64_t seed);

// A uniform draw in [0, 1) from 53 random bits.
double uniform_53(RandomGenerator& rng);

double sample_gamma(RandomGenerator& rng, double shape);

}  // namespace halyn_inference::adaptive_router
