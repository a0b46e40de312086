// The tape reader: the common shapes at the speed of the bytes; anything it
// does not recognise as valid gives up (see json_tape.hpp).
#include "halyn/core/json/internal/tape.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "halyn/core/text.hpp"
#include "json_text.hpp"

namespace halyn_core::json::internal {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Past the blanks at `p`. Tokens mostly follow each other directly or after
// one space, so the first byte is looked at once before any loop.
inline void skip_blanks(const char*& p, const char* end) {
  if (p < end && static_cast<unsigned char>(*p) > ' ') return;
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
  if (tape->nodes_.capacity() > kKeptNodes) tape->nodes_ = {};
  if (tape->decoded_.capacity() > kKeptBytes) tape->decoded_ = {};
  if (tape->order_.capacity() > kKeptNodes) tape->order_ = {};
  tape->text_ = {};
  tape->held_ = false;
}

bool Tape::read(std::string_view text, std::size_t& index, int depth_left) {
  // Sizes and places are kept in 32 bits.
  if (text.size() - index > UINT32_MAX) return false;
  text_ = text;
  nodes_.clear();
  decoded_.clear();
  const char* p = text.data() + index;
  if (!value(p, depth_left)) return false;
  index = static_cast<std::size_t>(p - text.data());
  return true;
}

bool Tape::value(const char*& p, int depth_left) {
  const char* end = text_.data() + text_.size();
  skip_blanks(p, end);
  if (p == end) return false;
  const std::size_t at = nodes_.size();
  nodes_.emplace_back();
  switch (*p) {
    case 'n':
      if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return false;
      p += 4;
      break;
    case 't':
      if (end - p < 4 || std::memcmp(p, "true", 4) != 0) return false;
      p += 4;
      nodes_[at].type = Type::boolean;
      nodes_[at].flag = true;
      break;
    case 'f':
      if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return false;
      p += 5;
      nodes_[at].type = Type::boolean;
      break;
    case '"':
      ++p;
      // Filled in place: a node built aside and copied in whole would be
      // read back before its field-by-field stores have landed.
      if (!string_at(p, nodes_[at])) return false;
      break;
    case '[':
    case '{': {
      if (depth_left <= 1) return false;
      const bool object = *p == '{';
      const char close = object ? '}' : ']';
      // At the opening quote of a key or of a string member or element: its
      // node, without the call to value() that most members would cost.
      const auto string_node = [&] {
        ++p;
        nodes_.emplace_back();
        if (!string_at(p, nodes_.back())) return false;
        nodes_.back().end = static_cast<std::uint32_t>(nodes_.size());
        return true;
      };
      ++p;
      std::uint32_t count = 0;
      skip_blanks(p, end);
      if (p < end && *p == close) {
        ++p;
      } else {
        while (true) {
          if (object) {
            skip_blanks(p, end);
            if (p == end || *p != '"' || !string_node()) return false;
            skip_blanks(p, end);
            if (p == end || *p != ':') return false;
            ++p;
          }
          skip_blanks(p, end);
          if (p < end && *p == '"' ? !string_node() : !value(p, depth_left - 1)) return false;
          ++count;
          skip_blanks(p, end);
          if (p == end) return false;
          if (*p == ',') {
            ++p;
            continue;
          }
          if (*p != close) return false;
          ++p;
          break;
        }
      }
      nodes_[at].type = object ? Type::object : Type::array;
      nodes_[at].size = count;
      break;
    }
    default:
      if (!number_at(p, nodes_[at])) return false;
      break;
  }
  nodes_[at].end = static_cast<std::uint32_t>(nodes_.size());
  return true;
}

// After the opening quote. Most strings are plain ASCII, and their node
// points into the text.
inline bool Tape::string_at(const char*& p, Node& n) {
  const char* end = text_.data() + text_.size();
#if defined(__SSE2__)
  // The first 16 bytes are looked at here: most strings end there, and then
  // cost no call, nor a second look at the byte that ends them.
  if (end - p >= 16) {
    const unsigned mask = detail::special_mask<true>(p);
    const unsigned first = mask & (0u - mask);
    if ((first & detail::byte_mask(p, '"')) != 0) {
      n.type = Type::string;
      n.offset = static_cast<std::size_t>(p - text_.data());
      n.size = static_cast<std::uint32_t>(std::countr_zero(mask));
      p += n.size + 1;
      return true;
    }
    if (first != 0) return string_with_escapes_at(p, n);
  }
  const char* close = plain_ascii_end(p, end);
#else
  const char* close = plain_ascii_end(p, end);
#endif
  if (close == end || *close != '"') return string_with_escapes_at(p, n);
  n.type = Type::string;
  n.offset = static_cast<std::size_t>(p - text_.data());
  n.size = static_cast<std::uint32_t>(close - p);
  p = close + 1;
  return true;
}

// After the opening quote: any string.
bool Tape::string_with_escapes_at(const char*& p, Node& n) {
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
      if (p == end) return false;
      if (static_cast<unsigned char>(*p) < 0x80) break;
      wide = true;
      while (p < end && static_cast<unsigned char>(*p) >= 0x80) ++p;
    }
    if (wide && !is_utf8(std::string_view(segment, static_cast<std::size_t>(p - segment)))) return false;
    const char c = *p;
    if (c == '"') {
      if (escaped) decoded_.append(segment, p);
      ++p;
      break;
    }
    if (c != '\\') return false;  // a control character
    if (!escaped) {
      escaped = true;
      decoded_.append(start, segment);
    }
    decoded_.append(segment, p);
    ++p;
    if (p == end) return false;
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
        if (!hex4(p, end, unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          std::uint32_t low;
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
          p += 2;
          if (!hex4(p, end, low) || low < 0xDC00 || low > 0xDFFF) return false;
          unit = ((unit - 0xD800) << 10 | (low - 0xDC00)) + 0x10000;
        }
        append_utf8(decoded_, unit);
        break;
      }
      default: return false;
    }
  }
  if (escaped) {
    n.flag = true;
    n.offset = decoded_start;
    n.size = static_cast<std::uint32_t>(decoded_.size() - decoded_start);
  } else {
    n.offset = static_cast<std::size_t>(start - text_.data());
    n.size = static_cast<std::uint32_t>(p - 1 - start);
  }
  return true;
}

// The number rules of the text reader: integers that fit 64 bits stay
// integers, "-0" and negative integers beyond 64 bits become doubles.
bool Tape::number_at(const char*& p, Node& n) {
  const char* end = text_.data() + text_.size();
  const char* start = p;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) return false;
  std::uint64_t significand = 0;
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return false;
  } else if (*p >= '1' && *p <= '9') {
    const char* digits = p;
    while (p < end && is_digit(*p)) significand = significand * 10 + static_cast<std::uint64_t>(*p++ - '0');
    if (p - digits > 19) return false;  // beyond 64 bits, or close: the careful path decides
  } else {
    return false;
  }
  if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) {
    if (*p == '.') {
      ++p;
      if (p == end || !is_digit(*p)) return false;
      while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p == end || !is_digit(*p)) return false;
      while (p < end && is_digit(*p)) ++p;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(start, p, value);
    if (ec != std::errc() || ptr != p || !std::isfinite(value)) return false;
    if (value == 0) {
      // A text with a nonzero digit that reads as zero underflowed: the
      // careful path decides its sign.
      for (const char* q = start; q < p && *q != 'e' && *q != 'E'; ++q) {
        if (*q >= '1' && *q <= '9') return false;
      }
    }
    n.type = Type::floating;
    n.f = value;
    return true;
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
  return true;
}

Json Tape::to_json(std::size_t i) const {
  Json out;
  build(i, out);
  return out;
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
      elements.resize(n.size);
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
