#include "curl_library.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <curl/curl.h>

namespace halyn_http::detail {

namespace {

// The header in front of each block: its size, padded so that the block
// keeps malloc's alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(std::size_t));

char* base_of(void* block) { return static_cast<char*>(block) - kHeader; }

std::size_t size_of(void* block) {
  std::size_t size;
  std::memcpy(&size, base_of(block), sizeof size);
  return size;
}

void set_size(char* base, std::size_t size) { std::memcpy(base, &size, sizeof size); }

void* wiping_malloc(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - kHeader) return nullptr;
  char* base = static_cast<char*>(std::malloc(kHeader + size));
  if (base == nullptr) return nullptr;
  set_size(base, size);
  return base + kHeader;
}

void wiping_free(void* block) {
  if (block == nullptr) return;
  ::explicit_bzero(block, size_of(block));
  std::free(base_of(block));
}

// Always moves a growing block, so that the old one is overwritten before it
// goes back; a shrinking one stays, the bytes it gives up overwritten.
void* wiping_realloc(void* block, std::size_t size) {
  if (block == nullptr) return wiping_malloc(size);
  const std::size_t old_size = size_of(block);
  if (size <= old_size) {
    ::explicit_bzero(static_cast<char*>(block) + size, old_size - size);
    set_size(base_of(block), size);
    return block;
  }
  void* moved = wiping_malloc(size);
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

void initialise_curl_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, &wiping_malloc, &wiping_free, &wiping_realloc, &wiping_strdup,
                         &wiping_calloc);
  });
}

}  // namespace halyn_http::detail
