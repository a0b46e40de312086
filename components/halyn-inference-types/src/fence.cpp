#include "halyn/inference_types/fence.hpp"

#include <cstring>

namespace halyn_inference_types {

std::string fence_external(std::string_view text) {
  static_assert(kExternalClose.size() == kExternalCloseNeutral.size());
  std::string out;
  out.reserve(text.size() + kFenceOverhead);
  out += kExternalNotice;
  out += '\n';
  out += kExternalOpen;
  out += '\n';
  // The marker is looked for by its '<': memchr passes over the bytes
  // between candidates at memory speed, and only the text up to a marker
  // found is copied, in one piece.
  const char* copied = text.data();
  const char* search = copied;
  const char* const end = copied + text.size();
  while (search != end) {
    const void* found = std::memchr(search, '<', static_cast<std::size_t>(end - search));
    if (found == nullptr) break;
    const char* candidate = static_cast<const char*>(found);
    if (static_cast<std::size_t>(end - candidate) >= kExternalClose.size() &&
        std::memcmp(candidate, kExternalClose.data(), kExternalClose.size()) == 0) {
      out.append(copied, candidate);
      out += kExternalCloseNeutral;
      copied = search = candidate + kExternalClose.size();
    } else {
      search = candidate + 1;
    }
  }
  out.append(copied, end);
  out += '\n';
  out += kExternalClose;
  return out;
}

}  // namespace halyn_inference_types
