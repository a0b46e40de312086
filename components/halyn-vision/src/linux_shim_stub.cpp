// The shim of builds without the Vision framework: never available, and a
// recognition request says so.
#include <cstdlib>
#include <cstring>

#include "halyn/vision/shim.h"

namespace {

char* copy_text(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* out = static_cast<char*>(std::malloc(size));
  if (out != nullptr) std::memcpy(out, text, size);
  return out;
}

}  // namespace

extern "C" int halyn_vision_is_available(void) { return 0; }

extern "C" int halyn_vision_ocr(const char*, const char*, char** out_json, char** out_error) {
  if (out_json != nullptr) *out_json = nullptr;
  if (out_error != nullptr) *out_error = copy_text("the Vision framework exists only on macOS");
  return HALYN_VISION_UNAVAILABLE;
}

extern "C" void halyn_vision_free_string(char* text) { std::free(text); }
