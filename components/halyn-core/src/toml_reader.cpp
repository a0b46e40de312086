// The TOML reader: one pass over the text into a tree of tables that keeps
// what the definition rules need, then that tree as a Json value.
//
// What must stay true:
// - Every input ends in a value or an error. Nothing here asks the compiler
//   to assume anything about the text; bytes are looked at only below
//   text_.size().
// - Recursion happens only into arrays and inline tables (and back out of the
//   finished tree), and each level is counted against kMaxDepth before it is
//   entered. Keys of any length are walked in loops.
// - A table may be given members only where the rules allow: a table named by
//   a header is defined once; tables made by dotted keys are closed to
//   headers and to the dotted keys of later sections; inline tables and
//   arrays are closed once written (they are finished Json values).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "halyn/core/text.hpp"
#include "halyn/core/toml.hpp"
#include "json_text.hpp"
#include "toml_path.hpp"

namespace halyn_core::toml {

using json::Json;

namespace {

// The reader's descriptions, each once; `{}` is what the place fills in.
// "saw {}" shows the character found there, or "end of file".
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
constexpr std::string_view kExpectedValue = "Error while parsing {}: expected value, saw {}";
constexpr std::string_view kExpectedKey = "Error while parsing key: expected a bare or quoted key, saw {}";
constexpr std::string_view kExpectedEquals = "Error while parsing key-value pair: expected '=' after the key, saw {}";
constexpr std::string_view kExpectedLineEnd = "Error while parsing {}: expected a comment or a new line, saw {}";
constexpr std::string_view kExpectedHeaderEnd = "Error while parsing table header: expected '{}', saw {}";
constexpr std::string_view kExpectedArrayNext = "Error while parsing array: expected ',' or ']', saw {}";
constexpr std::string_view kExpectedInlineNext = "Error while parsing inline table: expected ',' or '}}', saw {}";
constexpr std::string_view kRedefinition = "Error while parsing {}: cannot redefine existing {} '{}'";
constexpr std::string_view kStringControl =
    "Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly prohibited";
constexpr std::string_view kCommentControl =
    "Error while parsing comment: control characters other than TAB (U+0009) are explicitly prohibited";
constexpr std::string_view kNotUtf8 = "Error while parsing {}: invalid UTF-8";
constexpr std::string_view kUnterminatedString = "Error while parsing string: the text ends before the closing quote";
constexpr std::string_view kUnknownEscape =
    "Error while parsing string: expected one of b t n f r \" \\ u U after '\\', saw {}";
constexpr std::string_view kShortUnicodeEscape =
    "Error while parsing string: expected {} hexadecimal digits after '\\{}', saw {}";
constexpr std::string_view kNotScalarValue = "Error while parsing string: '{}' is not a Unicode scalar value";
constexpr std::string_view kNotANumber = "Error while parsing number: '{}' is not a number";
constexpr std::string_view kLeadingZeros = "Error while parsing number: '{}' has leading zeros";
constexpr std::string_view kMisplacedUnderscore = "Error while parsing number: '{}' has an '_' not between two digits";
constexpr std::string_view kIntegerRange = "Error while parsing integer: '{}' is not representable in 64 bits";
constexpr std::string_view kFloatRange = "Error while parsing floating-point: '{}' is not representable in 64 bits";
constexpr std::string_view kNotDateTime = "Error while parsing date-time: '{}' is not a date, time or date-time";
constexpr std::string_view kDateTimeRange = "Error while parsing date-time: '{}' has a field out of range";

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

// The characters a number, date, time, boolean, inf or nan is made of.
bool is_token_char(char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; }

// Control characters: none may stand in a string or comment unescaped, but
// for tab (and, in multi-line strings, the newlines).
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// A key as written, each part with where it starts (for the errors).
struct KeyPart {
  std::string name;
  std::size_t offset = 0;
};
using Key = std::vector<KeyPart>;

std::string joined(const Key& key, std::size_t parts) {
  std::string out;
  for (std::size_t i = 0; i < parts; ++i) {
    if (i > 0) out.push_back('.');
    out += key[i].name;
  }
  return out;
}

// The document as it is being read. Tables that headers and dotted keys may
// still extend stay Tables; everything closed once written (scalars, arrays,
// inline tables) is already a Json value.
struct Table;

struct Member {
  enum class Kind : std::uint8_t { value, table, tables } kind = Kind::value;
  Json value;
  std::string_view value_type;                 // the TOML type of `value`, for the errors
  std::unique_ptr<Table> table;                // Kind::table
  std::vector<std::unique_ptr<Table>> tables;  // Kind::tables: an array of tables; headers reach the last
  std::size_t offset = 0;                      // where the value, or the table's first key, starts

  std::string_view type() const {
    switch (kind) {
      case Kind::table: return "table";
      case Kind::tables: return "array of tables";
      case Kind::value: break;
    }
    return value_type;
  }
};

struct Table {
  explicit Table(int level) : level(level) {}
  int level;  // the document is level 1
  // No header may define this table and no later section's dotted keys may
  // extend it: it had its header, or dotted keys of a section now past made it.
  bool closed = false;
  // Dotted keys of the current section made or extended it: it closes when
  // the section ends.
  bool dotted = false;
  std::map<std::string, Member, std::less<>> members;
};

// Where the members of the document start, by their dotted paths: filled
// only when asked for.
struct Offsets {
  std::map<std::string, std::size_t, std::less<>>* out = nullptr;
  std::string path;

  void note(std::string_view key, std::size_t offset) const {
    if (out != nullptr) out->emplace(child(key), offset);
  }
  std::string child(std::string_view key) const { return path.empty() ? std::string(key) : path + "." + std::string(key); }
};

Json to_json(Table& table, const Offsets& offsets = {}) {
  Json object = Json::object();
  for (auto& [key, member] : table.members) {
    Offsets inner{offsets.out, offsets.out != nullptr ? offsets.child(key) : std::string()};
    offsets.note(key, member.offset);
    switch (member.kind) {
      case Member::Kind::value: object.emplace(key, std::move(member.value)); break;
      case Member::Kind::table: object.emplace(key, to_json(*member.table, inner)); break;
      case Member::Kind::tables: {
        Json array = Json::array();
        for (auto& element : member.tables) array.push_back(to_json(*element));
        object.emplace(key, std::move(array));
        break;
      }
    }
  }
  return object;
}

bool is_not_finite(const Json& value, int) { return value.is_number_float() && !std::isfinite(value.get<double>()); }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The value of the `width` digits at `at`, or -1 when they are not all digits.
int digits_at(std::string_view text, std::size_t at, std::size_t width) {
  if (at + width > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_date_shape(std::string_view token) {
  return token.size() >= 10 && digits_at(token, 0, 4) >= 0 && token[4] == '-' && digits_at(token, 5, 2) >= 0 &&
         token[7] == '-' && digits_at(token, 8, 2) >= 0;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // `offsets`, when given, receives where each member of a table starts.
  Result<Json, TomlError> document(std::map<std::string, std::size_t, std::less<>>* offsets = nullptr) {
    while (true) {
      skip_blanks();
      if (at_end()) break;
      const char c = text_[pos_];
      if (c == '[') {
        HALYN_TRY(header());
      } else if (c == '#' || c == '\n' || c == '\r') {
        HALYN_TRY(end_line("document"));
      } else {
        HALYN_TRY(key_value_line());
      }
    }
    Json out = to_json(root_, Offsets{offsets, {}});
    // Refused once the whole text parsed, so that a syntax error anywhere
    // comes first; the first such float in key order is named.
    if (saw_not_finite_) {
      std::string path;
      if (const Json* found = detail::find_first(out, 1, path, is_not_finite)) {
        const double number = found->get<double>();
        return fail(TomlErrc::no_json_form, std::isnan(number) ? "nan" : number > 0 ? "inf" : "-inf", path);
      }
    }
    return out;
  }

 private:
  using Status = Result<void, TomlError>;

  bool at_end() const { return pos_ >= text_.size(); }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool looking_at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  bool at_newline() const { return at('\n') || looking_at("\r\n"); }

  // Past the newline ("\n" or "\r\n") at pos_, if there is one.
  bool take_newline() {
    if (!at_newline()) return false;
    pos_ += at('\n') ? 1 : 2;
    return true;
  }

  std::unexpected<TomlError> error_at(std::size_t offset, std::string description) const {
    const Place place = place_of(text_, offset);
    return fail(TomlErrc::syntax, description, place.line, place.column);
  }

  // The character at `offset` as an error shows it.
  std::string shown(std::size_t offset) const {
    if (offset >= text_.size()) return "end of file";
    const auto c = static_cast<unsigned char>(text_[offset]);
    switch (c) {
      case '\n': return "'\\n'";
      case '\r': return "'\\r'";
      case '\t': return "'\\t'";
      default: break;
    }
    if (is_control(c)) return fmt::format("'\\u{:04X}'", static_cast<unsigned>(c));
    if (c < 0x80) return fmt::format("'{}'", static_cast<char>(c));
    const std::size_t length = utf8_char_length(text_, offset);
    if (length == 0) return fmt::format("'\\x{:02X}'", static_cast<unsigned>(c));
    return fmt::format("'{}'", text_.substr(offset, length));
  }

  static std::string_view three_quotes(char quote) { return quote == '"' ? "\"\"\"" : "'''"; }

  void skip_blanks() {
    while (at(' ') || at('\t')) ++pos_;
  }

  // Past one well-formed UTF-8 character at pos_, appending it to `out` when
  // given; `scope` names what holds it.
  Status take_non_ascii(std::string* out, std::string_view scope) {
    const std::size_t length = utf8_char_length(text_, pos_);
    if (length == 0) return error_at(pos_, fmt::format(kNotUtf8, scope));
    if (out != nullptr) out->append(text_.substr(pos_, length));
    pos_ += length;
    return {};
  }

  // At '#': past the comment, up to its line's end.
  Status skip_comment() {
    ++pos_;
    while (!at_end() && !at_newline()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c >= 0x80) {
        HALYN_TRY(take_non_ascii(nullptr, "comment"));
      } else if (is_control(c)) {
        return error_at(pos_, std::string(kCommentControl));
      } else {
        ++pos_;
      }
    }
    return {};
  }

  // After what `scope` names: blanks, a comment, then a newline or the end.
  Status end_line(std::string_view scope) {
    skip_blanks();
    if (at('#')) HALYN_TRY(skip_comment());
    if (at_end() || take_newline()) return {};
    return error_at(pos_, fmt::format(kExpectedLineEnd, scope, shown(pos_)));
  }

  // Inside an array: blanks, newlines and comments.
  Status skip_array_space() {
    while (true) {
      skip_blanks();
      if (at('#')) {
        HALYN_TRY(skip_comment());
      } else if (!take_newline()) {
        return {};
      }
    }
  }

  // ---------------------------------------------------------------------------
  // Strings.

  Status escape(std::string& out) {
    const std::size_t start = pos_;
    ++pos_;
    if (at_end()) return error_at(pos_, std::string(kUnterminatedString));
    const char c = text_[pos_];
    switch (c) {
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'u':
      case 'U': {
        const std::size_t width = c == 'u' ? 4 : 8;
        ++pos_;
        char32_t point = 0;
        for (std::size_t i = 0; i < width; ++i, ++pos_) {
          const int digit = at_end() ? -1 : json::hex_value(text_[pos_]);
          if (digit < 0) return error_at(pos_, fmt::format(kShortUnicodeEscape, width, c, shown(pos_)));
          point = point * 16 + static_cast<char32_t>(digit);
        }
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
          return error_at(start, fmt::format(kNotScalarValue, text_.substr(start, pos_ - start)));
        }
        append_utf8(out, point);
        return {};
      }
      default: return error_at(pos_, fmt::format(kUnknownEscape, shown(pos_)));
    }
    ++pos_;
    return {};
  }

  // A string between `quote`s: basic ('"', with escapes) or literal ('\''),
  // on one line or, after three quotes, on many.
  Result<std::string, TomlError> string(char quote) {
    const bool multi_line = looking_at(three_quotes(quote));
    std::string out;
    if (multi_line) {
      pos_ += 3;
      // A newline right after the opening quotes is not part of the string.
      take_newline();
    } else {
      ++pos_;
    }
    while (true) {
      if (at_end()) return error_at(pos_, std::string(kUnterminatedString));
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == static_cast<unsigned char>(quote)) {
        if (!multi_line) {
          ++pos_;
          return out;
        }
        std::size_t run = 0;
        while (pos_ + run < text_.size() && text_[pos_ + run] == quote) ++run;
        if (run >= 3) {
          // Up to two quotes may stand right before the closing three.
          const std::size_t kept = std::min<std::size_t>(run - 3, 2);
          out.append(kept, quote);
          pos_ += kept + 3;
          return out;
        }
        out.append(run, quote);
        pos_ += run;
      } else if (c == '\\' && quote == '"') {
        if (multi_line && line_ending_backslash()) continue;
        HALYN_TRY(escape(out));
      } else if (multi_line && take_newline()) {
        out.push_back('\n');
      } else if (c >= 0x80) {
        HALYN_TRY(take_non_ascii(&out, "string"));
      } else if (is_control(c)) {
        return error_at(pos_, std::string(kStringControl));
      } else {
        out.push_back(static_cast<char>(c));
        ++pos_;
      }
    }
  }

  // At '\\' in a multi-line basic string: when only blanks follow it on its
  // line, skips it and all blanks and newlines after it.
  bool line_ending_backslash() {
    const std::size_t backslash = pos_;
    ++pos_;
    skip_blanks();
    if (!take_newline()) {
      pos_ = backslash;
      return false;
    }
    do {
      skip_blanks();
    } while (take_newline());
    return true;
  }

  // ---------------------------------------------------------------------------
  // Keys and tables.

  Result<Key, TomlError> key() {
    Key key;
    while (true) {
      KeyPart part{.offset = pos_};
      if (at('"') || at('\'')) {
        const char quote = text_[pos_];
        // A multi-line string is no key; read as one, it would hide that.
        if (looking_at(three_quotes(quote))) return error_at(pos_, fmt::format(kExpectedKey, shown(pos_)));
        HALYN_ASSIGN_OR_RETURN(part.name, string(quote));
      } else {
        const std::size_t start = pos_;
        while (!at_end() && is_bare_key_char(text_[pos_])) ++pos_;
        if (pos_ == start) return error_at(pos_, fmt::format(kExpectedKey, shown(pos_)));
        part.name = std::string(text_.substr(start, pos_ - start));
      }
      key.push_back(std::move(part));
      skip_blanks();
      if (!at('.')) return key;
      ++pos_;
      skip_blanks();
    }
  }

  // A new table as `parent`'s member `part`, if its level is within the bound.
  Result<Table*, TomlError> add_table(Table& parent, const KeyPart& part) {
    if (parent.level + 1 >= kMaxDepth) return error_at(part.offset, std::string(kRecursionLimit));
    Member member;
    member.kind = Member::Kind::table;
    member.offset = part.offset;
    member.table = std::make_unique<Table>(parent.level + 1);
    Table* table = member.table.get();
    parent.members.emplace(part.name, std::move(member));
    return table;
  }

  // A new last element of an array of tables that sits in `parent`.
  Result<Table*, TomlError> add_element(Table& parent, Member& array, const KeyPart& part) {
    if (parent.level + 2 >= kMaxDepth) return error_at(part.offset, std::string(kRecursionLimit));
    array.tables.push_back(std::make_unique<Table>(parent.level + 2));
    array.tables.back()->closed = true;
    return array.tables.back().get();
  }

  std::unexpected<TomlError> redefinition(std::size_t offset, std::string_view scope, const Member& member,
                                          const Key& key, std::size_t parts) const {
    return error_at(offset, fmt::format(kRedefinition, scope, member.type(), joined(key, parts)));
  }

  // The table a `key = value` line of the table `from` puts its value in:
  // the tables its dotted key names, made where missing. When `section` is
  // set, the dotted tables are noted there to close when the section ends.
  // Refusals are placed at `offset`, where the value starts.
  Result<Table*, TomlError> dotted_parent(Table& from, const Key& key, std::size_t offset, std::string_view scope,
                                          std::vector<Table*>* section) {
    Table* table = &from;
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      auto it = table->members.find(key[i].name);
      if (it == table->members.end()) {
        HALYN_ASSIGN_OR_RETURN(table, add_table(*table, key[i]));
      } else if (it->second.kind != Member::Kind::table || it->second.table->closed) {
        return redefinition(offset, scope, it->second, key, i + 1);
      } else {
        table = it->second.table.get();
      }
      if (section != nullptr && !table->dotted) {
        table->dotted = true;
        section->push_back(table);
      }
    }
    auto it = table->members.find(key.back().name);
    if (it != table->members.end()) return redefinition(offset, scope, it->second, key, key.size());
    return table;
  }

  // A `key = value` pair into `table`, up to the end of the value.
  Status key_value(Table& table, std::string_view scope, std::vector<Table*>* section) {
    HALYN_ASSIGN_OR_RETURN(Key key, this->key());
    if (!at('=')) return error_at(pos_, fmt::format(kExpectedEquals, shown(pos_)));
    ++pos_;
    skip_blanks();
    HALYN_ASSIGN_OR_RETURN(Table * parent, dotted_parent(table, key, pos_, scope, section));
    Member member;
    member.offset = pos_;
    HALYN_ASSIGN_OR_RETURN(member.value, value(parent->level + 1, "key-value pair", member.value_type));
    parent->members.emplace(std::move(key.back().name), std::move(member));
    return {};
  }

  Status key_value_line() {
    HALYN_TRY(key_value(*section_, "key-value pair", &dotted_));
    return end_line("key-value pair");
  }

  // At '[': a `[table]` or `[[array of tables]]` header, which starts a section.
  Status header() {
    const bool array = looking_at("[[");
    pos_ += array ? 2 : 1;
    skip_blanks();
    HALYN_ASSIGN_OR_RETURN(Key key, this->key());
    const std::string_view close = array ? "]]" : "]";
    if (!looking_at(close)) return error_at(pos_, fmt::format(kExpectedHeaderEnd, close, shown(pos_)));
    pos_ += close.size();

    for (Table* table : dotted_) {
      table->closed = true;
      table->dotted = false;
    }
    dotted_.clear();

    Table* table = &root_;
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      auto it = table->members.find(key[i].name);
      if (it == table->members.end()) {
        HALYN_ASSIGN_OR_RETURN(table, add_table(*table, key[i]));
      } else if (it->second.kind == Member::Kind::table) {
        table = it->second.table.get();
      } else if (it->second.kind == Member::Kind::tables) {
        table = it->second.tables.back().get();
      } else {
        return redefinition(key[i].offset, "table header", it->second, key, i + 1);
      }
    }
    const KeyPart& last = key.back();
    auto it = table->members.find(last.name);
    if (it == table->members.end()) {
      if (array) {
        Member member;
        member.kind = Member::Kind::tables;
        member.offset = last.offset;
        HALYN_ASSIGN_OR_RETURN(section_, add_element(*table, member, last));
        table->members.emplace(last.name, std::move(member));
      } else {
        HALYN_ASSIGN_OR_RETURN(section_, add_table(*table, last));
        section_->closed = true;
      }
    } else if (array && it->second.kind == Member::Kind::tables) {
      HALYN_ASSIGN_OR_RETURN(section_, add_element(*table, it->second, last));
    } else if (!array && it->second.kind == Member::Kind::table && !it->second.table->closed) {
      section_ = it->second.table.get();
      section_->closed = true;
    } else {
      return redefinition(last.offset, "table header", it->second, key, key.size());
    }
    return end_line("table header");
  }

  // ---------------------------------------------------------------------------
  // Values. `level` is the level a table or array here would have; `scope`
  // names what holds the value, for the errors.

  Result<Json, TomlError> value(int level, std::string_view scope, std::string_view& type) {
    if (at_end()) return error_at(pos_, fmt::format(kExpectedValue, scope, shown(pos_)));
    switch (text_[pos_]) {
      case '"':
      case '\'': {
        type = "string";
        HALYN_ASSIGN_OR_RETURN(std::string text, string(text_[pos_]));
        return Json(std::move(text));
      }
      case '[': type = "array"; return array(level);
      case '{': type = "table"; return inline_table(level);
      default: return scalar(scope, type);
    }
  }

  Result<Json, TomlError> array(int level) {
    if (level >= kMaxDepth) return error_at(pos_, std::string(kRecursionLimit));
    ++pos_;
    Json out = Json::array();
    while (true) {
      HALYN_TRY(skip_array_space());
      if (at(']')) break;
      std::string_view type;
      HALYN_ASSIGN_OR_RETURN(Json element, value(level + 1, "array", type));
      out.push_back(std::move(element));
      HALYN_TRY(skip_array_space());
      if (at(',')) {
        ++pos_;
      } else if (at(']')) {
        break;
      } else {
        return error_at(pos_, fmt::format(kExpectedArrayNext, shown(pos_)));
      }
    }
    ++pos_;
    return out;
  }

  Result<Json, TomlError> inline_table(int level) {
    if (level >= kMaxDepth) return error_at(pos_, std::string(kRecursionLimit));
    ++pos_;
    Table table(level);
    skip_blanks();
    if (!at('}')) {
      while (true) {
        HALYN_TRY(key_value(table, "inline table", nullptr));
        skip_blanks();
        if (at('}')) break;
        if (!at(',')) return error_at(pos_, fmt::format(kExpectedInlineNext, shown(pos_)));
        ++pos_;
        skip_blanks();
      }
    }
    ++pos_;
    return to_json(table);
  }

  // A number, date, time, date-time, boolean, inf or nan: one run of token
  // characters (a date-time may have a space before its time).
  Result<Json, TomlError> scalar(std::string_view scope, std::string_view& type) {
    const std::size_t start = pos_;
    auto token_end = [this](std::size_t i) {
      while (i < text_.size() && is_token_char(text_[i])) ++i;
      return i;
    };
    std::size_t end = token_end(start);
    if (end == start) return error_at(pos_, fmt::format(kExpectedValue, scope, shown(pos_)));
    if (end - start == 10 && is_date_shape(text_.substr(start, 10)) && end < text_.size() && text_[end] == ' ' &&
        digits_at(text_, end + 1, 2) >= 0 && end + 3 < text_.size() && text_[end + 3] == ':') {
      end = token_end(end + 1);
    }
    const std::string_view token = text_.substr(start, end - start);
    pos_ = end;
    if (token == "true" || token == "false") {
      type = "boolean";
      return Json(token == "true");
    }
    if (token == "inf" || token == "+inf" || token == "-inf" || token == "nan" || token == "+nan" ||
        token == "-nan") {
      type = "floating-point";
      saw_not_finite_ = true;
      const bool negative = token.front() == '-';
      const double magnitude = token.ends_with("inf") ? std::numeric_limits<double>::infinity()
                                                      : std::numeric_limits<double>::quiet_NaN();
      return Json(negative ? -magnitude : magnitude);
    }
    if (token.size() >= 5 && digits_at(token, 0, 4) >= 0 && token[4] == '-') return date_time(token, start, type);
    if (token.size() >= 3 && digits_at(token, 0, 2) >= 0 && token[2] == ':') return local_time(token, start, type);
    return number(token, start, type);
  }

  // Appends the digits of `base` from token[i] on, which may have single
  // underscores between them, to `out`. False for an underscore elsewhere.
  static bool digit_run(std::string_view token, std::size_t& i, int base, std::string& out) {
    bool after_digit = false;
    const std::size_t start = i;
    for (; i < token.size(); ++i) {
      const char c = token[i];
      const int digit = json::hex_value(c);
      if (digit >= 0 && digit < base && (base == 16 || is_digit(c))) {
        out.push_back(c);
        after_digit = true;
      } else if (c == '_') {
        if (!after_digit) return false;
        after_digit = false;
      } else {
        break;
      }
    }
    return i == start || after_digit;
  }

  Result<Json, TomlError> number(std::string_view token, std::size_t start, std::string_view& type) {
    std::size_t i = 0;
    const bool signed_ = token[0] == '+' || token[0] == '-';
    const bool negative = token[0] == '-';
    if (signed_) ++i;
    auto not_a_number = [&] { return error_at(start, fmt::format(kNotANumber, token)); };
    auto misplaced_underscore = [&] { return error_at(start, fmt::format(kMisplacedUnderscore, token)); };

    std::string digits;
    const std::string_view rest = token.substr(i);
    if (rest.starts_with("0x") || rest.starts_with("0o") || rest.starts_with("0b")) {
      type = "integer";
      if (signed_) return not_a_number();
      const int base = rest[1] == 'x' ? 16 : rest[1] == 'o' ? 8 : 2;
      i += 2;
      if (!digit_run(token, i, base, digits)) return misplaced_underscore();
      if (digits.empty() || i != token.size()) return not_a_number();
      std::uint64_t value = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
      if (ec != std::errc() || value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return error_at(start, fmt::format(kIntegerRange, token));
      }
      return Json(value);
    }

    if (negative) digits.push_back('-');
    const std::size_t integer_start = digits.size();
    if (!digit_run(token, i, 10, digits)) return misplaced_underscore();
    const std::size_t integer_digits = digits.size() - integer_start;
    if (integer_digits == 0) return not_a_number();
    if (integer_digits > 1 && digits[integer_start] == '0') return error_at(start, fmt::format(kLeadingZeros, token));
    bool is_float = false;
    if (i < token.size() && token[i] == '.') {
      is_float = true;
      digits.push_back('.');
      ++i;
      const std::size_t before = digits.size();
      if (!digit_run(token, i, 10, digits)) return misplaced_underscore();
      if (digits.size() == before) return not_a_number();
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
      is_float = true;
      digits.push_back('e');
      ++i;
      if (i < token.size() && (token[i] == '+' || token[i] == '-')) digits.push_back(token[i++]);
      const std::size_t before = digits.size();
      if (!digit_run(token, i, 10, digits)) return misplaced_underscore();
      if (digits.size() == before) return not_a_number();
    }
    if (i != token.size()) return not_a_number();

    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    if (is_float) {
      type = "floating-point";
      double value = 0;
      const auto [ptr, ec] = std::from_chars(first, last, value);
      if (ec != std::errc() || ptr != last) return error_at(start, fmt::format(kFloatRange, token));
      return Json(value);
    }
    type = "integer";
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last) return error_at(start, fmt::format(kIntegerRange, token));
    if (value >= 0) return Json(static_cast<std::uint64_t>(value));
    return Json(value);
  }

  // "HH:MM:SS" with an optional fraction, from token[at] on.
  struct TimeOfDay {
    std::size_t length = 0;  // 0: no time of day starts there
    bool in_range = false;
    std::string text;  // as written back: the fraction to nanoseconds, without trailing zeros
  };

  static TimeOfDay time_of_day(std::string_view token, std::size_t at) {
    TimeOfDay time;
    const int hour = digits_at(token, at, 2);
    const int minute = digits_at(token, at + 3, 2);
    const int second = digits_at(token, at + 6, 2);
    if (hour < 0 || minute < 0 || second < 0 || token[at + 2] != ':' || token[at + 5] != ':') return time;
    std::size_t end = at + 8;
    std::string_view fraction;
    if (end < token.size() && token[end] == '.') {
      const std::size_t first = end + 1;
      end = first;
      while (end < token.size() && is_digit(token[end])) ++end;
      if (end == first) return time;
      fraction = token.substr(first, std::min<std::size_t>(end - first, 9));
      while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    }
    time.length = end - at;
    time.in_range = hour <= 23 && minute <= 59 && second <= 59;
    time.text = token.substr(at, 8);
    if (!fraction.empty()) {
      time.text.push_back('.');
      time.text += fraction;
    }
    return time;
  }

  Result<Json, TomlError> local_time(std::string_view token, std::size_t start, std::string_view& type) {
    type = "time";
    TimeOfDay time = time_of_day(token, 0);
    if (time.length == 0 || time.length != token.size()) return error_at(start, fmt::format(kNotDateTime, token));
    if (!time.in_range) return error_at(start, fmt::format(kDateTimeRange, token));
    return Json(std::move(time.text));
  }

  Result<Json, TomlError> date_time(std::string_view token, std::size_t start, std::string_view& type) {
    auto malformed = [&] { return error_at(start, fmt::format(kNotDateTime, token)); };
    auto out_of_range = [&] { return error_at(start, fmt::format(kDateTimeRange, token)); };
    if (!is_date_shape(token)) return malformed();
    const int year = digits_at(token, 0, 4);
    const int month = digits_at(token, 5, 2);
    const int day = digits_at(token, 8, 2);
    const bool date_in_range = month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
    std::string out(token.substr(0, 10));
    if (token.size() == 10) {
      type = "date";
      if (!date_in_range) return out_of_range();
      return Json(std::move(out));
    }
    type = "date-time";
    if (token[10] != 'T' && token[10] != 't' && token[10] != ' ') return malformed();
    const TimeOfDay time = time_of_day(token, 11);
    if (time.length == 0) return malformed();
    const std::string_view offset = token.substr(11 + time.length);
    bool offset_in_range = true;
    bool zero_offset = offset == "Z" || offset == "z";
    if (!offset.empty() && !zero_offset) {
      if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return malformed();
      const int hours = digits_at(offset, 1, 2);
      const int minutes = digits_at(offset, 4, 2);
      if (hours < 0 || minutes < 0) return malformed();
      offset_in_range = hours <= 23 && minutes <= 59;
      zero_offset = hours == 0 && minutes == 0;
    }
    if (!date_in_range || !time.in_range || !offset_in_range) return out_of_range();
    out.push_back('T');
    out += time.text;
    // An offset of zero is written as Z, whichever way it was given.
    if (zero_offset) {
      out.push_back('Z');
    } else {
      out += offset;
    }
    return Json(std::move(out));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Table root_{1};
  Table* section_ = &root_;
  std::vector<Table*> dotted_;  // tables this section's dotted keys made or extended
  bool saw_not_finite_ = false;
};

}  // namespace

Place place_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = line_start; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return {line, column};
}

Result<Json, TomlError> read(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return Reader(text).document();
}

Result<PlacedDocument, TomlError> read_placed(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::map<std::string, std::size_t, std::less<>> offsets;
  HALYN_ASSIGN_OR_RETURN(Json document, Reader(text).document(&offsets));
  PlacedDocument out{std::move(document), {}};
  for (const auto& [path, offset] : offsets) out.places.emplace(path, place_of(text, offset));
  return out;
}

Place PlacedDocument::place(std::string_view member) const {
  // The member itself, else the nearest enclosing one that was placed.
  while (!member.empty()) {
    if (const auto it = places.find(member); it != places.end()) return it->second;
    const std::size_t dot = member.rfind('.');
    member = dot == std::string_view::npos ? std::string_view() : member.substr(0, dot);
  }
  return {1, 1};
}

}  // namespace halyn_core::toml
