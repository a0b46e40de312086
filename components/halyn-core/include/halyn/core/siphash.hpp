// SipHash-1-3: the 64-bit keyed hash behind the project's in-process
// fingerprints (result-cache keys, read-ledger text hashes, skill
// fingerprints). One compression round per message word and three
// finalisation rounds; the caller picks the two 64-bit key halves.
//
// `SipHasher13` takes its input in pieces, so a text and a separator byte can
// be hashed without first joining them; the digest depends only on the bytes
// written, never on how they were split. The digest is not stable across
// versions of this project's callers' framing rules, so it must stay inside
// the process unless a caller documents otherwise. A hasher is a plain value:
// one per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halyn_core {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t key0 = 0, std::uint64_t key1 = 0);

  void write(std::string_view bytes);
  void write_byte(unsigned char byte);

  // The digest of everything written so far; the hasher is unchanged.
  std::uint64_t finish() const;

 private:
  void absorb(std::uint64_t word);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;       // bytes not yet forming a whole word, little-endian
  std::size_t tail_length_ = 0;  // 0..7
  std::uint64_t length_ = 0;     // every byte written, modulo 2^64
};

// SipHash-1-3 of `bytes` under the key (key0, key1).
std::uint64_t siphash13(std::string_view bytes, std::uint64_t key0 = 0, std::uint64_t key1 = 0);

}  // namespace halyn_core
