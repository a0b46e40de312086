// The RFC 8785 form, from a value and straight from text.
#include "halyn/core/json_canonical.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "halyn/core/json/internal/tape.hpp"
#include "json_text.hpp"
#include "json_tree_writer.hpp"

namespace halyn_core::json {

namespace {

unsigned utf16_rank(unsigned char c) { return c == 0xEE || c == 0xEF ? c + 0x10u : c; }

// Whether `key` holds a byte of 0xEE or above, eight ASCII bytes at a time.
bool has_high_bmp(std::string_view key) {
  const char* p = key.data();
  const char* end = p + key.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  return std::any_of(p, end, [](char c) { return static_cast<unsigned char>(c) >= 0xEE; });
}

struct CanonicalForm {
  static void number(std::string& out, double value) { append_ecmascript_number(out, value); }
  static bool before(std::string_view a, std::string_view b) { return utf16_before(a, b); }
  // Byte order (the map's) and UTF-16 order differ only for such keys.
  static bool reorders(const Json::object_t& members) {
    return std::any_of(members.begin(), members.end(), [](const auto& m) { return has_high_bmp(m.first); });
  }
};

// Writes the canonical form of a tape. Members of the objects being written
// are sorted in one stack shared by all levels.
class TapeWriter {
 public:
  TapeWriter(const internal::Tape& tape, std::string& out, Writer& numbers)
      : tape_(tape), out_(out), numbers_(numbers) {}

  void write(std::size_t i) {
    using Type = internal::Tape::Type;
    const auto& n = tape_.node(i);
    switch (n.type) {
      case Type::null: out_ += "null"; return;
      case Type::boolean: out_ += n.flag ? "true" : "false"; return;
      case Type::unsigned_integer:
        numbers_.unsigned_integer(n.u);
        internal::append_integer(out_, n.u);
        return;
      case Type::signed_integer:
        numbers_.signed_integer(n.i);
        internal::append_integer(out_, n.i);
        return;
      case Type::floating:
        numbers_.floating(n.f);
        out_.number.clear();
        CanonicalForm::number(out_.number, n.f);
        out_ += out_.number;
        return;
      case Type::string: quoted(n); return;
      case Type::array: {
        out_.push_back('[');
        for (std::size_t c = i + 1; c < n.end; c = tape_.node(c).end) {
          if (c != i + 1) out_.push_back(',');
          write(c);
        }
        out_.push_back(']');
        return;
      }
      case Type::object: write_object(i, n); return;
    }
  }

 private:
  struct Member {
    std::string_view key;
    std::size_t value;  // node index
  };

  // A string the tape points to in the text holds no byte that needs an
  // escape (the reader gives up on those), so it is written as it stands.
  void quoted(const internal::Tape::Node& n) {
    const std::string_view text = tape_.string(n);
    if (n.flag) {
      put_quoted(out_, text);
      return;
    }
    out_.push_back('"');
    out_ += text;
    out_.push_back('"');
  }

  void write_object(std::size_t i, const internal::Tape::Node& n) {
    const std::size_t base = stack_.size();
    bool ascending = true;
    bool high = false;
    for (std::size_t k = i + 1; k < n.end; k = tape_.node(k + 1).end) {
      const std::string_view key = tape_.string(tape_.node(k));
      high = high || has_high_bmp(key);
      if (stack_.size() > base && !utf16_before(stack_.back().key, key)) ascending = false;
      stack_.push_back(Member{key, k + 1});
    }
    // Members were pushed in text order, which a stable sort keeps among
    // equal keys: the last of each run is the one given last.
    if (!ascending) {
      const auto first = stack_.begin() + static_cast<std::ptrdiff_t>(base);
      if (high) {
        internal::stable_sort_members(first, stack_.end(),
                                      [](const Member& a, const Member& b) { return utf16_before(a.key, b.key); });
      } else {
        internal::stable_sort_members(first, stack_.end(), [](const Member& a, const Member& b) {
          return internal::bytes_before(a.key, b.key);
        });
      }
    }
    out_.push_back('{');
    const std::size_t top = stack_.size();
    bool written = false;
    for (std::size_t m = base; m < top; ++m) {
      // A key given twice keeps its last value.
      if (m + 1 < top && stack_[m + 1].key == stack_[m].key) continue;
      if (written) out_.push_back(',');
      written = true;
      const Member member = stack_[m];
      quoted(tape_.node(member.value - 1));
      out_.push_back(':');
      write(member.value);
    }
    out_.push_back('}');
    stack_.resize(base);
  }

  const internal::Tape& tape_;
  Sink out_;
  Writer& numbers_;
  std::vector<Member> stack_;
};

}  // namespace

void append_ecmascript_number(std::string& out, double value) {
  if (value == 0) {
    out.push_back('0');
    return;
  }
  append_decimal(out, shortest_decimal(value), DecimalLayout{21, -6, "", true});
}

void write_canonical(std::string& out, const Json& value) {
  Sink sink(out);
  internal::write_tree<CanonicalForm>(sink, value);
}

Result<void, JsonError> write_canonical_text(std::string& out, std::string_view text, Writer& numbers) {
  {
    internal::TapeLease tape;
    std::size_t index = 0;
    bool read = tape->read(text, index, TextReader::kMaxDepth);
    while (read && index < text.size() && internal::is_blank(text[index])) ++index;
    if (read && index == text.size()) {
      TapeWriter(*tape, out, numbers).write(0);
      return {};
    }
  }
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  numbers.value(*value);
  write_canonical(out, *value);
  return {};
}

// It is byte order except that characters from U+E000 to U+FFFF (lead bytes
// 0xEE, 0xEF) come after those beyond U+FFFF (lead bytes 0xF0 up), whose
// UTF-16 surrogates sort lower. At the first differing byte both texts are
// at the same place of a character, so ranking 0xEE and 0xEF above every
// other byte is enough.
bool utf16_before(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      return utf16_rank(static_cast<unsigned char>(a[i])) < utf16_rank(static_cast<unsigned char>(b[i]));
    }
  }
  return a.size() < b.size();
}

}  // namespace halyn_core::json
