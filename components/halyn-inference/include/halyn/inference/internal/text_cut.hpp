// Small cuts of text the inference code shares: quoted reply bodies
// are cut by characters, never inside one, so an excerpt of a provider's
// error body is always whole UTF-8 and its length means the same for every
// script; bases lose their trailing "/" before a path is joined.
#pragma once

#include <cstddef>
#include <string_view>

#include "halyn/core/text.hpp"

namespace halyn_inference {

// The first `count` characters (not bytes) of UTF-8 `text`. A byte that does
// not start well-formed UTF-8 counts as one character, as `decode_utf8_at`
// reads it.
inline std::string_view leading_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    std::size_t length = 1;
    halyn_core::decode_utf8_at(text, at, length);
    at += length;
  }
  return text.substr(0, at);
}

// `text` without the "/" characters that end it.
inline std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace halyn_inference
