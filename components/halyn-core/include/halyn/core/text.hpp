// Unicode text helpers on UTF-8 bytes: strict validation, the White_Space
// property, trimming, character properties and lower-casing. Every component checks and trims text through these
// so that "valid" and "blank" mean the same thing everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halyn_core {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF. NUL bytes are allowed.
bool is_utf8(std::string_view text);

// True for the Unicode scalar values: U+0000 to U+10FFFF without the
// surrogates, the characters UTF-8 can carry.
bool is_scalar_value(char32_t c);

// True for the Unicode White_Space characters (ASCII blanks included).
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters. Bytes that are
// not well-formed UTF-8 count as text and are never trimmed.
std::string_view trim_whitespace(std::string_view text);

// True when `text` holds any White_Space character (as for `trim_whitespace`).
bool has_whitespace(std::string_view text);

// The pieces of `text` between runs of White_Space characters, in order;
// never an empty piece.
std::vector<std::string_view> split_whitespace(std::string_view text);

// `text` with the ASCII letters lower-cased and every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// The scalar value that starts at byte `i` of `text`; `length` receives its
// byte count. A byte that does not start well-formed UTF-8 decodes as U+FFFD
// with length 1, so a walk over any bytes always moves forward.
char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t& length);

// `bytes` as well-formed UTF-8: each byte that does not start a well-formed
// sequence becomes U+FFFD (as `decode_utf8_at` reads it); valid text comes
// back unchanged.
std::string to_utf8_lossy(std::string_view bytes);
// The same, taking `bytes` over: valid text comes back in its own memory,
// with no copy made.
std::string into_utf8_lossy(std::string bytes);

// Appends the UTF-8 bytes of `c` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

// Unicode character properties: Alphabetic; numeric (general categories Nd,
// Nl and No); the Lowercase and Uppercase properties.
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);

// Appends the full lower-case mapping of the single character `c` (which may
// be several characters, as U+0130 is), without context: a lone capital sigma
// becomes a medial sigma.
void append_lowercase(std::string& out, char32_t c);

// `text` lower-cased with the full mappings of the root locale, including the
// final-sigma rule at word ends. Bytes that are not well-formed UTF-8 come out
// as U+FFFD.
std::string to_lowercase(std::string_view text);

// `text` in Unicode Normalization Form C (canonical composition), as
// tokenizers' "NFC" normalizer makes it. Bytes that are not well-formed
// UTF-8 come out as U+FFFD.
std::string to_nfc(std::string_view text);

}  // namespace halyn_core
