// The tape reader: the common shapes at the speed of the bytes; anything it
// does not recognise as valid gives up (see json_tape.hpp).
#include "halyn/core/json/internal/tape.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <charconv>
#include <cmath>
#include <cstring>

#include "halyn/core/text.hpp"
#include "json_text.hpp"

namespace halyn_core::json::internal {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Past the blanks at `p`. Tokens mostly follow each other directly or after
// one space (as after the commas and colons of many writers), so those two
// cases are looked at before any loop.
[[gnu::always_inline]] inline void skip_blanks(const char*& p, const char* end) {
  if (p < end && static_cast<unsigned char>(*p) > ' ') return;
  if (end - p >= 2 && *p == ' ' && static_cast<unsigned char>(p[1]) > ' ') {
    ++p;
    return;
  }
  while (p < end && is_blank(*p)) ++p;
}

bool hex4(const char*& p, const char* end, std::uint32_t& out) {
  if (end - p < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(p[i]);
    if (h < 0) return false;
    out = out * 16 + static_cast<std::uint32_t>(h);
  }
  p += 4;
  return true;
}

// At a number: when it is a non-negative integer of at most eight digits
// (no leading zero, no fraction or exponent after), its value and the byte
// after it; else nullptr, having read nothing.
[[gnu::always_inline]] inline const char* short_unsigned_at(const char* p, const char* end, std::uint64_t& value) {
  constexpr int kMostDigits = 8;
  if (end - p <= kMostDigits || *p < '1' || *p > '9') return nullptr;
  std::uint64_t v = static_cast<std::uint64_t>(*p - '0');
  const char* q = p + 1;
  for (; q < p + kMostDigits && is_digit(*q); ++q) v = v * 10 + static_cast<std::uint64_t>(*q - '0');
  // A ninth byte is there (the length check above): it must end the number.
  if (is_digit(*q) || *q == '.' || *q == 'e' || *q == 'E') return nullptr;
  value = v;
  return q;
}

}  // namespace

Tape* Tape::acquire() {
  thread_local Tape tape;
  if (tape.held_) return nullptr;
  tape.held_ = true;
  return &tape;
}

void Tape::release(Tape* tape) {
  if (tape == nullptr) return;
  constexpr std::size_t kKeptNodes = std::size_t{1} << 16;
  constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
  if (tape->capacity_ > kKeptNodes) {
    tape->nodes_.reset();
    tape->capacity_ = 0;
  }
  tape->size_ = 0;
  if (tape->decoded_.capacity() > kKeptBytes) tape->decoded_ = {};
  if (tape->order_.capacity() > kKeptNodes) tape->order_ = {};
  tape->text_ = {};
  tape->held_ = false;
}

bool Tape::read(std::string_view text, std::size_t& index, int depth_left) {
  // Sizes and places in the text are kept in 32 bits.
  if (text.size() > UINT32_MAX) return false;
  text_ = text;
  size_ = 0;
  decoded_.clear();
  const char* p = scan(text.data() + index, depth_left);
  if (p == nullptr) return false;
  index = static_cast<std::size_t>(p - text.data());
  return true;
}

Tape::Node* Tape::grow(std::size_t used) {
  const std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 256);
  auto nodes = std::make_unique<Node[]>(capacity);
  std::copy(nodes_.get(), nodes_.get() + used, nodes.get());
  nodes_ = std::move(nodes);
  capacity_ = capacity;
  return nodes_.get();
}

// At the first byte of a string's content. Most strings are plain ASCII,
// and their node points into the text. Gives the byte after the closing
// quote, or nullptr to give up. Forced inline, as are the blank skips: in a
// large translation unit the compiler would call them, at a cost near that
// of the work they do.
[[gnu::always_inline]] inline const char* Tape::string_at(const char* p, const char* base, const char* end, Node& n) {
  n.type = Type::string;
#if defined(__SSE2__)
  // The first 32 bytes are looked at here: most strings (keys and names
  // above all) end there, and then cost no call, nor a second look at the
  // bytes before the one that ends them.
  if (end - p >= 16) {
    const char* block = p;
    unsigned mask = detail::special_mask<true>(block);
    if (mask == 0 && end - block >= 32) {
      block += 16;
      mask = detail::special_mask<true>(block);
    }
    if (mask != 0) {
      const char* close = block + std::countr_zero(mask);
      if (*close != '"') return string_with_escapes_at(p, n);
      n.span.offset = static_cast<std::uint32_t>(p - base);
      n.span.size = static_cast<std::uint32_t>(close - p);
      return close + 1;
    }
  }
#endif
  const char* close = plain_ascii_end(p, end);
  if (close == end || *close != '"') return string_with_escapes_at(p, n);
  n.span.offset = static_cast<std::uint32_t>(p - base);
  n.span.size = static_cast<std::uint32_t>(close - p);
  return close + 1;
}

// One loop over the tokens, the open containers on a stack of its own and
// the cursors in locals: a call per value, or a vector's bookkeeping per
// node, would cost more than most values take to read. Deeper nesting than
// the stack holds gives up, as the text reader refuses it too.
const char* Tape::scan(const char* p, int depth_left) {
  const char* const base = text_.data();
  const char* const end = base + text_.size();
  Node* nodes = nodes_.get();
  std::size_t used = 0;
  struct Open {
    std::uint32_t node;
    std::uint32_t count;
    bool object;
  };
  std::array<Open, kMaxNesting> open;
  // Containers may nest while this stays above one, as the text reader counts.
  const std::size_t depth_limit = static_cast<std::size_t>(std::clamp(depth_left, 1, static_cast<int>(kMaxNesting)));
  std::size_t depth = 0;

  // The next node, blank: the storage is reused from read to read.
  const auto next_node = [&]() __attribute__((always_inline)) -> Node& {
    if (used == capacity_) nodes = grow(used);
    Node& n = nodes[used];
    n = Node{};
    n.end = static_cast<std::uint32_t>(++used);
    return n;
  };
  // At the opening quote of a string: its node, and the byte after it.
  const auto string_node = [&]() __attribute__((always_inline)) {
    Node& n = next_node();
    p = string_at(p + 1, base, end, n);
  };
  // After a comma or an opening brace: a member's key and the colon after it.
  const auto key = [&]() __attribute__((always_inline)) {
    skip_blanks(p, end);
    if (p == end || *p != '"') return false;
    string_node();
    if (p == nullptr) return false;
    skip_blanks(p, end);
    if (p == end || *p != ':') return false;
    ++p;
    return true;
  };

  // Each pass reads one value, then closes what the text closes after it
  // and takes the comma and key before the next value.
  while (true) {
    skip_blanks(p, end);
    if (p == end) return nullptr;
    switch (*p) {
      case '"':
        string_node();
        if (p == nullptr) return nullptr;
        break;
      case '{':
      case '[': {
        if (depth + 1 >= depth_limit) return nullptr;
        const bool object = *p == '{';
        const std::size_t node = used;
        next_node().type = object ? Type::object : Type::array;
        ++p;
        skip_blanks(p, end);
        if (p == end) return nullptr;
        if (*p == (object ? '}' : ']')) {
          ++p;
          break;
        }
        open[depth++] = Open{static_cast<std::uint32_t>(node), 0, object};
        if (object && !key()) return nullptr;
        continue;
      }
      case 'n':
        if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return nullptr;
        p += 4;
        next_node();
        break;
      case 't': {
        if (end - p < 4 || std::memcmp(p, "true", 4) != 0) return nullptr;
        p += 4;
        Node& n = next_node();
        n.type = Type::boolean;
        n.flag = true;
        break;
      }
      case 'f':
        if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return nullptr;
        p += 5;
        next_node().type = Type::boolean;
        break;
      default: {
        Node& n = next_node();
        // Short non-negative integers, most numbers of most documents, are
        // read here; the rest, and anything that only starts like one, by
        // number_at.
        if (const char* q = short_unsigned_at(p, end, n.u)) {
          n.type = Type::unsigned_integer;
          p = q;
          break;
        }
        p = number_at(p, n);
        if (p == nullptr) return nullptr;
        break;
      }
    }
    // A value was read: the containers it ends are closed, then the next
    // element or member begins.
    while (true) {
      if (depth == 0) {
        size_ = used;
        return p;
      }
      Open& o = open[depth - 1];
      ++o.count;
      skip_blanks(p, end);
      if (p == end) return nullptr;
      if (*p == ',') {
        ++p;
        if (o.object && !key()) return nullptr;
        break;
      }
      if (*p != (o.object ? '}' : ']')) return nullptr;
      ++p;
      Node& container = nodes[o.node];
      container.span.size = o.count;
      container.end = static_cast<std::uint32_t>(used);
      --depth;
    }
  }
}

// At the first byte of a string's content: any string. Gives the byte after
// the closing quote, or nullptr to give up.
const char* Tape::string_with_escapes_at(const char* p, Node& n) {
  const char* end = text_.data() + text_.size();
  n.type = Type::string;
  const char* start = p;
  bool escaped = false;
  std::size_t decoded_start = decoded_.size();
  while (true) {
    const char* segment = p;
    bool wide = false;
    while (true) {
      p = plain_ascii_end(p, end);
      if (p == end) return nullptr;
      if (static_cast<unsigned char>(*p) < 0x80) break;
      wide = true;
      while (p < end && static_cast<unsigned char>(*p) >= 0x80) ++p;
    }
    if (wide && !is_utf8(std::string_view(segment, static_cast<std::size_t>(p - segment)))) return nullptr;
    const char c = *p;
    if (c == '"') {
      if (escaped) decoded_.append(segment, p);
      ++p;
      break;
    }
    if (c != '\\') return nullptr;  // a control character
    if (!escaped) {
      escaped = true;
      decoded_.append(start, segment);
    }
    decoded_.append(segment, p);
    ++p;
    if (p == end) return nullptr;
    switch (*p++) {
      case '"': decoded_.push_back('"'); break;
      case '\\': decoded_.push_back('\\'); break;
      case '/': decoded_.push_back('/'); break;
      case 'b': decoded_.push_back('\b'); break;
      case 'f': decoded_.push_back('\f'); break;
      case 'n': decoded_.push_back('\n'); break;
      case 'r': decoded_.push_back('\r'); break;
      case 't': decoded_.push_back('\t'); break;
      case 'u': {
        std::uint32_t unit;
        if (!hex4(p, end, unit)) return nullptr;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return nullptr;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          std::uint32_t low;
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return nullptr;
          p += 2;
          if (!hex4(p, end, low) || low < 0xDC00 || low > 0xDFFF) return nullptr;
          unit = ((unit - 0xD800) << 10 | (low - 0xDC00)) + 0x10000;
        }
        append_utf8(decoded_, unit);
        break;
      }
      default: return nullptr;
    }
  }
  if (escaped) {
    n.flag = true;
    n.span.offset = static_cast<std::uint32_t>(decoded_start);
    n.span.size = static_cast<std::uint32_t>(decoded_.size() - decoded_start);
  } else {
    n.span.offset = static_cast<std::uint32_t>(start - text_.data());
    n.span.size = static_cast<std::uint32_t>(p - 1 - start);
  }
  return p;
}

// The number rules of the text reader: integers that fit 64 bits stay
// integers, "-0" and negative integers beyond 64 bits become doubles. Gives
// the byte after the number, or nullptr to give up.
const char* Tape::number_at(const char* p, Node& n) {
  const char* end = text_.data() + text_.size();
  const char* start = p;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) return nullptr;
  std::uint64_t significand = 0;
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return nullptr;
  } else if (*p >= '1' && *p <= '9') {
    const char* digits = p;
    while (p < end && is_digit(*p)) significand = significand * 10 + static_cast<std::uint64_t>(*p++ - '0');
    if (p - digits > 19) return nullptr;  // beyond 64 bits, or close: the careful path decides
  } else {
    return nullptr;
  }
  if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) {
    if (*p == '.') {
      ++p;
      if (p == end || !is_digit(*p)) return nullptr;
      while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p == end || !is_digit(*p)) return nullptr;
      while (p < end && is_digit(*p)) ++p;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(start, p, value);
    if (ec != std::errc() || ptr != p || !std::isfinite(value)) return nullptr;
    if (value == 0) {
      // A text with a nonzero digit that reads as zero underflowed: the
      // careful path decides its sign.
      for (const char* q = start; q < p && *q != 'e' && *q != 'E'; ++q) {
        if (*q >= '1' && *q <= '9') return nullptr;
      }
    }
    n.type = Type::floating;
    n.f = value;
    return p;
  }
  if (!negative) {
    n.type = Type::unsigned_integer;
    n.u = significand;
  } else if (significand == 0) {
    n.type = Type::floating;
    n.f = -0.0;
  } else if (significand > (std::uint64_t{1} << 63)) {
    n.type = Type::floating;
    n.f = -static_cast<double>(significand);
  } else {
    n.type = Type::signed_integer;
    n.i = static_cast<std::int64_t>(0 - significand);
  }
  return p;
}

Json Tape::to_json(std::size_t i) const {
  Json out;
  build(i, out);
  return out;
}

Json Tape::scalar(const Node& n) const {
  switch (n.type) {
    case Type::boolean: return Json(n.flag);
    case Type::unsigned_integer: return Json(n.u);
    case Type::signed_integer: return Json(n.i);
    case Type::floating: return Json(n.f);
    case Type::string: return Json(string(n));
    default: return Json(nullptr);
  }
}

// Objects take their members sorted and unique (a key given twice keeps its
// last value), so they are appended in order without a search per member.
void Tape::build(std::size_t i, Json& out) const {
  const Node& n = nodes_[i];
  switch (n.type) {
    case Type::null: out = nullptr; return;
    case Type::boolean: out = n.flag; return;
    case Type::unsigned_integer: out = n.u; return;
    case Type::signed_integer: out = n.i; return;
    case Type::floating: out = n.f; return;
    case Type::string: out = string(n); return;
    case Type::array: {
      out = Json::array();
      auto& elements = out.get_ref<Json::array_t&>();
      elements.resize(n.span.size);
      std::size_t e = 0;
      for (std::size_t c = i + 1; c < n.end; c = nodes_[c].end) build(c, elements[e++]);
      return;
    }
    case Type::object: {
      out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      const std::size_t base = order_.size();
      bool ascending = true;
      for (std::size_t k = i + 1; k < n.end; k = nodes_[k + 1].end) {
        const std::string_view key = string(nodes_[k]);
        if (order_.size() > base && !bytes_before(order_.back().key, key)) ascending = false;
        order_.push_back(Member{key, k + 1});
      }
      if (!ascending) sort_members(base);
      members.resize(order_.size() - base);
      auto slot = members.begin();
      for (std::size_t m = base; slot != members.end(); ++m, ++slot) {
        const Member member = order_[m];
        slot->first.assign(member.key);
        build(member.value, slot->second);
      }
      order_.resize(base);
      return;
    }
  }
}

// Sorts order_[base, end) by key, then keeps the last of each run of equal
// keys (the one given last in the text, as members were pushed in text
// order and the sort keeps it).
void Tape::sort_members(std::size_t base) const {
  const auto first = order_.begin() + static_cast<std::ptrdiff_t>(base);
  stable_sort_members(first, order_.end(), [](const Member& a, const Member& b) { return bytes_before(a.key, b.key); });
  auto kept = first;
  for (auto it = first; it != order_.end(); ++it) {
    if (it + 1 != order_.end() && (it + 1)->key == it->key) continue;
    *kept++ = *it;
  }
  order_.erase(kept, order_.end());
}

}  // namespace halyn_core::json::internal
