#include "pcm.hpp"

#include <algorithm>
#include <cmath>

#include "halyn/voice/embedder.hpp"

namespace halyn_voice::pcm {
namespace {

std::int16_t to_sample(double value) {
  const double rounded = std::copysign(std::floor(std::abs(value) + 0.5), value);
  return static_cast<std::int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

}  // namespace

std::uint64_t resampled_length(std::uint64_t frames, std::uint32_t rate) {
  if (rate == embedder::kSampleRate) return frames;
  return frames * embedder::kSampleRate / rate;
}

std::vector<std::int16_t> to_mono_16k(std::span<const std::int16_t> interleaved, std::uint32_t rate,
                                      std::uint16_t channels) {
  const std::size_t frames = interleaved.size() / channels;
  std::vector<double> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    std::int64_t sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    mono[f] = static_cast<double>(sum) / channels;
  }
  std::vector<std::int16_t> out(resampled_length(frames, rate));
  if (rate == embedder::kSampleRate) {
    std::transform(mono.begin(), mono.end(), out.begin(), to_sample);
    return out;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Positions in whole numbers so the fraction is exact.
    const std::uint64_t position = static_cast<std::uint64_t>(i) * rate;
    const std::size_t index = position / embedder::kSampleRate;
    const double frac = static_cast<double>(position % embedder::kSampleRate) / embedder::kSampleRate;
    const std::size_t following = std::min(index + 1, frames - 1);
    out[i] = to_sample(mono[index] + (mono[following] - mono[index]) * frac);
  }
  return out;
}

}  // namespace halyn_voice::pcm
