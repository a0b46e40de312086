#include "halyn/proto/canonical.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "halyn/core/json.hpp"

namespace halyn_proto::canonical {

namespace json = halyn_core::json;
using json::Json;

void InteroperableNumberValidator::unsigned_integer(std::uint64_t value) {
  if (value > kMaxSafeInteger) refuse(kUnsafeInteger);
}

void InteroperableNumberValidator::signed_integer(std::int64_t value) {
  if (value < -static_cast<std::int64_t>(kMaxSafeInteger) || value > static_cast<std::int64_t>(kMaxSafeInteger))
    refuse(kUnsafeInteger);
}

void InteroperableNumberValidator::floating(double value) {
  if (!std::isfinite(value)) refuse(kInvalidFloat);
}

void InteroperableNumberValidator::value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned: unsigned_integer(value.get<std::uint64_t>()); return;
    case Json::value_t::number_integer: signed_integer(value.get<std::int64_t>()); return;
    case Json::value_t::number_float: floating(value.get<double>()); return;
    case Json::value_t::array:
      for (const auto& element : value.get_ref<const Json::array_t&>()) this->value(element);
      return;
    case Json::value_t::object:
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) this->value(member);
      return;
    default: return;
  }
}

namespace {

// Number::prototype::toString of ECMAScript for a finite double: the
// shortest digits, plain between 1e-6 and 1e21, otherwise d.ddde±n; -0 is 0.
void append_number(std::string& out, double value) {
  if (value == 0) {
    out.push_back('0');
    return;
  }
  const json::ShortestDecimal d = json::shortest_decimal(value);
  if (d.negative) out.push_back('-');
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
  const int k = d.length;
  const int n = d.point;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(n - 1 >= 0 ? '+' : '-');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, std::abs(n - 1));
    out.append(buf, r.ptr);
  }
}

template <class I>
void append_integer(std::string& out, I value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int j = 1; j <= extra && i + j < utf8.size(); ++j) cp = (cp << 6) | (utf8[i + j] & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Byte order of UTF-8 is code-point order, which differs from UTF-16
// code-unit order only where a key holds a character from U+E000 up (lead
// bytes 0xEE and above); only then are the keys re-sorted.
bool needs_utf16_sort(const Json::object_t& members) {
  for (const auto& [key, member] : members) {
    for (char c : key) {
      if (static_cast<unsigned char>(c) >= 0xEE) return true;
    }
  }
  return false;
}

void write(std::string& out, const Json& value);

void write_member(std::string& out, bool& first, const std::string& key, const Json& member) {
  if (!first) out.push_back(',');
  first = false;
  json::append_quoted(out, key);
  out.push_back(':');
  write(out, member);
}

void write(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
    case Json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); return;
    case Json::value_t::number_float: append_number(out, value.get<double>()); return;
    case Json::value_t::string: json::append_quoted(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      const auto& members = value.get_ref<const Json::object_t&>();
      out.push_back('{');
      bool first = true;
      if (!needs_utf16_sort(members)) {
        for (const auto& [key, member] : members) write_member(out, first, key, member);
      } else {
        std::vector<std::pair<std::u16string, const Json::object_t::value_type*>> order;
        order.reserve(members.size());
        for (const auto& entry : members) order.emplace_back(utf16(entry.first), &entry);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [units, entry] : order) write_member(out, first, entry->first, entry->second);
      }
      out.push_back('}');
      return;
    }
    default: out += "null"; return;
  }
}

}  // namespace

std::string write_canonical(const Json& value) {
  std::string out;
  out.reserve(128);
  write(out, value);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(length) * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace halyn_proto::canonical
