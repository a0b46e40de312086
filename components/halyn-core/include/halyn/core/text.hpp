// Text helpers on UTF-8 bytes: strict validation, the White_Space property,
// trimming, character properties and lower-casing; ASCII case for the texts
// that are compared without case only in ASCII (header names, provider
// names, failure texts); cuts; the quoted form of a text in error and
// report messages and for `sh`; and numbers as text (hexadecimal bytes,
// whole-text integers). Every component checks, trims, folds, quotes and
// reads numbers through these so that "valid", "blank", "the same without
// case", a quoted text and a number mean the same thing everywhere.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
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

// Ill-formed UTF-8, wherever this tree reads or writes text as characters:
// the bytes are taken in maximal ill-formed subparts, each the longest run at
// a position that begins some well-formed sequence but does not complete it
// (or one byte, where none begins), and each subpart reads as one U+FFFD.
// This is the Unicode standard's recommended practice, and what the
// reference tokenizer's decoder does: "\xE2\x82" and "\xF0\x9F\x98" are
// one U+FFFD each, "\xC0\xAF" and "\xED\xA0\x80" (an overlong form, a
// surrogate) one per byte. Every lossy conversion and every JSON writer of
// halyn-core follows it; a text that feeds a digest
// (halyn/proto/canonical.hpp) or a daemon frame (halyn/proto/frame.hpp) is
// refused instead, and so is one bound for a TOML document (halyn/core/
// toml.hpp), whose stored paths and ids must not come back as other texts.

// The scalar value that starts at byte `i` of `text`; `length` receives its
// byte count. Bytes there that are not well-formed UTF-8 decode as U+FFFD,
// `length` the length of their maximal ill-formed subpart (at least 1), so a
// walk over any bytes always moves forward.
char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t& length);

// The byte count of the well-formed UTF-8 character at byte `i` of `text`,
// or 0 when the bytes there are ill-formed.
std::size_t utf8_char_length(std::string_view text, std::size_t i);

// `bytes` as well-formed UTF-8: each maximal ill-formed subpart becomes one
// U+FFFD (as `decode_utf8_at` reads it); valid text comes back unchanged.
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

// `text` upper-cased with the full mappings of the root locale ("ß" becomes
// "SS", the ligature "ﬁ" "FI"). Bytes that are not well-formed UTF-8 come out
// as U+FFFD.
std::string to_uppercase(std::string_view text);

// `text` in Unicode Normalization Form C (canonical composition), as
// tokenizers' "NFC" normalizer makes it. Bytes that are not well-formed
// UTF-8 come out as U+FFFD.
std::string to_nfc(std::string_view text);

// ---- ASCII case: only the letters A to Z and a to z are folded; every
// other byte, UTF-8 ones included, compares as it is.

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An ASCII letter or digit; no other byte, whatever the locale.
constexpr bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Whether `needle` occurs in `text`, ASCII letters compared without case. An
// empty needle occurs in every text.
constexpr bool contains_ascii_ci(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (ascii_iequals(text.substr(at, needle.size()), needle)) return true;
  }
  return false;
}

// Whether any of `needles` occurs in `text`, bytes compared as they are.
inline bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// ---- Cuts.

// The first `count` characters (not bytes) of UTF-8 `text`, so that an
// excerpt is whole UTF-8 and its length means the same for every script. A
// maximal ill-formed subpart counts as one character, as `decode_utf8_at`
// reads it.
std::string_view leading_characters(std::string_view text, std::size_t count);

// The longest prefix of `text` of at most `max_bytes` bytes that does not
// end inside a UTF-8 character: a text that fits stays whole, otherwise the
// cut moves back from byte `max_bytes` over continuation bytes. Nothing is
// appended. Every prompt line that quotes an answer is cut through it.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// `text` without the "/" characters that end it: a base before a path is
// joined to it.
constexpr std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// ---- The quoted form of a text in messages.

// Every form writes '"', '\', LF, CR and tab as \", \\, \n, \r and \t; the
// options say what else is escaped. The defaults are the form of the
// precondition texts; the secret store's texts are quoted with neither
// option, the inference error texts with `nul_as_backslash_zero` only.
struct DebugQuoteOptions {
  // NUL as "\0"; otherwise "\u{0}", as the other control characters.
  bool nul_as_backslash_zero = true;
  // The invisible format and separator characters (U+00AD, U+200B to
  // U+200F, U+2028 to U+202E, U+2060 to U+206F, U+FEFF, ...) are escaped as
  // "\u{hex}" too. Either way the text is read as UTF-8, every other control
  // character (C0, DEL and the C1 controls U+0080 to U+009F) is escaped so,
  // and bytes that are not well-formed UTF-8 are kept as they are.
  bool escape_invisible = true;
};

// `text` in double quotes, escaped as `options` say: "a\"b".
std::string debug_quoted(std::string_view text, DebugQuoteOptions options = {});
// The same, appended to `out`.
void append_debug_quoted(std::string& out, std::string_view text, DebugQuoteOptions options = {});
// Each text quoted so, in brackets and separated by ", ": ["a", "b"]; []
// for none.
std::string debug_quoted_list(std::span<const std::string> texts, DebugQuoteOptions options = {});

// ---- The quoted form of a text for `sh`.

// `text` in single quotes, each single quote in it written as '\'' : the
// one word `sh` reads back as `text`, whatever it holds ('' for none).
std::string shell_quoted(std::string_view text);

// `text` as it is when it is not empty and holds only ASCII letters, digits
// and "-./:=_" (a word `sh` reads back unchanged), else as shell_quoted
// writes it: for command lines a person reads.
std::string shell_word(std::string_view text);

// ---- Numbers as text.

// `bytes` as lower-case hexadecimal text, two digits a byte: "00ff" for the
// bytes 0x00 and 0xff, empty for none.
std::string hex_text(std::span<const unsigned char> bytes);
std::string hex_text(std::string_view bytes);
// The same, written at `out`, which has room for two characters a byte;
// answers the end of what was written. Allocates nothing.
char* write_hex_text(char* out, std::span<const unsigned char> bytes);

// Whether parse_integer takes a "+" before the digits.
enum class PlusSign { refused, accepted };

// The whole of `text` as a decimal integer of type T: digits, after one "-"
// for a signed T (or one "+" where `plus` accepts it). None for an empty
// text, any other byte (blanks included) and a value T cannot hold.
template <std::integral T>
std::optional<T> parse_integer(std::string_view text, PlusSign plus = PlusSign::refused) {
  if (plus == PlusSign::accepted && text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// ---- Replacement.

// `text` with every occurrence of `from` (not empty) replaced by `to`,
// left to right; replaced text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace halyn_core
