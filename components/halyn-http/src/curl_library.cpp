#include "curl_library.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <curl/curl.h>

namespace halyn_http::detail {

namespace {

// The header in front of each block: its size, then whether it is to be
// overwritten when freed, padded so that the block keeps malloc's alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(std::size_t) + 1);

// Active `SecretAllocations` scopes of this thread.
thread_local int secret_scopes = 0;

char* base_of(void* block) { return static_cast<char*>(block) - kHeader; }

std::size_t size_of(void* block) {
  std::size_t size;
  std::memcpy(&size, base_of(block), sizeof size);
  return size;
}

bool is_secret(void* block) { return base_of(block)[sizeof(std::size_t)] != 0; }

void set_header(char* base, std::size_t size, bool secret) {
  std::memcpy(base, &size, sizeof size);
  base[sizeof size] = secret ? 1 : 0;
}

void* marked_malloc(std::size_t size, bool secret) {
  if (size > std::numeric_limits<std::size_t>::max() - kHeader) return nullptr;
  char* base = static_cast<char*>(std::malloc(kHeader + size));
  if (base == nullptr) return nullptr;
  set_header(base, size, secret);
  return base + kHeader;
}

void* wiping_malloc(std::size_t size) { return marked_malloc(size, secret_scopes > 0); }

void wiping_free(void* block) {
  if (block == nullptr) return;
  if (is_secret(block)) ::explicit_bzero(block, size_of(block));
  std::free(base_of(block));
}

// A marked block always moves when it grows, so that the old one is
// overwritten before it goes back, and its copy stays marked; a shrinking
// one stays, the bytes it gives up overwritten. An unmarked block is left
// to the system's realloc (marked when a scope is active now).
void* wiping_realloc(void* block, std::size_t size) {
  if (block == nullptr) return wiping_malloc(size);
  const std::size_t old_size = size_of(block);
  const bool secret = is_secret(block) || secret_scopes > 0;
  if (!is_secret(block) && !secret) {
    if (size > std::numeric_limits<std::size_t>::max() - kHeader) return nullptr;
    char* base = static_cast<char*>(std::realloc(base_of(block), kHeader + size));
    if (base == nullptr) return nullptr;
    set_header(base, size, false);
    return base + kHeader;
  }
  if (size <= old_size) {
    ::explicit_bzero(static_cast<char*>(block) + size, old_size - size);
    set_header(base_of(block), size, true);
    return block;
  }
  void* moved = marked_malloc(size, true);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, old_size);
  wiping_free(block);
  return moved;
}

char* wiping_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  void* copy = wiping_malloc(size);
  if (copy != nullptr) std::memcpy(copy, text, size);
  return static_cast<char*>(copy);
}

void* wiping_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  void* block = wiping_malloc(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

}  // namespace

SecretAllocations::SecretAllocations(bool active) : active_(active) {
  if (active_) ++secret_scopes;
}

SecretAllocations::~SecretAllocations() {
  if (active_) --secret_scopes;
}

void initialise_curl_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, &wiping_malloc, &wiping_free, &wiping_realloc, &wiping_strdup,
                         &wiping_calloc);
  });
}

}  // namespace halyn_http::detail
