#include "halyn/inference/schema/quantization.hpp"

#include <array>
#include <tuple>

#include "halyn/core/text.hpp"

namespace halyn_inference::schema {

namespace json = halyn_core::json;

const json::Enumeration<QuantScheme>& json_enum(std::type_identity<QuantScheme>) {
  static const json::Enumeration<QuantScheme> values({
      {QuantScheme::affine_group_int, "affine_group_int"},
      {QuantScheme::block_scaled_float, "block_scaled_float"},
      {QuantScheme::k_quant_mixed, "k_quant_mixed"},
      {QuantScheme::rtn_block, "rtn_block"},
      {QuantScheme::unquantized, "unquantized"},
      {QuantScheme::unknown, "unknown"},
  });
  return values;
}

std::optional<std::pair<std::uint8_t, std::size_t>> leading_number(std::string_view text) {
  std::size_t length = 0;
  unsigned value = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[length] - '0');
    ++length;
    if (value > 255) return std::nullopt;
  }
  if (length == 0) return std::nullopt;
  return std::pair{static_cast<std::uint8_t>(value), length};
}

namespace {

struct Word {
  std::string_view word;
  std::optional<std::uint8_t> bits;
  QuantScheme scheme;
};

constexpr std::array<Word, 13> kWords = {{
    {"bf16", 16, QuantScheme::unquantized},
    {"fp16", 16, QuantScheme::unquantized},
    {"f16", 16, QuantScheme::unquantized},
    {"half", 16, QuantScheme::unquantized},
    {"float16", 16, QuantScheme::unquantized},
    {"fp32", 32, QuantScheme::unquantized},
    {"f32", 32, QuantScheme::unquantized},
    {"full", 32, QuantScheme::unquantized},
    {"float32", 32, QuantScheme::unquantized},
    {"fp8", 8, QuantScheme::unknown},
    {"f8", 8, QuantScheme::unknown},
    {"float8", 8, QuantScheme::unknown},
    {"none", std::nullopt, QuantScheme::unquantized},
}};

// Bits and scheme of a label already trimmed and in small letters.
std::pair<std::optional<std::uint8_t>, QuantScheme> read_label(std::string_view s) {
  for (const Word& w : kWords) {
    if (s == w.word) return {w.bits, w.scheme};
  }
  if (s.starts_with("mxfp")) {
    if (const auto number = leading_number(s.substr(4))) return {number->first, QuantScheme::block_scaled_float};
    return {std::nullopt, QuantScheme::unknown};
  }
  if (s.size() >= 3 && s.ends_with("bit")) {
    std::string_view p = s.substr(0, s.size() - 3);
    while (p.ends_with('-')) p.remove_suffix(1);
    if (const auto number = leading_number(p); number && number->second == p.size()) {
      const std::uint8_t v = number->first;
      if (v >= 2 && v <= 8) return {v, QuantScheme::affine_group_int};
      if (v == 16 || v == 32) return {v, QuantScheme::unquantized};
    }
  }
  bool i_quant = false;
  std::string_view rest;
  if (s.starts_with("iq") || s.starts_with("tq")) {
    i_quant = true;
    rest = s.substr(2);
  } else if (s.starts_with('q')) {
    rest = s.substr(1);
  } else {
    return {std::nullopt, QuantScheme::unknown};
  }
  const auto number = leading_number(rest);
  if (!number || number->first == 0) return {std::nullopt, QuantScheme::unknown};
  if (i_quant) return {number->first, QuantScheme::k_quant_mixed};
  const std::string_view suffix = rest.substr(number->second);
  if (suffix.find("_k") != std::string_view::npos) return {number->first, QuantScheme::k_quant_mixed};
  if (suffix.starts_with("_0") || suffix.starts_with("_1")) return {number->first, QuantScheme::rtn_block};
  return {number->first, QuantScheme::unknown};
}

// The object form as read, before the label fills what it leaves out.
struct QuantizationObject {
  std::optional<std::uint8_t> bits;
  std::optional<QuantScheme> scheme;
  std::optional<std::uint32_t> group_size;
  std::string label;
};

const json::Record<QuantizationObject>& object_record() {
  using json::field;
  static const json::Record<QuantizationObject> record =
      json::Record<QuantizationObject>("Quantization", {
          field("bits", &QuantizationObject::bits),
          field("scheme", &QuantizationObject::scheme),
          field("group_size", &QuantizationObject::group_size),
          field("label", &QuantizationObject::label),
      }).deny_unknown_fields().deny_array_form("a quantization label string, or an object with a `label` field");
  return record;
}

}  // namespace

Quantization Quantization::parse(std::string_view label) {
  const std::string_view trimmed = halyn_core::trim_whitespace(label);
  Quantization out;
  out.label = std::string(trimmed);
  std::tie(out.bits, out.scheme) = read_label(halyn_core::ascii_lower(trimmed));
  return out;
}

json::Status QuantizationCodec::read(json::Reader& r, Quantization& out) const {
  HALYN_ASSIGN_OR_RETURN(const json::Kind kind, r.peek());
  if (kind == json::Kind::string) {
    HALYN_ASSIGN_OR_RETURN(const std::string_view label, r.read_string("a string"));
    out = Quantization::parse(label);
    return {};
  }
  QuantizationObject given;
  if (auto s = object_record().read(r, given); !s) return s;
  const Quantization parsed = Quantization::parse(given.label);
  out.bits = given.bits ? given.bits : parsed.bits;
  out.scheme = given.scheme.value_or(parsed.scheme);
  out.group_size = given.group_size;
  out.label = std::move(given.label);
  return {};
}

void QuantizationCodec::write(json::Writer& w, const Quantization& value) const {
  if (!value.group_size) {
    const Quantization parsed = Quantization::parse(value.label);
    if (parsed.label == value.label && parsed.bits == value.bits && parsed.scheme == value.scheme) {
      w.string(value.label);
      return;
    }
  }
  w.begin_object();
  if (value.bits) {
    w.plain_key("bits");
    w.unsigned_integer(*value.bits);
  }
  if (value.group_size) {
    w.plain_key("group_size");
    w.unsigned_integer(*value.group_size);
  }
  w.plain_key("label");
  w.string(value.label);
  w.plain_key("scheme");
  json::Codec<QuantScheme>::write(w, value.scheme);
  w.end_object();
}

}  // namespace halyn_inference::schema
