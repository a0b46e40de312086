#include "halyn/inference_types/fence.hpp"

#include <string.h>  // memmem

namespace halyn_inference_types {

std::string fence_external(std::string_view text) {
  static_assert(kExternalClose.size() == kExternalCloseNeutral.size());
  std::string out;
  out.reserve(text.size() + kFenceOverhead);
  out += kExternalNotice;
  out += '\n';
  out += kExternalOpen;
  out += '\n';
  // memmem skips over the text between markers without stopping at every
  // '<' of markup, and only the text up to a marker found is copied, in one
  // piece.
  const char* copied = text.data();
  const char* const end = copied + text.size();
  while (copied != end) {
    const void* found =
        ::memmem(copied, static_cast<std::size_t>(end - copied), kExternalClose.data(), kExternalClose.size());
    if (found == nullptr) break;
    const char* marker = static_cast<const char*>(found);
    out.append(copied, marker);
    out += kExternalCloseNeutral;
    copied = marker + kExternalClose.size();
  }
  out.append(copied, end);
  out += '\n';
  out += kExternalClose;
  return out;
}

}  // namespace halyn_inference_types
