// Base64 (RFC 4648) in its two alphabets: the standard one with "=" fill, the
// form of image blocks and message bodies, and the URL-safe one without fill,
// the form of token segments and keys.
//
// Decoding is strict, so that one text decodes to one byte string and back:
// - standard: only "A"-"Z", "a"-"z", "0"-"9", "+", "/", the length a
//   multiple of four, exactly the "=" fill that length implies (one or two,
//   only at the end) and no white space;
// - URL-safe: only "A"-"Z", "a"-"z", "0"-"9", "-", "_", never "=", no length
//   that leaves a lone character (4n + 1);
// - in both, the bits left over after the last whole byte must be zero.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halyn_core {

// `bytes` in the standard alphabet, filled with "=" to a multiple of four.
std::string encode_base64(std::string_view bytes);
// The bytes `text` encodes; none when it is not strict filled base64.
std::optional<std::string> decode_base64(std::string_view text);

// `bytes` in the URL-safe alphabet, without fill.
std::string encode_base64url(std::string_view bytes);
// The bytes `text` encodes; none when it is not strict unfilled base64url.
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace halyn_core
