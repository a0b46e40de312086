#include "halyn/core/ids.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The 32 lower-case hexadecimal digits of a new version 4 UUID.
std::string uuid_hex() {
  unsigned char uuid[16];
  buffered_random_bytes(uuid, sizeof uuid);
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);  // version 4
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    hex[2 * i] = kHex[uuid[i] >> 4];
    hex[2 * i + 1] = kHex[uuid[i] & 0x0F];
  }
  return hex;
}

}  // namespace

std::string short_id() { return uuid_hex().substr(0, 12); }

std::string uuid_v4() {
  std::string hex = uuid_hex();
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace halyn_core
