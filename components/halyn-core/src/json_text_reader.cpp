// The JSON text reader.
//
// What must stay true: the fault texts and their places. A fault found while
// scanning gets the place of the bytes consumed so far ("error") or of the
// byte looked at ("peek_error"); line counts from 1, column counts bytes from
// 1 at the first byte of the line, 0 before it. Faults of fit carry no place
// until a scalar read or a container's end gives them the current one.
#include <charconv>
#include <cmath>
#include <cstring>

#include "halyn/core/json/internal/tape.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "json_text.hpp"

namespace halyn_core::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A number's text whose double is out of range: overflow (true) or underflow.
bool overflows(std::string_view lexeme) {
  std::size_t i = lexeme.front() == '-' ? 1 : 0;
  long magnitude = 0;
  bool seen_nonzero = false;
  long integer_digits = 0;
  for (; i < lexeme.size() && is_digit(lexeme[i]); ++i) {
    if (lexeme[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++integer_digits;
  }
  if (seen_nonzero) {
    magnitude = integer_digits - 1;
  } else if (i < lexeme.size() && lexeme[i] == '.') {
    long zeros = 0;
    for (++i; i < lexeme.size() && lexeme[i] == '0'; ++i) ++zeros;
    magnitude = -(zeros + 1);
  }
  auto e = lexeme.find_first_of("eE");
  if (e != std::string_view::npos) {
    bool negative = e + 1 < lexeme.size() && lexeme[e + 1] == '-';
    long exponent = 0;
    for (std::size_t j = e + 1; j < lexeme.size(); ++j) {
      if (is_digit(lexeme[j]) && exponent < 100000) exponent = exponent * 10 + (lexeme[j] - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude >= 0;
}

}  // namespace

Fault TextReader::fault_at(std::size_t index, JsonErrc kind, std::string_view text) const {
  Fault f{kind, std::string(text)};
  auto [line, column] = text_position(text_, index);
  f.line = line;
  f.column = column;
  return f;
}

Fault TextReader::error(JsonErrc kind, std::string_view text) const { return fault_at(index_, kind, text); }

Fault TextReader::peek_error(JsonErrc kind, std::string_view text) const {
  return fault_at(std::min(text_.size(), index_ + 1), kind, text);
}

void TextReader::place(Fault& fault) const {
  if (fault.line != 0) return;
  auto [line, column] = text_position(text_, index_);
  fault.line = line;
  fault.column = column;
}

int TextReader::peek_byte() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

Status TextReader::finish() {
  if (peek_byte() >= 0) return std::unexpected(peek_error(JsonErrc::syntax, kTrailingCharacters));
  return {};
}

Status TextReader::enter() {
  if (depth_left_ <= 1) return std::unexpected(peek_error(JsonErrc::syntax, "recursion limit exceeded"));
  --depth_left_;
  return {};
}

Status TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return std::unexpected(error(JsonErrc::eof, kEofValue));
    if (text_[index_++] != expected) return std::unexpected(error(JsonErrc::syntax, "expected ident"));
  }
  return {};
}

// After the sign. Integers that do not fit 64 bits become doubles; "-0"
// becomes the double -0.0, since no integer kind holds it.
Read<Number> TextReader::parse_number(bool positive) {
  const std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= text_.size()) return std::unexpected(error(JsonErrc::eof, kEofValue));
  const char first = text_[index_++];
  std::uint64_t significand = 0;
  bool too_long = false;
  if (first == '0') {
    if (index_ < text_.size() && is_digit(text_[index_]))
      return std::unexpected(peek_error(JsonErrc::syntax, kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (index_ < text_.size() && is_digit(text_[index_])) {
      auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      if (!too_long && significand > (UINT64_MAX - digit) / 10) too_long = true;
      if (!too_long) significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    return std::unexpected(error(JsonErrc::syntax, kInvalidNumber));
  }
  const bool fraction_or_exponent =
      index_ < text_.size() && (text_[index_] == '.' || text_[index_] == 'e' || text_[index_] == 'E');
  if (too_long || fraction_or_exponent) {
    HALYN_ASSIGN_OR_RETURN(double f, parse_float(start, positive));
    return Number::of_float(f);
  }
  if (positive) return Number::of_unsigned(significand);
  if (significand == 0) return Number::of_float(-0.0);
  if (significand > (std::uint64_t{1} << 63)) return Number::of_float(-static_cast<double>(significand));
  return Number::of_signed(static_cast<std::int64_t>(0 - significand));
}

// Continues a number at its fraction or exponent and converts the whole text.
Read<double> TextReader::parse_float(std::size_t start, bool positive) {
  if (index_ < text_.size() && text_[index_] == '.') {
    ++index_;
    std::size_t digits = 0;
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_, ++digits;
    if (digits == 0) {
      if (index_ >= text_.size()) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
      return std::unexpected(peek_error(JsonErrc::syntax, kInvalidNumber));
    }
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= text_.size()) return std::unexpected(error(JsonErrc::eof, kEofValue));
    if (!is_digit(text_[index_++])) return std::unexpected(error(JsonErrc::syntax, kInvalidNumber));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  std::string_view lexeme = text_.substr(start, index_ - start);
  double value = 0;
  auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && std::isinf(value))) {
    if (overflows(lexeme)) return std::unexpected(error(JsonErrc::syntax, "number out of range"));
    value = positive ? 0.0 : -0.0;
  } else if (ec != std::errc() || ptr != lexeme.data() + lexeme.size()) {
    return std::unexpected(error(JsonErrc::syntax, kInvalidNumber));
  }
  return value;
}

Status TextReader::ignore_number() {
  if (index_ >= text_.size()) return std::unexpected(error(JsonErrc::syntax, kInvalidNumber));
  const char first = text_[index_++];
  if (first == '0') {
    if (index_ < text_.size() && is_digit(text_[index_]))
      return std::unexpected(peek_error(JsonErrc::syntax, kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  } else {
    return std::unexpected(error(JsonErrc::syntax, kInvalidNumber));
  }
  if (index_ < text_.size() && text_[index_] == '.') {
    ++index_;
    bool digit = false;
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_, digit = true;
    if (!digit) return std::unexpected(peek_error(JsonErrc::syntax, kInvalidNumber));
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= text_.size() || !is_digit(text_[index_++]))
      return std::unexpected(error(JsonErrc::syntax, kInvalidNumber));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  return {};
}

Read<std::uint16_t> TextReader::hex4() {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return std::unexpected(error(JsonErrc::eof, kEofString));
  }
  int value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(text_[index_ + i]);
    if (h < 0) valid = false;
    value = value * 16 + (h < 0 ? 0 : h);
  }
  index_ += 4;
  if (!valid) return std::unexpected(error(JsonErrc::syntax, kInvalidEscape));
  return static_cast<std::uint16_t>(value);
}

// After the backslash. `keep` appends the character to scratch_ and requires
// surrogates to pair up; skipped strings only check the escape's form.
Status TextReader::parse_escape(bool keep) {
  if (index_ >= text_.size()) return std::unexpected(error(JsonErrc::eof, kEofString));
  const char c = text_[index_++];
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return std::unexpected(error(JsonErrc::syntax, kInvalidEscape));
  }
  if (plain != 0) {
    if (keep) scratch_.push_back(plain);
    return {};
  }
  HALYN_ASSIGN_OR_RETURN(const std::uint16_t n, hex4());
  if (!keep) return {};
  if (n >= 0xDC00 && n <= 0xDFFF) return std::unexpected(error(JsonErrc::syntax, kLoneSurrogate));
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(scratch_, n);
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return std::unexpected(error(JsonErrc::eof, kEofString));
    if (text_[index_++] != expected) return std::unexpected(error(JsonErrc::syntax, kEndOfHexEscape));
  }
  HALYN_ASSIGN_OR_RETURN(const std::uint16_t low, hex4());
  if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(error(JsonErrc::syntax, kLoneSurrogate));
  append_utf8(scratch_, ((static_cast<std::uint32_t>(n) - 0xD800) << 10 | (low - 0xDC00u)) + 0x10000);
  return {};
}

// After the opening quote.
Read<std::string_view> TextReader::parse_string(bool keep) {
  scratch_.clear();
  bool copied = false;
  std::size_t start = index_;
  const char* data = text_.data();
  const std::size_t size = text_.size();
  bool wide = false;  // non-ASCII bytes seen, to be checked as UTF-8
  while (true) {
    while (true) {
      index_ = static_cast<std::size_t>(internal::plain_ascii_end(data + index_, data + size) - data);
      if (index_ == size || static_cast<unsigned char>(data[index_]) < 0x80) break;
      wide = true;
      while (index_ < size && static_cast<unsigned char>(data[index_]) >= 0x80) ++index_;
    }
    if (index_ == size) return std::unexpected(error(JsonErrc::eof, kEofString));
    const char c = data[index_];
    if (c == '"') {
      std::string_view result;
      if (copied) {
        if (keep) scratch_.append(data + start, index_ - start);
        result = scratch_;
      } else {
        result = text_.substr(start, index_ - start);
      }
      ++index_;
      if (keep && wide && !is_utf8(result)) return std::unexpected(error(JsonErrc::syntax, "invalid unicode code point"));
      return result;
    }
    if (c == '\\') {
      if (keep) scratch_.append(data + start, index_ - start);
      copied = true;
      ++index_;
      HALYN_TRY(parse_escape(keep));
      start = index_;
      continue;
    }
    ++index_;
    return std::unexpected(
        error(JsonErrc::syntax, "control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

Read<Kind> TextReader::peek() {
  int c = peek_byte();
  switch (c) {
    case -1: return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
    case 'n': return Kind::null;
    case 't':
    case 'f': return Kind::boolean;
    case '"': return Kind::string;
    case '[': return Kind::array;
    case '{': return Kind::object;
    default:
      if (c == '-' || is_digit(c)) return Kind::number;
      return std::unexpected(peek_error(JsonErrc::syntax, kExpectedValue));
  }
}

Fault TextReader::invalid_type(std::string_view expected) {
  int c = peek_byte();
  Fault f;
  switch (c) {
    case 'n':
    case 't':
    case 'f': {
      ++index_;
      auto s = parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
      if (!s) return std::move(s.error());
      f = json::invalid_type(c == 'n' ? std::string("null") : describe_bool(c == 't'), expected);
      break;
    }
    case '"': {
      ++index_;
      auto s = parse_string(true);
      if (!s) return std::move(s.error());
      f = json::invalid_type(describe_found(*s), expected);
      break;
    }
    case '[': f = json::invalid_type("sequence", expected); break;
    case '{': f = json::invalid_type("map", expected); break;
    default: {
      if (c != '-' && !is_digit(c)) return peek_error(JsonErrc::syntax, kExpectedValue);
      if (c == '-') ++index_;
      auto n = parse_number(c != '-');
      if (!n) return std::move(n.error());
      f = json::invalid_type(describe(*n), expected);
      break;
    }
  }
  place(f);
  return f;
}

Status TextReader::read_null(std::string_view expected) {
  int c = peek_byte();
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
  if (c != 'n') return std::unexpected(invalid_type(expected));
  ++index_;
  return parse_ident("ull");
}

Read<bool> TextReader::read_bool(std::string_view expected) {
  int c = peek_byte();
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
  if (c != 't' && c != 'f') return std::unexpected(invalid_type(expected));
  ++index_;
  HALYN_TRY(parse_ident(c == 't' ? "rue" : "alse"));
  return c == 't';
}

Read<Number> TextReader::read_number(std::string_view expected) {
  int c = peek_byte();
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
  if (c == '-') {
    ++index_;
    return parse_number(false);
  }
  if (is_digit(c)) return parse_number(true);
  return std::unexpected(invalid_type(expected));
}

Read<std::string_view> TextReader::read_string(std::string_view expected) {
  int c = peek_byte();
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
  if (c != '"') return std::unexpected(invalid_type(expected));
  ++index_;
  return parse_string(true);
}

Status TextReader::begin_array(std::string_view expected) {
  int c = peek_byte();
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
  if (c != '[') return std::unexpected(invalid_type(expected));
  if (auto s = enter(); !s) return s;
  ++index_;
  first_.push_back(true);
  return {};
}

Read<bool> TextReader::next_element() {
  int c = peek_byte();
  if (c == ']') return false;
  if (c == ',' && !first_.back()) {
    ++index_;
    c = peek_byte();
  } else if (c >= 0) {
    if (!first_.back()) return std::unexpected(peek_error(JsonErrc::syntax, "expected `,` or `]`"));
    first_.back() = false;
  } else {
    return std::unexpected(peek_error(JsonErrc::eof, kEofList));
  }
  if (c == ']') return std::unexpected(peek_error(JsonErrc::syntax, kTrailingComma));
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
  return true;
}

Status TextReader::end_array(bool after_fault) {
  if (!first_.empty()) first_.pop_back();
  ++depth_left_;
  int c = peek_byte();
  if (c == ']') {
    ++index_;
    return {};
  }
  if (c == ',') {
    ++index_;
    c = peek_byte();
    if (after_fault) return {};
    return std::unexpected(peek_error(JsonErrc::syntax, c == ']' ? kTrailingComma : kTrailingCharacters));
  }
  if (after_fault) return {};
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofList));
  return std::unexpected(peek_error(JsonErrc::syntax, kTrailingCharacters));
}

Status TextReader::begin_object(std::string_view expected) {
  int c = peek_byte();
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
  if (c != '{') return std::unexpected(invalid_type(expected));
  if (auto s = enter(); !s) return s;
  ++index_;
  first_.push_back(true);
  return {};
}

Read<std::optional<std::string_view>> TextReader::next_key() {
  int c = peek_byte();
  if (c == '}') return std::optional<std::string_view>{};
  if (c == ',' && !first_.back()) {
    ++index_;
    c = peek_byte();
  } else if (c >= 0) {
    if (!first_.back()) return std::unexpected(peek_error(JsonErrc::syntax, "expected `,` or `}`"));
    first_.back() = false;
  } else {
    return std::unexpected(peek_error(JsonErrc::eof, kEofObject));
  }
  if (c == '"') {
    ++index_;
    HALYN_ASSIGN_OR_RETURN(std::string_view key, parse_string(true));
    return std::optional<std::string_view>(key);
  }
  if (c == '}') return std::unexpected(peek_error(JsonErrc::syntax, kTrailingComma));
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
  return std::unexpected(peek_error(JsonErrc::syntax, "key must be a string"));
}

Status TextReader::begin_member() {
  int c = peek_byte();
  if (c == ':') {
    ++index_;
    return {};
  }
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofObject));
  return std::unexpected(peek_error(JsonErrc::syntax, "expected `:`"));
}

Status TextReader::end_object(bool after_fault) {
  if (!first_.empty()) first_.pop_back();
  ++depth_left_;
  int c = peek_byte();
  if (c == '}') {
    ++index_;
    return {};
  }
  if (after_fault) return {};
  if (c == ',') return std::unexpected(peek_error(JsonErrc::syntax, kTrailingComma));
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofObject));
  return std::unexpected(peek_error(JsonErrc::syntax, kTrailingCharacters));
}

Read<std::size_t> TextReader::variant_name(const VariantNames& names) {
  HALYN_ASSIGN_OR_RETURN(std::string_view name, parse_string(true));
  if (auto index = names.find(name)) return *index;
  return fail(variant_fault(name, names.names));
}

Read<std::size_t> TextReader::read_variant(const VariantNames& names) {
  int c = peek_byte();
  if (c < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
  if (c == '"') {
    ++index_;
    return variant_name(names);
  }
  if (c != '{') return std::unexpected(peek_error(JsonErrc::syntax, kExpectedValue));
  HALYN_TRY(enter());
  ++index_;
  auto body = [&]() -> Read<std::size_t> {
    int k = peek_byte();
    if (k < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
    if (k != '"') return std::unexpected(invalid_type("variant identifier"));
    ++index_;
    auto index = variant_name(names);
    if (!index) return index;
    HALYN_TRY(begin_member());
    HALYN_TRY(read_null("unit"));
    return index;
  };
  auto index = body();
  ++depth_left_;
  if (!index) return index;
  int e = peek_byte();
  if (e == '}') {
    ++index_;
    return index;
  }
  if (e < 0) return std::unexpected(error(JsonErrc::eof, kEofObject));
  return std::unexpected(error(JsonErrc::syntax, kExpectedValue));
}

Read<Json> TextReader::parse_any() {
  int c = peek_byte();
  switch (c) {
    case -1: return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
    case 'n':
      ++index_;
      HALYN_TRY(parse_ident("ull"));
      return Json(nullptr);
    case 't':
    case 'f': {
      HALYN_ASSIGN_OR_RETURN(bool b, read_bool(""));
      return Json(b);
    }
    case '"': {
      ++index_;
      HALYN_ASSIGN_OR_RETURN(std::string_view s, parse_string(true));
      return Json(std::string(s));
    }
    case '[': {
      HALYN_TRY(begin_array(""));
      Json array = Json::array();
      while (true) {
        auto more = next_element();
        if (!more || !*more) {
          if (!more) {
            (void)end_array(true);
            return std::unexpected(std::move(more.error()));
          }
          break;
        }
        auto element = parse_any();
        if (!element) {
          (void)end_array(true);
          return element;
        }
        array.push_back(std::move(*element));
      }
      HALYN_TRY(end_array(false));
      return array;
    }
    case '{': {
      HALYN_TRY(begin_object(""));
      Json object = Json::object();
      auto& members = object.get_ref<Json::object_t&>();
      while (true) {
        auto key = next_key();
        if (!key) {
          (void)end_object(true);
          return std::unexpected(std::move(key.error()));
        }
        if (!*key) break;
        std::string name(**key);
        if (auto s = begin_member(); !s) {
          (void)end_object(true);
          return std::unexpected(std::move(s.error()));
        }
        auto value = parse_any();
        if (!value) {
          (void)end_object(true);
          return value;
        }
        members.insert_or_assign(std::move(name), std::move(*value));
      }
      HALYN_TRY(end_object(false));
      return object;
    }
    default: {
      if (c != '-' && !is_digit(c)) return std::unexpected(peek_error(JsonErrc::syntax, kExpectedValue));
      HALYN_ASSIGN_OR_RETURN(const Number n, read_number(""));
      switch (n.type) {
        case Number::Type::unsigned_integer: return Json(n.u);
        case Number::Type::signed_integer: return Json(n.i);
        case Number::Type::floating: return Json(n.f);
      }
      return Json();
    }
  }
}

// Scalars are read as they are; well-formed containers take the tape, and
// anything else is read again by parse_any, which finds the fault and its
// place.
Read<Json> TextReader::read_any() {
  const int c = peek_byte();
  if (c != '[' && c != '{') return parse_any();
  std::size_t end = index_;
  std::optional<Json> value;
  {
    internal::TapeLease tape;
    if (tape->read(text_, end, depth_left_)) value = tape->to_json();
  }
  if (!value) return parse_any();
  index_ = end;
  return std::move(*value);
}

// Walks the next value without building it, with a stack of its own rather
// than recursion, so that ignored content has no depth limit.
Status TextReader::skip() {
  std::string open;  // '[' or '{' of the containers entered, innermost last
  char enclosing = 0;
  while (true) {
    int c = peek_byte();
    char frame = 0;
    switch (c) {
      case -1: return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
      case 'n':
      case 't':
      case 'f':
        ++index_;
        if (auto s = parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !s) return s;
        break;
      case '"': {
        ++index_;
        HALYN_TRY(parse_string(false));
        break;
      }
      case '[':
      case '{':
        if (enclosing != 0) open.push_back(enclosing);
        enclosing = 0;
        ++index_;
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-') {
          ++index_;
        } else if (!is_digit(c)) {
          return std::unexpected(peek_error(JsonErrc::syntax, kExpectedValue));
        }
        if (auto s = ignore_number(); !s) return s;
        break;
    }
    bool accept_comma = false;
    if (frame == 0) {
      if (enclosing != 0) {
        frame = enclosing;
        enclosing = 0;
      } else if (!open.empty()) {
        frame = open.back();
        open.pop_back();
      } else {
        return {};
      }
      accept_comma = true;
    }
    while (true) {
      int d = peek_byte();
      if (d == ',' && accept_comma) {
        ++index_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++index_;
        if (open.empty()) return {};
        frame = open.back();
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) return std::unexpected(peek_error(JsonErrc::eof, frame == '[' ? kEofList : kEofObject));
      if (accept_comma)
        return std::unexpected(
            peek_error(JsonErrc::syntax, frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    if (frame == '{') {
      int d = peek_byte();
      if (d < 0) return std::unexpected(peek_error(JsonErrc::eof, kEofValue));
      if (d != '"') return std::unexpected(peek_error(JsonErrc::syntax, "key must be a string"));
      ++index_;
      HALYN_TRY(parse_string(false));
      if (auto s = begin_member(); !s) return s;
    }
    enclosing = frame;
  }
}

}  // namespace halyn_core::json
