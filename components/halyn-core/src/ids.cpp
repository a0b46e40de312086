#include "halyn/core/ids.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "halyn/core/text.hpp"

namespace halyn_core {

namespace {

void random_bytes(unsigned char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("halyn: the operating system's random source failed\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

// Random bytes are drawn from the operating system a block at a time: a run
// takes an identifier for every action, and a system call for each cost more
// than the rest of making it. No byte is served twice, by a thread or by a
// forked child that inherited the block (a fork starts a new generation).
constexpr std::size_t kRandomBlockBytes = 256;

std::atomic<std::uint64_t> fork_generation{0};

void count_fork() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

struct RandomBlock {
  unsigned char bytes[kRandomBlockBytes];
  std::size_t used = kRandomBlockBytes;
  std::uint64_t generation = 0;
};

void buffered_random_bytes(unsigned char* out, std::size_t size) {
  static const bool fork_counted = ::pthread_atfork(nullptr, nullptr, count_fork) == 0;
  thread_local RandomBlock block;
  const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
  if (!fork_counted || block.generation != generation || kRandomBlockBytes - block.used < size) {
    random_bytes(block.bytes, kRandomBlockBytes);
    block.used = 0;
    block.generation = generation;
  }
  std::memcpy(out, block.bytes + block.used, size);
  std::memset(block.bytes + block.used, 0, size);
  block.used += size;
}

// The 16 bytes of a new version 4 UUID.
void new_uuid(unsigned char (&uuid)[16]) {
  buffered_random_bytes(uuid, sizeof uuid);
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);  // version 4
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

// Writes `size` bytes as lower-case hexadecimal digits.
char* put_hex(char* out, const unsigned char* bytes, std::size_t size) {
  return write_hex_text(out, std::span(bytes, size));
}

}  // namespace

std::string short_id() {
  unsigned char uuid[16];
  new_uuid(uuid);
  std::string text(12, '0');
  put_hex(text.data(), uuid, 6);
  return text;
}

std::string random_alphanumerics(std::size_t count) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // 248 is the largest multiple of 62 a byte holds: bytes above it are drawn
  // again, so that every character is equally likely.
  constexpr unsigned char kAccepted = 248;
  std::string text;
  text.reserve(count);
  while (text.size() < count) {
    unsigned char byte = 0;
    buffered_random_bytes(&byte, 1);
    if (byte < kAccepted) text.push_back(kAlphabet[byte % 62]);
  }
  return text;
}

UuidText uuid_v4_text() {
  unsigned char uuid[16];
  new_uuid(uuid);
  UuidText text;
  text.fill('-');
  char* out = put_hex(text.data(), uuid, 4);
  out = put_hex(out + 1, uuid + 4, 2);
  out = put_hex(out + 1, uuid + 6, 2);
  out = put_hex(out + 1, uuid + 8, 2);
  put_hex(out + 1, uuid + 10, 6);
  return text;
}

std::array<unsigned char, 16> uuid_v4_bytes() {
  unsigned char uuid[16];
  new_uuid(uuid);
  std::array<unsigned char, 16> bytes;
  std::memcpy(bytes.data(), uuid, sizeof uuid);
  return bytes;
}

std::string uuid_v4() {
  const UuidText text = uuid_v4_text();
  return std::string(text.data(), text.size());
}

}  // namespace halyn_core
