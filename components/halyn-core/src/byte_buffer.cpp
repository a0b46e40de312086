#include "halyn/core/byte_buffer.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halyn_core {

std::size_t count_byte(std::string_view bytes, char byte) {
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  std::size_t count = 0;
#if defined(__SSE2__)
  // Each match adds 1 to its byte lane; a lane holds at most 255, so the
  // lanes are summed at least every 255 steps.
  const __m128i wanted = _mm_set1_epi8(byte);
  while (left >= 16) {
    const std::size_t steps = std::min<std::size_t>(left / 16, 255);
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t step = 0; step < steps; ++step, at += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(block, wanted));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    left -= steps * 16;
  }
#else
  // Eight bytes a step: a byte of `word ^ pattern` is zero exactly where it
  // matched, and the high bit of each zero byte is counted.
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  const std::uint64_t pattern = 0x0101010101010101 * static_cast<unsigned char>(byte);
  for (; left >= 8; left -= 8, at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t x = word ^ pattern;
    count += static_cast<std::size_t>(std::popcount(~(((x & kLow7) + kLow7) | x | kLow7)));
  }
#endif
  for (; left > 0; --left, ++at) count += *at == byte ? 1 : 0;
  return count;
}

}  // namespace halyn_core
