#include "wav_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace halyn_voice::wav {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

// A chunk id as text for a message: bytes that are not printable ASCII as "?".
std::string printable_id(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return out;
}

struct Format {
  std::uint16_t tag = 0;  // PCM or float once extensible is resolved
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
};

halyn_core::Result<Format, std::string> read_format(std::string_view body) {
  if (body.size() < 16) return std::unexpected(fmt::format("fmt chunk of {} bytes is shorter than 16", body.size()));
  Format format{u16_at(body, 0), u16_at(body, 2), u32_at(body, 4), u16_at(body, 14)};
  if (format.tag == kFormatExtensible) {
    // cbSize, valid bits, channel mask, then the sub-format GUID whose first
    // two bytes are the format tag.
    if (body.size() < 40 || u16_at(body, 16) < 22) {
      return std::unexpected(std::string("WAVE_FORMAT_EXTENSIBLE fmt chunk is shorter than 40 bytes"));
    }
    format.tag = u16_at(body, 24);
  }
  if (format.tag != kFormatPcm && format.tag != kFormatFloat) {
    return std::unexpected(fmt::format("unsupported WAV sample format {:#06x}", format.tag));
  }
  return format;
}

std::int16_t from_float(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

halyn_core::Result<WavSamples, VoiceError> parse(std::string_view bytes, const std::filesystem::path& path) {
  auto header_fault = [&](std::string_view reason) {
    return halyn_core::fail(VoiceErrc::configuration, fmt::format("open WAV {}: {}", path.string(), reason));
  };
  auto sample_fault = [](std::string_view reason) {
    return halyn_core::fail(VoiceErrc::configuration, fmt::format("read WAV samples: {}", reason));
  };
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return header_fault("not a RIFF/WAVE file");
  }
  std::optional<Format> format;
  std::size_t at = 12;
  while (true) {
    if (bytes.size() - at < 8) return header_fault("no data chunk");
    const std::string_view id = bytes.substr(at, 4);
    const std::uint64_t size = u32_at(bytes, at + 4);
    const std::size_t body_at = at + 8;
    const std::size_t remaining = bytes.size() - body_at;
    if (id == "data") {
      if (!format) return header_fault("data chunk before the fmt chunk");
      if (size > remaining) {
        return sample_fault(fmt::format("data chunk declares {} bytes but the file holds {}", size, remaining));
      }
      break;
    }
    if (size > remaining) {
      return header_fault(
          fmt::format("chunk '{}' declares {} bytes but the file holds {}", printable_id(id), size, remaining));
    }
    if (id == "fmt ") {
      auto read = read_format(bytes.substr(body_at, size));
      if (!read) return header_fault(read.error());
      format = *read;
    }
    // A pad byte follows an odd-sized chunk; a file may end without it.
    at = body_at + std::min<std::uint64_t>(size + (size & 1), remaining);
  }

  const bool is_float = format->tag == kFormatFloat;
  if (format->bits != (is_float ? 32 : 16)) {
    return halyn_core::fail(
        VoiceErrc::configuration,
        fmt::format("unsupported WAV bit depth {} (only 16-bit signed and 32-bit float)", format->bits));
  }
  const std::size_t data_at = at + 8;
  const std::size_t data_size = u32_at(bytes, at + 4);
  const std::size_t width = format->bits / 8;
  WavSamples out;
  out.sample_rate = format->sample_rate;
  out.channels = format->channels;
  out.samples.resize(data_size / width);
  for (std::size_t i = 0; i < out.samples.size(); ++i) {
    const std::size_t p = data_at + i * width;
    if (is_float) {
      out.samples[i] = from_float(std::bit_cast<float>(u32_at(bytes, p)));
    } else {
      out.samples[i] = static_cast<std::int16_t>(u16_at(bytes, p));
    }
  }
  return out;
}

}  // namespace halyn_voice::wav
