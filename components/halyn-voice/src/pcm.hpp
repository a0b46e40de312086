// The sample conversions an enrolment makes before the embedder sees them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace halyn_voice::pcm {

// The most 16 kHz samples a resampling may make (one hour): a very low rate
// would otherwise ask for more memory than the machine has.
inline constexpr std::uint64_t kMaxResampledSamples = 3600ull * 16000;

// Mono 16 kHz samples from `interleaved` ones of `channels` (at least 1) at
// `rate` (more than 0): the average of the channels of each complete frame,
// then, when `rate` is not 16000, linear interpolation to
// floor(frames * 16000 / rate) samples, each rounded half away from zero and
// clamped to the 16-bit range. The caller has checked the output length
// against kMaxResampledSamples (`resampled_length`).
std::vector<std::int16_t> to_mono_16k(std::span<const std::int16_t> interleaved, std::uint32_t rate,
                                      std::uint16_t channels);

// How many samples `to_mono_16k` makes of `frames` frames at `rate`.
std::uint64_t resampled_length(std::uint64_t frames, std::uint32_t rate);

}  // namespace halyn_voice::pcm
