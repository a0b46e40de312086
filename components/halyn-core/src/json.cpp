// Value model, number and string forms, fault texts.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "halyn/core/json/internal/tape.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "json_text.hpp"
#include "halyn/core/text.hpp"

namespace halyn_core::json {

// ---------------------------------------------------------------------------
// Equality.

namespace {

enum class NumberKind { non_negative, negative, floating, none };

NumberKind number_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_unsigned: return NumberKind::non_negative;
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() >= 0 ? NumberKind::non_negative : NumberKind::negative;
    case Json::value_t::number_float: return NumberKind::floating;
    default: return NumberKind::none;
  }
}

}  // namespace

bool exactly_equal(const Json& a, const Json& b) {
  if (a.is_number() || b.is_number()) {
    auto ka = number_kind(a);
    auto kb = number_kind(b);
    if (ka != kb || ka == NumberKind::none) return false;
    switch (ka) {
      case NumberKind::non_negative: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
      case NumberKind::negative: return a.get<std::int64_t>() == b.get<std::int64_t>();
      default: return a.get<double>() == b.get<double>();
    }
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!exactly_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !exactly_equal(i->second, j->second)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

// ---------------------------------------------------------------------------
// Numbers.

namespace {

// The digits of `value` in scientific form, `precision` digits after the
// point, or the shortest that read back to `value` when it is absent.
template <class F>
ShortestDecimal decimal_of(F value, std::optional<int> precision = std::nullopt) {
  ShortestDecimal d;
  d.negative = std::signbit(value);
  char buf[48];
  // [-]d[.ddd]e[+-]xx
  auto result = precision ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, *precision)
                          : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = result.ptr;
  if (*p == '-') ++p;
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits[d.length++] = *p;
    ++p;
  }
  int exponent = 0;
  if (p < end) {
    ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::from_chars(p, end, exponent);
    if (negative) exponent = -exponent;
  }
  d.point = exponent + 1;
  return d;
}

// Powers of ten as doubles: exact up to 10^22, the others the nearest.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23};
constexpr double kNegativePowersOfTen[] = {1e0,  1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6, 1e-7,
                                           1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14};
constexpr int kExact = 22;

// The double nearest to a decimal of at most 9 digits. While 10^|exponent|
// is exact in a double (up to 10^22), one multiplication or division rounds
// once, to the nearest double; further out, the decimal is read as text.
double nearest_double(const ShortestDecimal& d) {
  std::uint64_t digits = 0;
  for (int i = 0; i < d.length; ++i) digits = digits * 10 + static_cast<unsigned>(d.digits[i] - '0');
  const int exponent = d.point - d.length;  // the decimal is digits * 10^exponent
  double magnitude = 0;
  if (exponent >= 0 && exponent <= kExact) {
    magnitude = static_cast<double>(digits) * kPowersOfTen[exponent];
  } else if (exponent < 0 && -exponent <= kExact) {
    magnitude = static_cast<double>(digits) / kPowersOfTen[-exponent];
  } else {
    char text[32];
    const auto end = fmt::format_to(text, "{}e{}", digits, exponent);
    std::from_chars(text, end, magnitude);
  }
  return d.negative ? -magnitude : magnitude;
}

// A float's text and the number it says. The readers read a number as the
// nearest double and a float as the float nearest to that, so the digits
// are the shortest that read back to `value` by that route. For two floats
// (±0x1.5c87fap-84) the shortest digits lie so near the midpoint to a
// neighbour that the double between rounds to the neighbour; they take one
// digit more.
struct FloatDecimal {
  ShortestDecimal digits;
  double number = 0;
};

FloatDecimal float_decimal(float value) {
  FloatDecimal d{decimal_of(value), 0};
  d.number = nearest_double(d.digits);
  while (internal::nearest_float(d.number) != value) {
    d.digits = decimal_of(value, d.digits.length);  // one digit more than before
    d.number = nearest_double(d.digits);
  }
  return d;
}

// float_decimal(value).number without writing digits, for the floats of
// ordinary size (embeddings and scores among them): false when it does not
// apply (zeros, denormals, powers of two, a magnitude outside 1e-14..1e22, a
// scaled value within reach of a tie), and the caller takes float_decimal.
// The k-digit decimal nearest to the float is found in doubles: scaled by an
// exact power of ten, rounded to a whole number, divided back, each step
// rounding once. The least k whose decimal reads back to the float gives the
// shortest digits (a float's rounding interval is symmetric unless it is a
// power of two, so the nearest k-digit decimal lies in it whenever one
// does), and reading back is monotone in k, so the search starts at 7 digits,
// where most floats end. Checked against float_decimal for every float.
bool ordinary_float_number(float value, double& out) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const int biased_exponent = static_cast<int>((bits >> 23) & 0xFF);
  if (biased_exponent == 0 || biased_exponent == 0xFF || (bits & 0x7FFFFF) == 0) return false;
  const float magnitude = std::fabs(value);
  const double x = magnitude;
  // floor(log10(x)) is this or one more: 78913 / 2^18 is log10(2) from below.
  int e10 = ((biased_exponent - 127) * 78913) >> 18;
  if (e10 < -14 || e10 > 21) return false;
  if (x >= (e10 + 1 >= 0 ? kPowersOfTen[e10 + 1] : kNegativePowersOfTen[-(e10 + 1)])) ++e10;
  // The k-digit decimal nearest to x, as the double nearest to it; false
  // when x scaled lies too near a tie for the rounding to be sure.
  const auto rounded = [&](int k, double& number) {
    const int scale = k - 1 - e10;  // within -22..22
    const double y = scale >= 0 ? x * kPowersOfTen[scale] : x / kPowersOfTen[-scale];
    const double below = std::floor(y);
    const double fraction = y - below;
    if (std::fabs(fraction - 0.5) < 1e-6) return false;
    const double digits = fraction > 0.5 ? below + 1 : below;
    number = scale >= 0 ? digits / kPowersOfTen[scale] : digits * kPowersOfTen[-scale];
    return true;
  };
  const auto reads_back = [&](double number) { return internal::nearest_float(number) == magnitude; };
  int k = 7;
  double number = 0;
  if (!rounded(k, number)) return false;
  if (reads_back(number)) {
    for (double fewer = 0; k > 1; --k) {
      if (!rounded(k - 1, fewer)) return false;
      if (!reads_back(fewer)) break;
      number = fewer;
    }
  } else {
    do {
      if (++k > 9 || !rounded(k, number)) return false;
    } while (!reads_back(number));
  }
  out = value < 0 ? -number : number;
  return true;
}

void append_laid_out(std::string& out, const ShortestDecimal& d, int max_point, int min_point) {
  append_decimal(out, d, DecimalLayout{max_point, min_point, ".0", false});
}

}  // namespace

ShortestDecimal shortest_decimal(double value) { return decimal_of(value); }
ShortestDecimal shortest_decimal(float value) { return float_decimal(value).digits; }

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_laid_out(out, decimal_of(value), 16, -5);
}

void append_float(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_laid_out(out, float_decimal(value).digits, 13, -6);
}

double as_written(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  // A whole float up to 2^24 is its own shortest text.
  const float magnitude = std::fabs(value);
  if (magnitude <= 0x1p24F && magnitude == std::trunc(magnitude)) return static_cast<double>(value);
  if (double number = 0; ordinary_float_number(value, number)) return number;
  return float_decimal(value).number;
}

std::string format_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

void append_decimal(std::string& out, const ShortestDecimal& d, const DecimalLayout& layout) {
  if (d.negative) out.push_back('-');
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
  const int length = d.length;
  const int point = d.point;
  if (point >= length && point <= layout.max_point) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += layout.whole_suffix;
  } else if (point > 0 && point <= layout.max_point) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > layout.min_point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    if (layout.exponent_plus && point > 0) out.push_back('+');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, point - 1);
    out.append(buf, r.ptr);
  }
}

// ---------------------------------------------------------------------------
// Strings.

void append_quoted(std::string& out, std::string_view text) { put_quoted(out, text); }

bool is_utf8_throughout(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return is_utf8(value.get_ref<const std::string&>());
    case Json::value_t::array:
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!is_utf8_throughout(element)) return false;
      }
      return true;
    case Json::value_t::object:
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!is_utf8(key) || !is_utf8_throughout(member)) return false;
      }
      return true;
    default: return true;
  }
}

std::pair<std::size_t, std::size_t> text_position(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  std::string_view head = text.substr(0, index);
  auto newline = head.rfind('\n');
  std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) {
    if (head[i] == '\n') ++line;
  }
  return {line, index - line_start};
}

// ---------------------------------------------------------------------------
// Fault texts.

std::string Fault::message() const {
  std::string out = text;
  if (!member.empty()) out += fmt::format(" in member `{}`", member);
  if (line != 0) out += fmt::format(" at line {} column {}", line, column);
  return out;
}

std::string Reader::describe_found(std::string_view text) const {
  if (withholds_strings()) return "string";
  return describe_string(text);
}

Fault Reader::variant_fault(std::string_view name, std::span<const std::string_view> variants) const {
  if (!withholds_strings()) return unknown_variant(name, variants);
  if (variants.empty()) return custom_fault("unknown variant, there are no variants");
  return custom_fault(fmt::format("unknown variant, expected {}", one_of(variants)));
}

Fault Reader::in_member(std::string_view name, Fault fault) const {
  if (!withholds_strings()) return fault;
  fault.member = fault.member.empty() ? std::string(name) : fmt::format("{}.{}", name, fault.member);
  return fault;
}

Fault custom_fault(std::string text) { return Fault{JsonErrc::data, std::move(text)}; }

Fault invalid_type(std::string_view unexpected, std::string_view expected) {
  return custom_fault(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

Fault invalid_value(std::string_view unexpected, std::string_view expected) {
  return custom_fault(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

Fault invalid_length(std::size_t length, std::string_view expected) {
  return custom_fault(fmt::format("invalid length {}, expected {}", length, expected));
}

Fault missing_field(std::string_view name) { return custom_fault(fmt::format("missing field `{}`", name)); }

Fault duplicate_field(std::string_view name) { return custom_fault(fmt::format("duplicate field `{}`", name)); }

Fault unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  if (fields.empty()) return custom_fault(fmt::format("unknown field `{}`, there are no fields", name));
  return custom_fault(fmt::format("unknown field `{}`, expected {}", name, one_of(fields)));
}

Fault unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  if (variants.empty()) return custom_fault(fmt::format("unknown variant `{}`, there are no variants", name));
  return custom_fault(fmt::format("unknown variant `{}`, expected {}", name, one_of(variants)));
}

std::string one_of(std::span<const std::string_view> names, std::string_view none) {
  switch (names.size()) {
    case 0: return std::string(none);
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

std::string describe(const Number& n) {
  switch (n.type) {
    case Number::Type::unsigned_integer: return fmt::format("integer `{}`", n.u);
    case Number::Type::signed_integer: return fmt::format("integer `{}`", n.i);
    case Number::Type::floating: {
      std::string out = "floating point `";
      if (std::isfinite(n.f)) {
        append_float(out, n.f);
      } else {
        out += std::isnan(n.f) ? "NaN" : n.f > 0 ? "inf" : "-inf";
      }
      out.push_back('`');
      return out;
    }
  }
  return {};
}

// Quoted with the escapes of a debug rendering: \t \r \n \" \\ \0, and
// \u{..} for other control characters.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return describe_bool(value.get<bool>());
    case Json::value_t::number_unsigned: return describe(Number::of_unsigned(value.get<std::uint64_t>()));
    case Json::value_t::number_integer: {
      auto v = value.get<std::int64_t>();
      return describe(v >= 0 ? Number::of_unsigned(static_cast<std::uint64_t>(v)) : Number::of_signed(v));
    }
    case Json::value_t::number_float: return describe(Number::of_float(value.get<double>()));
    case Json::value_t::string: return describe_string(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "null";
  }
}

VariantNames::VariantNames(std::vector<std::string_view> all)
    : names(std::move(all)), expected(one_of(names)), signatures_(internal::name_signatures(names)) {}

}  // namespace halyn_core::json
