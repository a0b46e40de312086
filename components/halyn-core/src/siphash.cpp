#include "halyn/core/siphash.hpp"

#include <bit>
#include <cstring>

namespace halyn_core {
namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

inline std::uint64_t load_le64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t key0, std::uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

void SipHasher13::absorb(std::uint64_t word) {
  v3_ ^= word;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= word;
}

void SipHasher13::write(std::string_view bytes) {
  length_ += bytes.size();
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  auto take_into_tail = [&] {
    tail_ |= std::uint64_t(static_cast<unsigned char>(*p++)) << (8 * tail_length_++);
    --n;
  };
  if (tail_length_ != 0) {
    while (tail_length_ < 8 && n != 0) take_into_tail();
    if (tail_length_ < 8) return;
    absorb(tail_);
    tail_ = 0;
    tail_length_ = 0;
  }
  if (n >= 8) {
    // The state stays in locals over the whole words: `p` is a char pointer,
    // which may alias the members, so absorbing into them would store and
    // reload all four on every word and put memory on the round's critical
    // path.
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    for (; n >= 8; p += 8, n -= 8) {
      const std::uint64_t word = load_le64(p);
      v3 ^= word;
      sip_round(v0, v1, v2, v3);
      v0 ^= word;
    }
    v0_ = v0;
    v1_ = v1;
    v2_ = v2;
    v3_ = v3;
  }
  while (n != 0) take_into_tail();
}

void SipHasher13::write_byte(unsigned char byte) {
  char c = static_cast<char>(byte);
  write(std::string_view(&c, 1));
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  std::uint64_t last = (length_ << 56) | tail_;
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes, std::uint64_t key0, std::uint64_t key1) {
  SipHasher13 hasher(key0, key1);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace halyn_core
