#include "semver.hpp"

#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "halyn/core/text.hpp"

namespace halyn_registry::install::semver {
namespace {

using Status = halyn_core::Result<void, std::string>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return halyn_core::is_ascii_alnum(c) || c == '-'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::string shown(std::string_view rest) {
  if (rest.empty()) return "end of input";
  return fmt::format("character '{}'", rest.front());
}

// Reads the text byte by byte; every error names what was being read.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool done() const { return rest_.empty(); }
  bool at(char c) const { return !rest_.empty() && rest_.front() == c; }
  bool at_wildcard() const { return !rest_.empty() && is_wildcard(rest_.front()); }
  void skip(std::size_t n = 1) { rest_.remove_prefix(n); }
  void skip_blanks() {
    while (!rest_.empty() && is_blank(rest_.front())) rest_.remove_prefix(1);
  }
  std::string_view rest() const { return rest_; }

  halyn_core::Result<std::uint64_t, std::string> number(std::string_view what) {
    std::size_t n = 0;
    while (n < rest_.size() && is_digit(rest_[n])) ++n;
    if (n == 0) return std::unexpected(fmt::format("unexpected {} while parsing {}", shown(rest_), what));
    if (n > 1 && rest_.front() == '0') return std::unexpected(fmt::format("invalid leading zero in {}", what));
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(rest_.data(), rest_.data() + n, value);
    if (parsed.ec != std::errc{}) return std::unexpected(fmt::format("value of {} exceeds u64::MAX", what));
    rest_.remove_prefix(n);
    return value;
  }

  // Dot-separated identifiers after "-" or "+"; a pre-release's numeric
  // identifiers have no leading zero.
  halyn_core::Result<std::vector<std::string>, std::string> identifiers(std::string_view what, bool numeric_rule) {
    std::vector<std::string> out;
    while (true) {
      std::size_t n = 0;
      while (n < rest_.size() && is_identifier_char(rest_[n])) ++n;
      if (n == 0) return std::unexpected(fmt::format("empty identifier segment in {}", what));
      const std::string_view identifier = rest_.substr(0, n);
      if (numeric_rule && n > 1 && identifier.front() == '0' && all_digits(identifier)) {
        return std::unexpected(fmt::format("invalid leading zero in {} identifier", what));
      }
      out.emplace_back(identifier);
      rest_.remove_prefix(n);
      if (!at('.')) return out;
      skip();
    }
  }

  // "-pre" and "+build" after a full version.
  Status suffixes(Prerelease& pre, std::string* build) {
    if (at('-')) {
      skip();
      HALYN_ASSIGN_OR_RETURN(pre.identifiers, identifiers("pre-release", true));
    }
    if (at('+')) {
      skip();
      HALYN_ASSIGN_OR_RETURN(const auto parts, identifiers("build metadata", false));
      if (build != nullptr) *build = fmt::format("{}", fmt::join(parts, "."));
    }
    return {};
  }

 private:
  std::string_view rest_;
};

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Cargo's comparator rules, part by part: a missing part matches any value.
bool matches_exact(const Comparator& c, const Version& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  if (c.patch && v.patch != *c.patch) return false;
  return compare(v.pre, c.pre) == 0;
}

bool matches_greater(const Comparator& c, const Version& v) {
  if (v.major != c.major) return v.major > c.major;
  if (!c.minor) return false;
  if (v.minor != *c.minor) return v.minor > *c.minor;
  if (!c.patch) return false;
  if (v.patch != *c.patch) return v.patch > *c.patch;
  return compare(v.pre, c.pre) > 0;
}

bool matches_less(const Comparator& c, const Version& v) {
  if (v.major != c.major) return v.major < c.major;
  if (!c.minor) return false;
  if (v.minor != *c.minor) return v.minor < *c.minor;
  if (!c.patch) return false;
  if (v.patch != *c.patch) return v.patch < *c.patch;
  return compare(v.pre, c.pre) < 0;
}

bool matches_tilde(const Comparator& c, const Version& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  if (c.patch && v.patch != *c.patch) return v.patch > *c.patch;
  return compare(v.pre, c.pre) >= 0;
}

// Versions at or above the comparator's that keep its left-most non-zero part.
bool matches_caret(const Comparator& c, const Version& v) {
  if (v.major != c.major) return false;
  if (!c.minor) return true;
  if (!c.patch) return c.major > 0 ? v.minor >= *c.minor : v.minor == *c.minor;
  if (c.major > 0) {
    if (v.minor != *c.minor) return v.minor > *c.minor;
    if (v.patch != *c.patch) return v.patch > *c.patch;
  } else if (*c.minor > 0) {
    if (v.minor != *c.minor) return false;
    if (v.patch != *c.patch) return v.patch > *c.patch;
  } else if (v.minor != *c.minor || v.patch != *c.patch) {
    return false;
  }
  return compare(v.pre, c.pre) >= 0;
}

bool matches(const Comparator& c, const Version& v) {
  switch (c.op) {
    case Comparator::Op::exact:
    case Comparator::Op::wildcard: return matches_exact(c, v);
    case Comparator::Op::greater: return matches_greater(c, v);
    case Comparator::Op::greater_eq: return matches_exact(c, v) || matches_greater(c, v);
    case Comparator::Op::less: return matches_less(c, v);
    case Comparator::Op::less_eq: return matches_exact(c, v) || matches_less(c, v);
    case Comparator::Op::tilde: return matches_tilde(c, v);
    case Comparator::Op::caret: return matches_caret(c, v);
  }
  return false;
}

// A pre-release version is only admitted by a comparator of its own
// major.minor.patch that carries a pre-release too.
bool admits_prerelease(const Comparator& c, const Version& v) {
  return c.major == v.major && c.minor == v.minor && c.patch == v.patch && !c.pre.empty();
}

Comparator::Op read_op(Cursor& cursor) {
  using Op = Comparator::Op;
  const std::string_view rest = cursor.rest();
  const auto take = [&](std::size_t n, Op op) {
    cursor.skip(n);
    return op;
  };
  if (rest.starts_with(">=")) return take(2, Op::greater_eq);
  if (rest.starts_with("<=")) return take(2, Op::less_eq);
  if (rest.starts_with("=")) return take(1, Op::exact);
  if (rest.starts_with(">")) return take(1, Op::greater);
  if (rest.starts_with("<")) return take(1, Op::less);
  if (rest.starts_with("~")) return take(1, Op::tilde);
  if (rest.starts_with("^")) return take(1, Op::caret);
  return Op::caret;
}

halyn_core::Result<Comparator, std::string> read_comparator(Cursor& cursor) {
  Comparator c;
  const bool explicit_op = !cursor.done() && std::string_view("=<>~^").find(cursor.rest().front()) != std::string_view::npos;
  c.op = read_op(cursor);
  cursor.skip_blanks();
  if (cursor.at_wildcard()) {
    return std::unexpected(explicit_op ? std::string("unexpected wildcard after an operator")
                                       : std::string("a wildcard may only stand alone or after a version part"));
  }
  HALYN_ASSIGN_OR_RETURN(c.major, cursor.number("major version number"));
  bool wildcard = false;
  for (auto* part : {&c.minor, &c.patch}) {
    if (!cursor.at('.')) break;
    cursor.skip();
    if (cursor.at_wildcard()) {
      cursor.skip();
      wildcard = true;
      // Once a part is a wildcard, the parts after it may only be too.
      if (cursor.at('.')) {
        cursor.skip();
        if (!cursor.at_wildcard()) return std::unexpected(std::string("unexpected version part after a wildcard"));
        cursor.skip();
      }
      break;
    }
    HALYN_ASSIGN_OR_RETURN(*part, cursor.number(part == &c.minor ? "minor version number" : "patch version number"));
  }
  // After an operator a wildcard part is a part left off.
  if (wildcard && !explicit_op) c.op = Comparator::Op::wildcard;
  if (c.patch) {
    HALYN_TRY(cursor.suffixes(c.pre, nullptr));
  } else if (cursor.at('-') || cursor.at('+')) {
    return std::unexpected(std::string("unexpected pre-release or build metadata on a partial version"));
  }
  return c;
}

}  // namespace

int compare(const Prerelease& a, const Prerelease& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
  const std::size_t n = std::min(a.identifiers.size(), b.identifiers.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.identifiers[i];
    const std::string& y = b.identifiers[i];
    const bool x_numeric = all_digits(x);
    const bool y_numeric = all_digits(y);
    int order = 0;
    if (x_numeric && y_numeric) {
      // Without leading zeros, the longer number is the larger.
      order = x.size() != y.size() ? compare_numbers(x.size(), y.size()) : x.compare(y);
    } else if (x_numeric != y_numeric) {
      order = x_numeric ? -1 : 1;
    } else {
      order = x.compare(y);
    }
    if (order != 0) return order < 0 ? -1 : 1;
  }
  return compare_numbers(a.identifiers.size(), b.identifiers.size());
}

std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += fmt::format("-{}", fmt::join(pre.identifiers, "."));
  if (!build.empty()) out += "+" + build;
  return out;
}

halyn_core::Result<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  Cursor cursor(text);
  Version v;
  HALYN_ASSIGN_OR_RETURN(v.major, cursor.number("major version number"));
  if (!cursor.at('.')) return std::unexpected(fmt::format("unexpected {} after major version number", shown(cursor.rest())));
  cursor.skip();
  HALYN_ASSIGN_OR_RETURN(v.minor, cursor.number("minor version number"));
  if (!cursor.at('.')) return std::unexpected(fmt::format("unexpected {} after minor version number", shown(cursor.rest())));
  cursor.skip();
  HALYN_ASSIGN_OR_RETURN(v.patch, cursor.number("patch version number"));
  HALYN_TRY(cursor.suffixes(v.pre, &v.build));
  if (!cursor.done()) return std::unexpected(fmt::format("unexpected {} after the version", shown(cursor.rest())));
  return v;
}

halyn_core::Result<Requirement, std::string> parse_requirement(std::string_view text) {
  Cursor cursor(text);
  cursor.skip_blanks();
  Requirement requirement;
  if (cursor.done()) return requirement;
  if (cursor.at_wildcard()) {
    cursor.skip();
    cursor.skip_blanks();
    if (cursor.done()) return requirement;
    return std::unexpected(fmt::format("unexpected {} after a wildcard", shown(cursor.rest())));
  }
  while (true) {
    HALYN_ASSIGN_OR_RETURN(Comparator c, read_comparator(cursor));
    requirement.comparators.push_back(std::move(c));
    cursor.skip_blanks();
    if (cursor.done()) return requirement;
    if (!cursor.at(',')) {
      return std::unexpected(fmt::format("expected comma after the version, found {}", shown(cursor.rest())));
    }
    cursor.skip();
    cursor.skip_blanks();
  }
}

bool Requirement::matches(const Version& version) const {
  for (const Comparator& c : comparators) {
    if (!semver::matches(c, version)) return false;
  }
  if (version.pre.empty()) return true;
  for (const Comparator& c : comparators) {
    if (admits_prerelease(c, version)) return true;
  }
  return false;
}

}  // namespace halyn_registry::install::semver
