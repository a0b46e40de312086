#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "canonical_cases.hpp"
#include "halyn/inference/schema/quantization.hpp"

namespace schema_quantization_test {

using canonical_cases::Case;
using halyn_inference::schema::leading_number;
using halyn_inference::schema::Quantization;
using halyn_inference::schema::QuantScheme;

constexpr std::optional<std::uint8_t> kNoBits;

TEST(QuantizationLabels, Parse) {
  struct Row {
    const char* label;
    const char* kept;
    std::optional<std::uint8_t> bits;
    QuantScheme scheme;
  };
  const Row rows[] = {
      {"", "", kNoBits, QuantScheme::unknown},
      {" \t\u3000 ", "", kNoBits, QuantScheme::unknown},
      {"none", "none", kNoBits, QuantScheme::unquantized},
      {"BF16", "BF16", 16, QuantScheme::unquantized},
      {"Half", "Half", 16, QuantScheme::unquantized},
      {"float16", "float16", 16, QuantScheme::unquantized},
      {"fp16", "fp16", 16, QuantScheme::unquantized},
      {"F16", "F16", 16, QuantScheme::unquantized},
      {"FP32", "FP32", 32, QuantScheme::unquantized},
      {"full", "full", 32, QuantScheme::unquantized},
      {"f32", "f32", 32, QuantScheme::unquantized},
      {"float32", "float32", 32, QuantScheme::unquantized},
      {"float8", "float8", 8, QuantScheme::unknown},
      {"fp8", "fp8", 8, QuantScheme::unknown},
      {"f8", "f8", 8, QuantScheme::unknown},
      {"mxfp4", "mxfp4", 4, QuantScheme::block_scaled_float},
      {"mxfp8-moe", "mxfp8-moe", 8, QuantScheme::block_scaled_float},
      {"MXFP0", "MXFP0", 0, QuantScheme::block_scaled_float},
      {"mxfp", "mxfp", kNoBits, QuantScheme::unknown},
      {"4bit", "4bit", 4, QuantScheme::affine_group_int},
      {"4-bit", "4-bit", 4, QuantScheme::affine_group_int},
      {"4--bit", "4--bit", 4, QuantScheme::affine_group_int},
      {"8BIT", "8BIT", 8, QuantScheme::affine_group_int},
      {"2bit", "2bit", 2, QuantScheme::affine_group_int},
      {"16bit", "16bit", 16, QuantScheme::unquantized},
      {"32bit", "32bit", 32, QuantScheme::unquantized},
      {"1bit", "1bit", kNoBits, QuantScheme::unknown},
      {"12bit", "12bit", kNoBits, QuantScheme::unknown},
      {"bit", "bit", kNoBits, QuantScheme::unknown},
      {"q4bit", "q4bit", 4, QuantScheme::unknown},
      {"Q4_K_M", "Q4_K_M", 4, QuantScheme::k_quant_mixed},
      {"q6_K", "q6_K", 6, QuantScheme::k_quant_mixed},
      {"Q8_0", "Q8_0", 8, QuantScheme::rtn_block},
      {"q4_1", "q4_1", 4, QuantScheme::rtn_block},
      {"q5", "q5", 5, QuantScheme::unknown},
      {"q4_m", "q4_m", 4, QuantScheme::unknown},
      {"q4k", "q4k", 4, QuantScheme::unknown},
      {"IQ2_XS", "IQ2_XS", 2, QuantScheme::k_quant_mixed},
      {"iq4", "iq4", 4, QuantScheme::k_quant_mixed},
      {"tq1_0", "tq1_0", 1, QuantScheme::k_quant_mixed},
      {"q0", "q0", kNoBits, QuantScheme::unknown},
      {"iq0_s", "iq0_s", kNoBits, QuantScheme::unknown},
      {"q300_k", "q300_k", kNoBits, QuantScheme::unknown},
      {"int4", "int4", kNoBits, QuantScheme::unknown},
      {"f16_mlx", "f16_mlx", kNoBits, QuantScheme::unknown},
      {" q4_k_m\n", "q4_k_m", 4, QuantScheme::k_quant_mixed},
  };
  for (const Row& row : rows) {
    const Quantization q = Quantization::parse(row.label);
    EXPECT_EQ(q.label, row.kept) << row.label;
    EXPECT_EQ(q.bits, row.bits) << row.label;
    EXPECT_EQ(q.scheme, row.scheme) << row.label;
    EXPECT_EQ(q.group_size, std::nullopt) << row.label;
  }
}

TEST(QuantizationLabels, LeadingNumber) {
  using Number = std::optional<std::pair<std::uint8_t, std::size_t>>;
  const std::pair<const char*, Number> rows[] = {
      {"007abc", std::pair{std::uint8_t{7}, std::size_t{3}}},
      {"255", std::pair{std::uint8_t{255}, std::size_t{3}}},
      {"0", std::pair{std::uint8_t{0}, std::size_t{1}}},
      {"256", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, number] : rows) EXPECT_EQ(leading_number(text), number) << text;
}

TEST(QuantizationJson, ReadAndWritten) {
  const Case cases[] = {
      {R"("q4_k_m")", R"("q4_k_m")"},
      {R"(" q4_k_m ")", R"("q4_k_m")"},
      {R"("mystery")", R"("mystery")"},
      {R"({"bits":4,"scheme":"affine_group_int","label":"Q4"})",
       R"({"bits":4,"label":"Q4","scheme":"affine_group_int"})"},
      {R"({"label":"Q8_0","group_size":32})", R"({"bits":8,"group_size":32,"label":"Q8_0","scheme":"rtn_block"})"},
      {R"({"label":"q4_k_m","bits":null})", R"("q4_k_m")"},
      {R"({"label":"q4_k_m","scheme":null,"group_size":null})", R"("q4_k_m")"},
      {R"({"label":"q4_k_m","bits":5})", R"({"bits":5,"label":"q4_k_m","scheme":"k_quant_mixed"})"},
      {R"({"label":"mystery"})", R"("mystery")"},
      {R"({"label":"custom","scheme":"rtn_block"})", R"({"label":"custom","scheme":"rtn_block"})"},
      {R"({"label":" q4_k_m "})", R"({"bits":4,"label":" q4_k_m ","scheme":"k_quant_mixed"})"},
      {R"({"label":"q4","extra":1})",
       "unknown field `extra`, expected one of `bits`, `scheme`, `group_size`, `label`"},
      {R"({"bits":4})", "missing field `label`"},
      {R"({"label":"a","label":"b"})", "duplicate field `label`"},
      {R"({"label":"a","bits":256})", "invalid value: integer `256`, expected u8"},
      {R"({"label":"a","group_size":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"label":"a","scheme":"RTN_BLOCK"})",
       "unknown variant `RTN_BLOCK`, expected one of `affine_group_int`, `block_scaled_float`, `k_quant_mixed`, "
       "`rtn_block`, `unquantized`, `unknown`"},
      {"4", "invalid type: integer `4`, expected a quantization label string, or an object with a `label` field"},
      {"true",
       "invalid type: boolean `true`, expected a quantization label string, or an object with a `label` field"},
      {R"(["q4"])", "invalid type: sequence, expected a quantization label string, or an object with a `label` field"},
  };
  for (const Case& c : cases) canonical_cases::expect_canonical<Quantization>(c);
}

}  // namespace schema_quantization_test
