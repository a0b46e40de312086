#include "reply_id.hpp"

#include "halyn/core/text.hpp"

namespace halyn_daemon_client::detail {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  bool take(char c) {
    skip_space();
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  // The raw text between the quotes of a string starting here.
  std::optional<std::string_view> string() {
    if (peek() != '"') return std::nullopt;
    const std::size_t start = ++pos_;
    while (!at_end()) {
      const char c = text_[pos_++];
      if (c == '\\') {
        ++pos_;
      } else if (c == '"') {
        return text_.substr(start, pos_ - 1 - start);
      }
    }
    return std::nullopt;
  }

  // The raw text of one value starting here, nested values included.
  std::optional<std::string_view> value() {
    skip_space();
    const std::size_t start = pos_;
    if (peek() == '"') {
      if (!string()) return std::nullopt;
      return text_.substr(start, pos_ - start);
    }
    int depth = 0;
    while (!at_end()) {
      const char c = peek();
      if (c == '"') {
        if (!string()) return std::nullopt;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      }
      if (c == ',' && depth == 0) break;
      ++pos_;
    }
    if (depth != 0) return std::nullopt;
    std::string_view raw = text_.substr(start, pos_ - start);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
      raw.remove_suffix(1);
    }
    return raw;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::uint64_t> reply_id_of_unreadable(std::string_view text) {
  Scanner scan(text);
  if (!scan.take('{')) return std::nullopt;
  std::optional<std::uint64_t> id;
  if (scan.take('}')) return std::nullopt;
  for (;;) {
    scan.skip_space();
    auto key = scan.string();
    if (!key || !scan.take(':')) return std::nullopt;
    auto raw = scan.value();
    if (!raw) return std::nullopt;
    if (*key == "method") return std::nullopt;
    if (*key == "id") id = halyn_core::parse_integer<std::uint64_t>(*raw);
    if (scan.take(',')) continue;
    if (scan.take('}')) break;
    return std::nullopt;
  }
  return id;
}

}  // namespace halyn_daemon_client::detail
