#include "halyn/memgine/graph/text_analysis.hpp"

#include "graph/prose_fragments.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/text.hpp"

namespace halyn_memgine::graph {
namespace {

using halyn_core::decode_utf8_at;
using halyn_core::is_white_space;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::size_t count_contained(std::string_view text, std::span<const std::string_view> markers) {
  return static_cast<std::size_t>(std::count_if(markers.begin(), markers.end(),
                                                [&](std::string_view marker) { return contains(text, marker); }));
}

// ---------------------------------------------------------------------------
// Content type.

struct LanguageMarkers {
  ContentType type;
  std::vector<std::string_view> markers;
};

// In declaration order: a later language wins a tie.
const std::array<LanguageMarkers, 9>& language_markers() {
  static const std::array<LanguageMarkers, 9> table{{
      {ContentType::rust, {"fn ", "pub fn", "impl ", "trait ", "mod ", "#[", "let mut ", "::"}},
      {ContentType::python, {"def ", "async def", "elif ", "self.", "import ", "__init__", "None", "True", "False"}},
      {ContentType::javascript,
       {"function ", "const ", "let ", "var ", "=> ", "===", "!==", "require(", "console."}},
      {ContentType::typescript, {"interface ", ": string", ": number", ": boolean", "readonly ", "as const"}},
      {ContentType::go, {"func ", "package ", "go func", ":= ", "fmt."}},
      {ContentType::java, {"public class", "private ", "protected ", "System.out", "@Override"}},
      {ContentType::cpp, {"#include", "std::", "cout", "nullptr", "template<"}},
      {ContentType::shell, {"#!/bin", "echo ", "fi\n", "done\n", "esac", "$(", "export "}},
      {ContentType::sql, {"SELECT ", "INSERT ", "UPDATE ", "DELETE ", "CREATE TABLE", "ALTER TABLE", "JOIN "}},
  }};
  return table;
}

// A `key = value` or `key: value` line: the separator before byte 30 with no
// space before it. " = " decides alone when the line has one.
bool is_key_value_line(std::string_view line) {
  line = halyn_core::trim_whitespace(line);
  if (line.empty() || line.starts_with("#") || line.starts_with("//")) return false;
  const auto short_plain_key = [&](std::size_t at) {
    return at < 30 && line.substr(0, at).find(' ') == std::string_view::npos;
  };
  if (const std::size_t equals = line.find(" = "); equals != std::string_view::npos) return short_plain_key(equals);
  const std::size_t colon = line.find(": ");
  return colon != std::string_view::npos && short_plain_key(colon);
}

bool is_mostly_key_value_lines(std::string_view trimmed) {
  std::size_t lines = 0;
  std::size_t key_value = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = trimmed.find('\n', start);
    std::string_view line = trimmed.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++lines;
    if (is_key_value_line(line)) ++key_value;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines >= 2 && static_cast<float>(key_value) / static_cast<float>(lines) > 0.6f;
}

bool looks_like_code(std::string_view text) {
  const std::size_t syntax = (contains(text, "{") && contains(text, "}") ? 1 : 0) +
                             (contains(text, "(") && contains(text, ";") ? 1 : 0);
  static constexpr std::string_view kStrong[] = {"fn ", "def ", "impl ", "struct ", "enum ", "=>", "->"};
  static constexpr std::string_view kWeak[] = {"function ", "class ", "import ", "from ", "const ",
                                               "let ",      "var ",   "export ", "pub ",  "use "};
  const std::size_t strong = count_contained(text, kStrong);
  const std::size_t weak = count_contained(text, kWeak);
  return strong >= 2 || (strong == 1 && (syntax > 0 || weak > 0)) ||
         (syntax > 0 && (weak >= 2 || weak + strong >= 3));
}

// ---------------------------------------------------------------------------
// Tokenizers.

bool is_prose_separator(char32_t c) {
  return is_white_space(c) || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

bool is_code_separator(char32_t c) {
  static constexpr std::string_view kSeparators = "!\"#&'()*+,-./:;<=>[]_{|}";
  return is_white_space(c) || (c < 0x80 && kSeparators.find(static_cast<char>(c)) != std::string_view::npos);
}

// Calls `piece` with each non-empty run of `text` between separators.
template <class IsSeparator, class Piece>
void for_each_piece(std::string_view text, IsSeparator is_separator, Piece piece) {
  std::size_t start = 0;
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); i += length) {
    if (is_separator(decode_utf8_at(text, i, length))) {
      if (i > start) piece(text.substr(start, i - start));
      start = i + length;
    }
  }
  if (text.size() > start) piece(text.substr(start));
}

struct StopWords {
  ContentType type;
  std::vector<std::string_view> words;
};

const TermSet& stop_words(ContentType type) {
  static constexpr std::string_view kCommon[] = {
      "return", "if",   "else", "for",  "while", "true",     "false", "new",   "this",
      "static", "void", "null", "break", "continue", "try", "catch", "throw"};
  static const std::array<StopWords, 10> kByType{{
      {ContentType::rust, {"fn",    "let",  "const", "pub",  "mut",  "use",   "mod",    "crate",
                           "super", "struct", "enum", "impl", "trait", "async", "await", "where",
                           "type",  "match", "ref",  "move", "dyn",  "unsafe"}},
      {ContentType::python, {"def",      "class",  "import",   "from",   "pass", "none", "self", "elif",
                             "except",   "finally", "yield",   "lambda", "nonlocal", "global", "assert", "with",
                             "as",       "in",     "is",       "not",    "and",  "or"}},
      {ContentType::javascript, {"function", "const", "let", "var", "export", "default", "async", "await", "typeof",
                                 "instanceof", "undefined", "require"}},
      {ContentType::typescript, {"function", "const", "let", "var", "export", "default", "async", "await", "typeof",
                                 "instanceof", "undefined", "require"}},
      {ContentType::go, {"func", "package", "import", "defer", "go", "chan", "select", "range", "switch", "case",
                         "fallthrough"}},
      {ContentType::java, {"public", "private", "protected", "class", "interface", "extends", "implements", "final",
                           "abstract", "synchronized", "volatile", "import", "package", "throws"}},
      {ContentType::cpp, {"include", "namespace", "using", "template", "typename", "virtual", "override", "const",
                          "auto", "inline", "extern", "typedef", "class", "struct", "enum"}},
      {ContentType::shell, {"echo", "fi", "do", "done", "then", "esac", "elif", "local", "export", "readonly",
                            "set"}},
      {ContentType::sql, {"select", "from",   "where", "and",   "or",    "not",  "insert", "into",
                          "update", "set",    "delete", "create", "alter", "drop", "table", "join",
                          "on",     "as",     "order", "by",     "group", "having", "limit"}},
      {ContentType::code, {"fn", "let", "const", "var", "pub", "mut", "return", "def", "class", "import", "from",
                           "function", "export", "default"}},
  }};
  static const std::array<TermSet, 10> sets = [] {
    std::array<TermSet, 10> out;
    for (const StopWords& entry : kByType) {
      TermSet& set = out[static_cast<std::size_t>(entry.type)];
      for (const std::string_view word : kCommon) set.emplace(word);
      for (const std::string_view word : entry.words) set.emplace(word);
    }
    return out;
  }();
  return sets[static_cast<std::size_t>(type)];
}

// Splits one code piece at identifier boundaries and hands each part,
// lower-cased, to `part`. Characters that are neither letters nor digits end
// a part and are dropped; a capital starts a new part after a lower-case
// letter, or after a capital when a lower-case letter follows it.
template <class Part>
void split_identifier(std::string_view piece, Part part) {
  std::vector<char32_t> chars;
  std::size_t length = 0;
  for (std::size_t i = 0; i < piece.size(); i += length) chars.push_back(decode_utf8_at(piece, i, length));
  std::string current;
  const auto finish = [&] {
    if (!current.empty()) part(halyn_core::to_lowercase(current));
    current.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (!halyn_core::is_alphabetic(c) && !halyn_core::is_numeric(c)) {
      finish();
      continue;
    }
    if (i > 0 && halyn_core::is_uppercase(c)) {
      const char32_t previous = chars[i - 1];
      const bool lower_follows = i + 1 < chars.size() && halyn_core::is_lowercase(chars[i + 1]);
      if (halyn_core::is_lowercase(previous) || (halyn_core::is_uppercase(previous) && lower_follows)) finish();
    }
    halyn_core::append_utf8(current, c);
  }
  finish();
}

// ---------------------------------------------------------------------------
// Synonyms.

struct SynonymGroup {
  std::vector<std::string> words;
  std::vector<std::string> stems;
};

const std::vector<SynonymGroup>& synonym_groups() {
  static const std::vector<SynonymGroup> groups = [] {
    const std::vector<std::vector<std::string_view>> table = {
        {"auth", "authenticate", "authorization", "credential", "login", "jwt", "token", "verify"},
        {"db", "database", "sql", "query", "postgres", "sqlite", "mysql"},
        {"err", "error", "exception", "panic", "fail", "failure"},
        {"config", "configuration", "setting", "preference", "option"},
        {"msg", "message", "notification", "alert", "event"},
        {"req", "request", "http", "api", "endpoint", "route"},
        {"resp", "response", "reply", "result", "output"},
        {"mem", "memory", "cache", "buffer", "storage"},
        {"exec", "execute", "run", "invoke", "call", "dispatch"},
        {"parse", "deserialize", "decode", "unmarshal", "extract"},
        {"serial", "serialize", "encode", "marshal", "format"},
        {"nav", "navigate", "redirect", "goto"},
    };
    std::vector<SynonymGroup> out;
    for (const auto& words : table) {
      SynonymGroup& group = out.emplace_back();
      for (const std::string_view word : words) {
        group.words.emplace_back(word);
        group.stems.push_back(stem(word));
      }
    }
    return out;
  }();
  return groups;
}

}  // namespace

ContentType detect_content_type(std::string_view text) {
  const std::string_view trimmed = halyn_core::trim_whitespace(text);
  if (!trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[') &&
      (trimmed.back() == '}' || trimmed.back() == ']')) {
    return ContentType::structured;
  }
  if (trimmed.starts_with("---")) return ContentType::structured;
  if (is_mostly_key_value_lines(trimmed)) return ContentType::structured;

  ContentType best = ContentType::code;
  std::size_t best_score = 0;
  for (const LanguageMarkers& language : language_markers()) {
    const std::size_t score = count_contained(text, language.markers);
    if (score >= best_score) {
      best = language.type;
      best_score = score;
    }
  }
  if (best_score >= 2) return best;
  if (!looks_like_code(text)) return ContentType::prose;
  return best_score == 1 ? best : ContentType::code;
}

std::vector<std::string_view> internal::prose_fragments(std::string_view text) {
  std::vector<std::string_view> pieces;
  for_each_piece(text, is_prose_separator, [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

TermSet tokenize(std::string_view text) {
  TermSet terms;
  for (const std::string_view piece : internal::prose_fragments(text)) {
    std::string term = halyn_core::to_lowercase(piece);
    if (!term.empty()) terms.insert(std::move(term));
  }
  return terms;
}

std::vector<std::string_view> tokenize_code(std::string_view text) {
  std::vector<std::string_view> pieces;
  for_each_piece(text, is_code_separator, [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

TermSet tokenize_for_content(std::string_view text, ContentType type) {
  if (!is_code(type)) return tokenize(text);
  const TermSet& stop = stop_words(type);
  TermSet terms;
  for (const std::string_view piece : tokenize_code(text)) {
    split_identifier(piece, [&](std::string part) {
      if (part.size() >= 2 && !stop.contains(part)) terms.insert(std::move(part));
    });
  }
  return terms;
}

std::string stem(std::string_view word) {
  std::string lower = halyn_core::to_lowercase(word);
  if (lower.size() < 4) return lower;
  static constexpr std::string_view kSuffixes[] = {"ation", "tion", "ment", "ness", "able", "ible", "ence",
                                                   "ance",  "ing",  "ful",  "ous",  "ive",  "ize",  "ise",
                                                   "ify",   "ate",  "ed",   "er",   "ly",   "al",   "es"};
  for (const std::string_view suffix : kSuffixes) {
    if (lower.ends_with(suffix) && lower.size() - suffix.size() >= 3) {
      lower.resize(lower.size() - suffix.size());
      return lower;
    }
  }
  if (lower.ends_with('s') && !lower.ends_with("ss")) lower.pop_back();
  return lower;
}

TermSet synonym_expand(std::string_view term) {
  const std::string word = halyn_core::to_lowercase(term);
  const std::string word_stem = stem(word);
  TermSet out;
  for (const SynonymGroup& group : synonym_groups()) {
    const bool matches = std::find(group.words.begin(), group.words.end(), word) != group.words.end() ||
                         std::find(group.stems.begin(), group.stems.end(), word_stem) != group.stems.end();
    if (matches) out.insert(group.words.begin(), group.words.end());
  }
  return out;
}

}  // namespace halyn_memgine::graph
