// Byte-level helpers shared by the JSON reader and writers.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "halyn/core/json.hpp"
#include "halyn/core/json/internal/tape.hpp"
#include "halyn/core/text.hpp"

namespace halyn_core::json {

// Where a decimal's digits stand in a number form: plain for decimal points
// from just above `min_point` up to `max_point`, d.ddde[+]n outside.
struct DecimalLayout {
  int max_point = 0;
  int min_point = 0;
  std::string_view whole_suffix;  // after a whole number written plain
  bool exponent_plus = false;     // "e+21" rather than "e21"
};
void append_decimal(std::string& out, const ShortestDecimal& decimal, const DecimalLayout& layout);

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Line (from 1) and column (bytes from the line's start, 0 before its first
// byte) of the place just after text[0, index).
std::pair<std::size_t, std::size_t> text_position(std::string_view text, std::size_t index);

// Appends to a string through a raw cursor for the length of one whole
// write: room is made in large steps, and the string is cut to what was
// written when the sink goes. Nothing else may touch the string meanwhile.
class Sink {
 public:
  explicit Sink(std::string& out)
      : out_(out), start_(out.size()), cur_(out.data() + out.size()), end_(cur_) {}
  ~Sink() { out_.resize(static_cast<std::size_t>(cur_ - out_.data())); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void push_back(char c) {
    if (cur_ == end_) grow(1);
    *cur_++ = c;
  }
  void append(const char* p, std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    std::memcpy(cur_, p, n);
    cur_ += n;
  }
  void append(const char* first, const char* last) { append(first, static_cast<std::size_t>(last - first)); }
  Sink& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  // Room for the next `n` bytes, which the caller writes all of.
  char* claim(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    char* at = cur_;
    cur_ += n;
    return at;
  }

  // Scratch for one number's text at a time, for the std::string forms.
  std::string number;

 private:
  // Steps grow with what this sink wrote, not with the string: a small
  // write at the end of a long text stays small.
  [[gnu::noinline]] void grow(std::size_t n) {
    const auto size = static_cast<std::size_t>(cur_ - out_.data());
    // The room is zero-filled once per step, so the string never holds
    // bytes nobody wrote; the steps grow geometrically, so that costs a
    // fraction of one write of each byte.
    const std::size_t total = size + n + std::max<std::size_t>(256, size - start_);
    out_.resize(total);
    cur_ = out_.data() + size;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  std::size_t start_;
  char* cur_;
  char* end_;
};

// `text` quoted, for text that needs no escape: one step of the output.
inline void put_plain_quoted(Sink& out, const char* text, std::size_t n) {
  char* at = out.claim(n + 2);
  at[0] = '"';
  internal::copy_bytes(at + 1, text, n);
  at[n + 1] = '"';
}
inline void put_plain_quoted(std::string& out, const char* text, std::size_t n) {
  out.push_back('"');
  out.append(text, n);
  out.push_back('"');
}

// The quoted text of [p, end), well-formed UTF-8, whose first byte to
// escape is at `plain`.
template <class Out>
[[gnu::noinline]] void put_escaped_utf8(Out& out, const char* p, const char* plain, const char* end) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (true) {
    out.append(p, plain);
    if (plain == end) break;
    auto c = static_cast<unsigned char>(*plain);
    p = plain + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, escape + sizeof escape);
      }
    }
    plain = internal::plain_end(p, end);
  }
  out.push_back('"');
}

// The quoted text of [p, end) whose bytes before `first` are plain ASCII:
// an escape or a non-ASCII byte stands at `first`. A text that is not
// well-formed UTF-8 is written as its lossy form (text.hpp: one U+FFFD per
// maximal ill-formed subpart), so that every document written reads back.
template <class Out>
[[gnu::noinline]] void put_escaped(Out& out, const char* p, const char* first, const char* end) {
  if (!is_utf8(std::string_view(first, static_cast<std::size_t>(end - first)))) {
    const std::string lossy = to_utf8_lossy(std::string_view(p, static_cast<std::size_t>(end - p)));
    const char* begin = lossy.data();
    const char* stop = begin + lossy.size();
    put_escaped_utf8(out, begin, internal::plain_end(begin, stop), stop);
    return;
  }
  put_escaped_utf8(out, p, internal::plain_end(first, end), end);
}

// `text` as a JSON string (see append_quoted) on a Sink or a std::string.
template <class Out>
inline void put_quoted(Out& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  const char* first = internal::plain_ascii_end(p, end);
  if (first == end) {
    put_plain_quoted(out, p, text.size());
  } else {
    put_escaped(out, p, first, end);
  }
}

// The same for a std::string, whose storage always has room for 16 bytes
// at its data (its capacity is at least 15, and the terminator follows):
// a short one is looked at in one block, the bytes past its end masked off,
// without the call a general look takes. Values and keys are mostly short.
template <class Out>
inline void put_quoted_string(Out& out, const std::string& text) {
#if defined(__SSE2__)
  if (text.size() < 16 && text.capacity() >= 15) {
    const unsigned mask = internal::detail::special_mask<true>(text.data()) & ((1u << text.size()) - 1);
    if (mask == 0) {
      put_plain_quoted(out, text.data(), text.size());
      return;
    }
  }
#endif
  put_quoted(out, text);
}

}  // namespace halyn_core::json
