// A flat record of one JSON value read from text, for the fast paths of the
// JSON layer: building a Json value, writing the RFC 8785 form straight from
// text, reading generic members of a typed record.
//
// A tape read either succeeds with exactly the value and the text extent the
// text reader would give, or gives up without saying why: the caller then
// reads the same text with TextReader, which owns every fault text and place.
// Giving up is also how rare but valid input (numbers that underflow, nesting
// deeper than the tape's limit) reaches the one careful path.
//
// Thread-safety: a Tape is used by one thread at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "halyn/core/json.hpp"

namespace halyn_core::json::internal {

class Tape {
 public:
  enum class Type : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

  // One value. A container is followed by its elements (objects: key, value,
  // key, value...), each a whole subtree; `end` is the index after the subtree.
  // Sixteen bytes: a document's tape is written once and walked once, and is
  // often larger than the caches.
  struct Node {
    // string: where its bytes start (in the text or in decoded_) and how
    // many there are; array: its elements; object: its members.
    struct Span {
      std::uint32_t offset;
      std::uint32_t size;
    };
    Type type = Type::null;
    bool flag = false;        // boolean: its value; string: held in decoded_
    std::uint32_t end = 0;
    union {
      std::uint64_t u;
      std::int64_t i;
      double f;
      Span span;
    };
    Node() : u(0) {}
  };

  // Reads one value of `text` that starts at `index` after optional blanks,
  // with at most `depth_left - 1` nested containers (as TextReader counts).
  // On success `index` is just after the value.
  bool read(std::string_view text, std::size_t& index, int depth_left);

  const Node& node(std::size_t i) const { return nodes_[i]; }
  std::size_t size() const { return size_; }
  std::string_view string(const Node& n) const {
    return {(n.flag ? decoded_.data() : text_.data()) + n.span.offset, n.span.size};
  }

  // The value rooted at node `i` (0 for the value read).
  Json to_json(std::size_t i = 0) const;
  // The value of `n`, which is no container.
  Json scalar(const Node& n) const;
  // The same, built in `out` (whatever it held).
  void build(std::size_t i, Json& out) const;

  // This thread's tape, whose storage outlives one read so that the next
  // one starts warm; nullptr while an enclosing read on this thread holds it.
  // release() gives it back, with storage past a modest document freed.
  static Tape* acquire();
  static void release(Tape* tape);

 private:
  // An object's member while its value is built: the key and the node of
  // the value, which also orders keys given twice.
  struct Member {
    std::string_view key;
    std::size_t value;
  };

  // The most containers one read keeps open; deeper texts give up. As deep
  // as TextReader::kMaxDepth, which refuses them with its fault.
  static constexpr std::size_t kMaxNesting = 512;

  // The value at `p`, into nodes_: the byte after it, or nullptr to give up.
  const char* scan(const char* p, int depth_left);
  const char* string_at(const char* p, const char* base, const char* end, Node& n);
  const char* string_with_escapes_at(const char* p, Node& n);
  const char* number_at(const char* p, Node& n);
  // Storage for more nodes, the first `used` kept.
  Node* grow(std::size_t used);
  void sort_members(std::size_t base) const;

  std::string_view text_;
  // Kept from read to read; the first size_ hold the value read last.
  std::unique_ptr<Node[]> nodes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::string decoded_;  // strings with escapes, decoded
  mutable std::vector<Member> order_;  // members of the objects being built, innermost last
  bool held_ = false;
};

// A value of a tape that is no container, converting to its Json: a
// container's node made from it holds the value built in place.
class TapeScalar {
 public:
  TapeScalar(const Tape& tape, const Tape::Node& node) : tape_(&tape), node_(&node) {}
  operator Json() const { return tape_->scalar(*node_); }  // NOLINT(google-explicit-constructor): made in place through it

 private:
  const Tape* tape_;
  const Tape::Node* node_;
};

// Holds this thread's tape, or one of its own while the thread's is held.
class TapeLease {
 public:
  TapeLease() : held_(Tape::acquire()) {}
  ~TapeLease() { Tape::release(held_); }
  TapeLease(const TapeLease&) = delete;
  TapeLease& operator=(const TapeLease&) = delete;
  Tape& operator*() { return held_ != nullptr ? *held_ : own_; }
  Tape* operator->() { return &**this; }

 private:
  Tape* held_;
  Tape own_;
};

// Byte order of two keys, with the first bytes compared inline: the keys of
// one object mostly differ there.
inline bool bytes_before(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a.front() != b.front())
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
  return a < b;
}

// Sorts [first, last) by `before`, keeping the order of equal elements: the
// members of one object, mostly a handful, where insertion beats a general
// sort.
template <class It, class Before>
void stable_sort_members(It first, It last, Before before) {
  constexpr std::ptrdiff_t kInsertionLimit = 24;
  if (last - first > kInsertionLimit) {
    std::stable_sort(first, last, before);
    return;
  }
  for (It i = first; i != last; ++i) {
    auto moving = std::move(*i);
    It j = i;
    for (; j != first && before(moving, *(j - 1)); --j) *j = std::move(*(j - 1));
    *j = std::move(moving);
  }
}

// Blanks between JSON tokens.
inline bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Copies `n` bytes; the short runs of most keys and values without a call.
inline void copy_bytes(char* to, const char* from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

namespace detail {

#if defined(__SSE2__)
// One bit for each of the 16 bytes at `p` that is a quote, a backslash, a
// control character or (when `ascii_only`) a non-ASCII byte.
template <bool ascii_only>
inline unsigned special_mask(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
  if constexpr (ascii_only) {
    // Compared as signed bytes, non-ASCII bytes are negative and so fall
    // below 0x20 with the control characters.
    special = _mm_or_si128(special, _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
  } else {
    const __m128i control_max = _mm_set1_epi8(0x1F);
    special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(bytes, control_max), bytes));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#else
// Bytes of `word` that are zero get their high bit set (no false positives
// below the first such byte, which is all the scan needs).
constexpr std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  return (word - kOnes) & ~word & 0x8080808080808080ull;
}
#endif

// The first byte at or after `p` that is a quote, a backslash, a control
// character or (when `ascii_only`) a non-ASCII byte. Every string of every
// text passes through here, so it is inline and looks at 16 bytes a step;
// the bytes after the last whole block are looked at as one block too,
// never read past `end`.
template <bool ascii_only>
inline const char* first_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const auto size = static_cast<std::size_t>(end - p);
  if (size >= 16) {
    for (; end - p >= 16; p += 16) {
      if (const unsigned mask = special_mask<ascii_only>(p); mask != 0) return p + std::countr_zero(mask);
    }
    if (p == end) return end;
    // The last 16 bytes overlap the block before, whose bits are shifted out.
    const auto seen = static_cast<unsigned>(16 - (end - p));
    const unsigned mask = special_mask<ascii_only>(end - 16) >> seen;
    return mask != 0 ? p + std::countr_zero(mask) : end;
  }
  if (size == 0) return end;
  char block[16] = {};
  copy_bytes(block, p, size);
  const unsigned mask = special_mask<ascii_only>(block) & ((1u << size) - 1);
  return mask != 0 ? p + std::countr_zero(mask) : end;
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    std::uint64_t special = zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\')) |
                            zero_bytes(word & (kOnes * 0xE0));
    if constexpr (ascii_only) special |= word & 0x8080808080808080ull;
    if (special != 0) {
      // The lowest flagged byte is exact (false flags only come above a
      // true one), and on little-endian machines the lowest byte is first.
      if constexpr (std::endian::native == std::endian::little) return p + std::countr_zero(special) / 8;
      break;
    }
    p += 8;
  }
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (ascii_only && c >= 0x80)) return p;
    ++p;
  }
  return p;
#endif
}

}  // namespace detail

// The first byte at or after `p` that a JSON string cannot hold as it is:
// a quote, a backslash, a control character or a non-ASCII byte.
inline const char* plain_ascii_end(const char* p, const char* end) { return detail::first_special<true>(p, end); }
// The same, non-ASCII bytes included in what a string holds as it is.
inline const char* plain_end(const char* p, const char* end) { return detail::first_special<false>(p, end); }

}  // namespace halyn_core::json::internal
