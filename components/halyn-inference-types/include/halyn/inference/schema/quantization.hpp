// How a catalog model's weights are quantised (`Quantization`, with its
// method `QuantScheme`), and the label grammar that reads bit width and
// method out of a label such as "q4_k_m" or "4bit" (`Quantization::parse`).
//
// JSON form (the value of a row's `quantization`):
// - a string: the label, read by `parse` (trimmed; no group size);
// - an object of `bits` (u8), `scheme`, `group_size` (u32), each of which
//   may be null or absent, and `label` (required, kept as given, untrimmed);
//   an absent or null `bits` or `scheme` comes from the label, an absent
//   `group_size` stays absent. Any other member is refused, and so is every
//   other JSON type, the array form included: "... expected a quantization
//   label string, or an object with a `label` field".
// Writing gives the label alone when parsing it gives exactly this
// quantisation back, and otherwise the object of `bits` and `group_size`
// (each when present), `label` and `scheme`.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "halyn/core/record.hpp"

namespace halyn_inference::schema {

enum class QuantScheme : std::uint8_t {
  affine_group_int,    // small bit widths: "4bit"
  block_scaled_float,  // micro-scaling floats: "mxfp4"
  k_quant_mixed,       // k-quants and i-quants: "q4_k_m", "iq2_xs"
  rtn_block,           // round-to-nearest blocks: "q8_0"
  unquantized,         // full and half precision, "none"
  unknown,             // a label the grammar does not recognise
};

const halyn_core::json::Enumeration<QuantScheme>& json_enum(std::type_identity<QuantScheme>);

struct Quantization {
  std::optional<std::uint8_t> bits;  // per weight
  QuantScheme scheme = QuantScheme::unknown;
  std::optional<std::uint32_t> group_size;  // weights per quantisation group
  std::string label;

  // Reads bits and scheme out of `label` without its surrounding Unicode
  // white space, which is the label kept; never fails (an unrecognised label
  // has scheme `unknown` and no bits) and never gives a group size.
  static Quantization parse(std::string_view label);

  friend bool operator==(const Quantization&, const Quantization&) = default;
};

// The decimal number the ASCII digits at the start of `text` make (leading
// zeros allowed) and how many bytes they take; none when `text` does not
// start with a digit or the number exceeds 255.
std::optional<std::pair<std::uint8_t, std::size_t>> leading_number(std::string_view text);

struct QuantizationCodec {
  halyn_core::json::Status read(halyn_core::json::Reader& r, Quantization& out) const;
  void write(halyn_core::json::Writer& w, const Quantization& value) const;
};

inline QuantizationCodec json_codec(std::type_identity<Quantization>) { return {}; }

}  // namespace halyn_inference::schema
