// Our own reader of RIFF/WAVE files: 16-bit PCM and 32-bit IEEE float
// samples, also inside WAVE_FORMAT_EXTENSIBLE. Every chunk size is checked
// against what the file holds; chunks other than "fmt " and "data" are
// skipped with their pad byte. Float samples are clamped to [-1, 1] (NaN to
// 0) and scaled by 32767, rounded to nearest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/voice/error.hpp"

namespace halyn_voice::wav {

struct WavSamples {
  std::vector<std::int16_t> samples;  // interleaved
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Reads the samples of the whole file `bytes`, read from `path` (named in the
// texts of header faults).
halyn_core::Result<WavSamples, VoiceError> parse(std::string_view bytes, const std::filesystem::path& path);

}  // namespace halyn_voice::wav
