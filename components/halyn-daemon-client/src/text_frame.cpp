#include "text_frame.hpp"

#include <openssl/rand.h>

#include <cstring>
#include <random>

namespace halyn_daemon_client::detail {
namespace {

constexpr unsigned char kFinalText = 0x81;
constexpr unsigned char kMasked = 0x80;
constexpr std::size_t kShortLimit = 125;
constexpr std::size_t kMediumLimit = 0xffff;

}  // namespace

std::uint32_t FrameMasks::next() {
  if (used_ == batch_.size()) {
    // OpenSSL's generator fails only when the system cannot seed it; the
    // system's random device is then the next best source.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(batch_.data()), sizeof batch_) != 1) {
      std::random_device device;
      for (auto& mask : batch_) mask = device();
    }
    used_ = 0;
  }
  return batch_[used_++];
}

void append_text_frame(std::string& out, std::string_view payload, std::uint32_t mask) {
  const std::size_t size = payload.size();
  out.push_back(static_cast<char>(kFinalText));
  if (size <= kShortLimit) {
    out.push_back(static_cast<char>(kMasked | size));
  } else if (size <= kMediumLimit) {
    out.push_back(static_cast<char>(kMasked | 126));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
  } else {
    out.push_back(static_cast<char>(kMasked | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((std::uint64_t{size} >> shift) & 0xff));
  }
  const unsigned char key[4] = {static_cast<unsigned char>(mask >> 24), static_cast<unsigned char>(mask >> 16),
                                static_cast<unsigned char>(mask >> 8), static_cast<unsigned char>(mask)};
  out.append(reinterpret_cast<const char*>(key), 4);
  const std::size_t start = out.size();
  out.append(payload);
  char* bytes = out.data() + start;
  // Eight bytes at a time with the key twice over: callers mask their frame
  // under the link's queue lock, which the other callers wait for.
  std::uint64_t wide_key = 0;
  const unsigned char twice[8] = {key[0], key[1], key[2], key[3], key[0], key[1], key[2], key[3]};
  std::memcpy(&wide_key, twice, sizeof wide_key);
  std::size_t i = 0;
  for (; i + sizeof wide_key <= size; i += sizeof wide_key) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + i, sizeof word);
    word ^= wide_key;
    std::memcpy(bytes + i, &word, sizeof word);
  }
  for (; i < size; ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i & 3]);
}

}  // namespace halyn_daemon_client::detail
