#include "halyn/core/base64.hpp"

#include <array>
#include <cstdint>

namespace halyn_core {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool fill) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8 | static_cast<std::uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(group >> shift) & 0x3F]);
  }
  const std::size_t tail = bytes.size() - i;
  if (tail == 0) return out;
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
  if (tail == 2) group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
  out.push_back(alphabet[(group >> 18) & 0x3F]);
  out.push_back(alphabet[(group >> 12) & 0x3F]);
  if (tail == 2) out.push_back(alphabet[(group >> 6) & 0x3F]);
  if (fill) out.append(3 - tail, '=');
  return out;
}

// The six bits of each character in an alphabet, -1 outside it.
using SextetTable = std::array<std::int8_t, 256>;

constexpr SextetTable sextets(std::string_view alphabet) {
  SextetTable table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr SextetTable kStandardSextets = sextets(kStandard);
constexpr SextetTable kUrlSafeSextets = sextets(kUrlSafe);

// Decodes unfilled text; a length of 4n + 1 has already been refused. Whole
// groups of four characters become three bytes at a time, written into an
// output sized once: the decoder's cost is one table read per character.
std::optional<std::string> decode(std::string_view text, const SextetTable& table) {
  const std::size_t groups = text.size() / 4;
  const std::size_t tail = text.size() % 4;
  std::string out(groups * 3 + (tail == 0 ? 0 : tail - 1), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* to = out.data();
  for (std::size_t g = 0; g < groups; ++g, in += 4, to += 3) {
    const int a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    const auto bits = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    to[0] = static_cast<char>(bits >> 16);
    to[1] = static_cast<char>(bits >> 8 & 0xFF);
    to[2] = static_cast<char>(bits & 0xFF);
  }
  if (tail == 0) return out;
  const int a = table[in[0]], b = table[in[1]], c = tail == 3 ? table[in[2]] : 0;
  if ((a | b | c) < 0) return std::nullopt;
  // What is left (4 or 2 bits) belongs to no byte and must be zero.
  if (tail == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0) return std::nullopt;
  const auto bits = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6);
  to[0] = static_cast<char>(bits >> 16);
  if (tail == 3) to[1] = static_cast<char>(bits >> 8 & 0xFF);
  return out;
}

}  // namespace

std::string encode_base64(std::string_view bytes) { return encode(bytes, kStandard, true); }

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t fill = 0;
  while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  // A third "=" (or one anywhere else) is outside the alphabet below.
  return decode(text.substr(0, text.size() - fill), kStandardSextets);
}

std::string encode_base64url(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

std::optional<std::string> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  return decode(text, kUrlSafeSextets);
}

}  // namespace halyn_core
