#include "schema_values.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/regex.hpp"

namespace halyn_validator::detail {
namespace {

bool is_integer_kind(const Json& v) { return v.is_number_integer(); }

// Integers as a sign and a magnitude, so that every 64-bit value compares
// exactly.
struct Whole {
  bool negative;
  std::uint64_t magnitude;
};

Whole whole(const Json& v) {
  if (v.is_number_unsigned()) return {false, v.get<std::uint64_t>()};
  std::int64_t i = v.get<std::int64_t>();
  if (i >= 0) return {false, static_cast<std::uint64_t>(i)};
  return {true, static_cast<std::uint64_t>(-(i + 1)) + 1};
}

int compare_whole(Whole a, Whole b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  if (a.magnitude == b.magnitude) return 0;
  bool less = a.magnitude < b.magnitude;
  if (a.negative) less = !less;
  return less ? -1 : 1;
}

long double as_long_double(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<long double>(v.get<std::int64_t>());
  return static_cast<long double>(v.get<double>());
}

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  if (!is_digits(t.substr(0, 4)) || !is_digits(t.substr(5, 2)) || !is_digits(t.substr(8, 2))) return false;
  int year = std::stoi(std::string(t.substr(0, 4)));
  int month = std::stoi(std::string(t.substr(5, 2)));
  int day = std::stoi(std::string(t.substr(8, 2)));
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

bool is_ipv4(std::string_view t) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t dot = t.find('.', i);
    std::string_view part = t.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (!is_digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0') || std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

bool is_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

}  // namespace

std::string show(const Json& value) { return halyn_core::json::write(value); }

bool is_number(const Json& value) { return value.is_number(); }

bool is_non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return true;
  if (value.is_number_integer()) return value.get<std::int64_t>() >= 0;
  if (value.is_number_float()) {
    double d = value.get<double>();
    return std::isfinite(d) && d >= 0 && std::floor(d) == d && d < 1.8e19;
  }
  return false;
}

int compare_numbers(const Json& a, const Json& b) {
  if (is_integer_kind(a) && is_integer_kind(b)) return compare_whole(whole(a), whole(b));
  long double x = as_long_double(a);
  long double y = as_long_double(b);
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}

bool is_multiple_of(const Json& value, const Json& divisor) {
  if (is_integer_kind(value) && is_integer_kind(divisor)) {
    Whole v = whole(value);
    Whole d = whole(divisor);
    return d.magnitude != 0 && v.magnitude % d.magnitude == 0;
  }
  double v = static_cast<double>(as_long_double(value));
  double d = static_cast<double>(as_long_double(divisor));
  if (divisor.is_number_float()) {
    double quotient = v / d;
    if (!std::isfinite(quotient)) return false;
    return std::trunc(quotient) == quotient;
  }
  return std::fmod(v, d) == 0;
}

bool schema_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!schema_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !schema_equal(*i, *j)) return false;
    }
    return true;
  }
  return a == b;
}

bool is_type_name(std::string_view name) {
  return name == "null" || name == "boolean" || name == "object" || name == "array" || name == "number" ||
         name == "string" || name == "integer";
}

bool is_type(const Json& value, std::string_view name, bool integer_floats) {
  if (name == "null") return value.is_null();
  if (name == "boolean") return value.is_boolean();
  if (name == "object") return value.is_object();
  if (name == "array") return value.is_array();
  if (name == "number") return value.is_number();
  if (name == "string") return value.is_string();
  if (name == "integer") {
    if (value.is_number_integer()) return true;
    if (!integer_floats || !value.is_number_float()) return false;
    double d = value.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
  }
  return false;
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

bool is_checked_format(std::string_view format) {
  return format == "date" || format == "email" || format == "ipv4" || format == "regex" || format == "uuid";
}

bool conforms_to_format(std::string_view format, std::string_view text) {
  if (format == "date") return is_date(text);
  if (format == "email") return text.find('@') != std::string_view::npos;
  if (format == "ipv4") return is_ipv4(text);
  if (format == "uuid") return is_uuid(text);
  if (format == "regex") return halyn_core::Regex::compile(text).has_value();
  return true;
}

}  // namespace halyn_validator::detail
