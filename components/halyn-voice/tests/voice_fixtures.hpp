// Signals, WAV files and the numpy reference of the voice tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace voice_fixtures {

// `seconds` of two tones (300 and 1200 Hz, amplitudes 0.3 and 0.1 of full
// scale) at `rate`; a second channel carries the tones at other amplitudes,
// so a downmix that drops a channel shows.
inline std::vector<std::int16_t> two_tone(double seconds, std::uint32_t rate, std::uint16_t channels = 1) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int16_t> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double a = std::sin(2 * std::numbers::pi * 300 * t), b = std::sin(2 * std::numbers::pi * 1200 * t);
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double v = c == 0 ? 0.3 * a + 0.1 * b : 0.05 * a + 0.4 * b;
      out.push_back(static_cast<std::int16_t>(std::lround(v * 32767)));
    }
  }
  return out;
}

inline void put_u16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v & 0xffff);
  put_u16(out, v >> 16);
}

inline std::string chunk(std::string_view id, std::string_view body) {
  std::string out(id);
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  if (body.size() % 2 == 1) out.push_back('\0');
  return out;
}

// A "fmt " body: plain, or WAVE_FORMAT_EXTENSIBLE around `tag`.
inline std::string format_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                               bool extensible = false) {
  std::string body;
  put_u16(body, extensible ? 0xFFFE : tag);
  put_u16(body, channels);
  put_u32(body, rate);
  put_u32(body, rate * channels * bits / 8);
  put_u16(body, channels * bits / 8);
  put_u16(body, bits);
  if (extensible) {
    put_u16(body, 22);
    put_u16(body, bits);
    put_u32(body, 0);
    put_u16(body, tag);
    body += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  return body;
}

inline std::string riff(const std::string& chunks) {
  std::string out = "RIFF";
  put_u32(out, static_cast<std::uint32_t>(4 + chunks.size()));
  return out + "WAVE" + chunks;
}

inline std::string pcm16_bytes(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

inline std::string float32_bytes(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (std::int16_t s : samples) {
    const float v = static_cast<float>(s) / 32767.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_u32(out, bits);
  }
  return out;
}

inline std::filesystem::path source_dir() {
  const char* env = std::getenv("HALYN_SOURCE_DIR");
  return env && *env ? env : HALYN_SOURCE_DIR;
}

// The numpy reference's embedding of interleaved `samples` at `rate`.
inline std::vector<float> reference_embedding(const std::filesystem::path& scratch,
                                              const std::vector<std::int16_t>& samples, std::uint32_t rate,
                                              std::uint16_t channels) {
  const auto input = scratch / "reference-input.raw";
  halyn_testing::write_file(input, pcm16_bytes(samples));
  halyn_core::ProcessSpec spec;
  spec.argv = {halyn_testing::python_interpreter(), (source_dir() / "tests/support/fbank_reference.py").string(),
               input.string(), std::to_string(rate), std::to_string(channels)};
  auto run = halyn_core::default_process_runner().run_blocking(std::move(spec));
  if (!run || !run->status.success()) {
    throw std::runtime_error("the numpy reference failed: " +
                             (run ? run->standard_error.bytes : run.error().message));
  }
  auto values = halyn_core::json::read<std::vector<float>>(run->standard_output.bytes);
  if (!values) throw std::runtime_error("the numpy reference printed " + run->standard_output.bytes);
  return *values;
}

}  // namespace voice_fixtures
