// The speaker embedder "fbank-stats-v1": a voiceprint made of the statistics
// of log mel filter-bank energies over the voiced frames of a sample.
//
// Input: mono 16 kHz signed 16-bit samples, scaled by 1/32768 into [-1, 1).
// Frames of 400 samples every 160 (whole frames only). Per frame: the mean is
// removed; the frame is voiced when its RMS after that is at least 0.003;
// pre-emphasis y[0] = x[0], y[i] = x[i] - 0.97 x[i-1]; the symmetric Hamming
// window 0.54 - 0.46 cos(2 pi i / 399); zero-padded to 512 points; the power
// spectrum |X[k]|^2 of bins 0..256; 40 triangular filters whose corners are
// 42 points equally spaced on the HTK mel scale (2595 log10(1 + f/700))
// from 20 to 7600 Hz, filter m rising from corner m to corner m+1 and falling
// to corner m+2, weighed at the bin frequencies k * 16000 / 512; the natural
// log of each band's energy plus 1e-10. Over the voiced frames (at least 50,
// else the embedding is empty): the 40 band means, then the 40 population
// standard deviations, the 80 values scaled to unit Euclidean length.
//
// docs/architecture.md describes the same steps; a voiceprint compares only
// with voiceprints of this embedder. Thread-safety: `embed` is pure and may
// run on any number of threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace halyn_voice::embedder {

inline constexpr std::string_view kModelId = "fbank-stats-v1";
inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::size_t kBands = 40;
inline constexpr std::size_t kDimensions = 2 * kBands;
inline constexpr std::size_t kMinimumVoicedFrames = 50;

// The embedding of `samples` (mono, 16 kHz), or empty when fewer than
// `kMinimumVoicedFrames` frames are voiced.
std::vector<float> embed(std::span<const std::int16_t> samples);

}  // namespace halyn_voice::embedder
