#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "canonical_cases.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace schema_row_test {

namespace json = halyn_core::json;
namespace canonical = halyn_proto::canonical;
using canonical_cases::Case;
using canonical_cases::canonical_text;
using halyn_inference::schema::ModelSchema;

// The seven required members, an ollama source at its default host.
constexpr std::string_view kMinimal =
    R"({"id":"m","name":"M","provider":"p","family":"f","capabilities":[],"context_length":4096,)"
    R"("source":{"type":"ollama","model_tag":"llama3"}})";

// kMinimal with the members of the object `changes` put in or replaced; a
// member whose value is the string "<absent>" is taken out instead.
std::string row_with(std::string_view changes) {
  json::Json row = *json::parse(kMinimal);
  const json::Json given = *json::parse(changes);
  for (const auto& [key, value] : given.items()) {
    if (value == "<absent>") {
      row.erase(key);
    } else {
      row[key] = value;
    }
  }
  return json::write(row);
}

// The canonical text of kMinimal with `cost` and the members after it as
// given.
constexpr std::string_view kMinimalCanonical =
    R"({"capabilities":[],"context_length":4096,"cost":{"cache_read_input_per_mtok":null,)"
    R"("cache_write_input_per_mtok":null,"input_per_mtok":null,"output_per_mtok":null,"pricing_tiers":[],)"
    R"("ram_mb":null,"size_mb":null},"deprecated":false,"family":"f","id":"m","max_output_tokens":null,"name":"M",)"
    R"("param_count":"","performance":{"latency_p50_ms":null,"latency_p99_ms":null,"tokens_per_second":null},)"
    R"("provider":"p","public_benchmarks":[],"quantization":null,"source":{"host":"http://localhost:11434",)"
    R"("model_tag":"llama3","type":"ollama"},"supported_params":[],"tags":[],"trust_tier":"curated","version":""})";

ModelSchema read_row(std::string_view text) {
  auto row = json::read<ModelSchema>(text);
  EXPECT_TRUE(row) << text << ": " << (row ? "" : row.error().message);
  return row ? *row : ModelSchema{};
}

std::string digest(const ModelSchema& row) {
  auto d = canonical::sha256(row);
  return d ? *d : d.error().message;
}

TEST(CatalogRow, MinimalRowCanonicalTextAndDigest) {
  const ModelSchema row = read_row(kMinimal);
  EXPECT_EQ(canonical_text(row), kMinimalCanonical);
  EXPECT_EQ(digest(row), "aa37306e71f4b1b5a821c43af8fb5b171380ab4dc699c6df4a08678109e140c3");
  EXPECT_FALSE(row.available);
  EXPECT_FALSE(row.weights_ready);
  // Read back from its canonical text, the row is the same.
  EXPECT_EQ(read_row(kMinimalCanonical), row);
  // Defaults written out weigh the same as defaults left out.
  EXPECT_EQ(digest(read_row(kMinimalCanonical)), digest(row));
  EXPECT_EQ(digest(read_row(row_with(R"({"notes":"ignored","max_output_tokens":null})"))), digest(row));
}

// Rows that read, with the part of their canonical text that shows the
// member at stake.
TEST(CatalogRow, MembersWritten) {
  struct Row {
    std::string text;
    std::string_view part;
  };
  const Row rows[] = {
      {row_with(R"({"cost":{"input_per_mtok":3.0,"output_per_mtok":0.15,"cache_read_input_per_mtok":1e21}})"),
       R"("cost":{"cache_read_input_per_mtok":1e+21,"cache_write_input_per_mtok":null,"input_per_mtok":3,)"
       R"("output_per_mtok":0.15,"pricing_tiers":[],"ram_mb":null,"size_mb":null})"},
      {row_with(R"({"cost":{"pricing_tiers":[{"min_prompt_tokens":200000,"note":1}],"size_mb":5}})"),
       R"("pricing_tiers":[{"cache_read_input_per_mtok":null,"cache_write_input_per_mtok":null,)"
       R"("input_per_mtok":null,"min_prompt_tokens":200000,"output_per_mtok":null}],"ram_mb":null,"size_mb":5})"},
      {row_with(R"({"public_benchmarks":[{"name":"b","score":0.5,"runs":3,"spread":0.018}]})"),
       R"("public_benchmarks":[{"harness":null,"measured_at":null,"name":"b","runs":3,"score":0.5,)"
       R"("source_url":null,"spread":0.018}])"},
      {row_with(R"({"public_benchmarks":[{"name":"b","score":71,"harness":"h"}]})"),
       R"("public_benchmarks":[{"harness":"h","measured_at":null,"name":"b","score":71,"source_url":null}])"},
      {row_with(R"({"public_benchmarks":[["b",1.5]]})"),
       R"("public_benchmarks":[{"harness":null,"measured_at":null,"name":"b","score":1.5,"source_url":null}])"},
      {row_with(R"({"max_output_tokens":8192,"quantization":"Q4_K_M","trust_tier":"community"})"),
       R"("max_output_tokens":8192,)"},
      {row_with(R"({"quantization":"Q4_K_M","trust_tier":"community","deprecated":true})"),
       R"("quantization":"Q4_K_M",)"},
      {row_with(R"({"trust_tier":{"community":null},"deprecated":true})"), R"("trust_tier":"community")"},
      {row_with(R"({"capabilities":["tool_use","vision","tool_use"],"supported_params":["stop_sequences"]})"),
       R"({"capabilities":["tool_use","vision","tool_use"],)"},
      {row_with(R"({"supported_params":["top_p","extended_thinking"],"tags":["b","a"]})"),
       R"("supported_params":["top_p","extended_thinking"],"tags":["b","a"],)"},
      {row_with(R"({"performance":{"latency_p50_ms":120,"tokens_per_second":41.5}})"),
       R"("performance":{"latency_p50_ms":120,"latency_p99_ms":null,"tokens_per_second":41.5})"},
      {row_with(R"({"context_length":9007199254740991})"), R"("context_length":9007199254740991,)"},
  };
  for (const Row& row : rows) {
    auto read = json::read<ModelSchema>(row.text);
    ASSERT_TRUE(read) << row.text << ": " << read.error().message;
    EXPECT_NE(canonical_text(*read).find(row.part), std::string::npos) << canonical_text(*read);
  }
}

TEST(CatalogRow, ArrayForm) {
  const std::string head = R"(["m","M","p","f","",[],4096,null,"",null,{},{},{"type":"ollama","model_tag":"llama3"})";
  const Case cases[] = {
      {head + "]", std::string(kMinimalCanonical)},
      {head + R"(,[],[],[],"curated",false])", std::string(kMinimalCanonical)},
      {head + R"(,["t"]])", canonical_text(read_row(row_with(R"({"tags":["t"]})")))},
      {R"(["m","M","p","f","",[],4096,null,"",null,{},{}])",
       "invalid length 12, expected struct ModelSchema with 18 elements"},
  };
  for (const Case& c : cases) canonical_cases::expect_canonical<ModelSchema>(c);
  const std::string nineteen = head + R"(,[],[],[],"curated",false,1])";
  EXPECT_EQ(record_cases::from_value<ModelSchema>(nineteen, canonical_text<ModelSchema>),
            "invalid length 19, expected fewer elements in array");
  EXPECT_TRUE(record_cases::from_text<ModelSchema>(nineteen, canonical_text<ModelSchema>)
                  .starts_with("trailing characters"));
}

TEST(CatalogRow, Refusals) {
  const Case cases[] = {
      {row_with(R"({"family":"<absent>","source":"<absent>"})"), "missing field `family`"},
      {row_with(R"({"source":"<absent>"})"), "missing field `source`"},
      {row_with(R"({"capabilities":"<absent>"})"), "missing field `capabilities`"},
      {row_with(R"({"capabilities":["tool-use"]})"),
       "unknown variant `tool-use`, expected one of `generate`, `embed`, `rerank`, `classify`, `code`, `reasoning`, "
       "`summarize`, `tool_use`, `multi_tool_call`, `vision`, `video_understanding`, `audio_understanding`, "
       "`grounding`, `speech_to_text`, `text_to_speech`, `image_generation`, `video_generation`"},
      {row_with(R"({"supported_params":["stop"]})"),
       "unknown variant `stop`, expected one of `temperature`, `top_p`, `top_k`, `max_tokens`, `stop_sequences`, "
       "`frequency_penalty`, `presence_penalty`, `seed`, `response_format`, `extended_thinking`"},
      {row_with(R"({"trust_tier":"Community"})"), "unknown variant `Community`, expected `curated` or `community`"},
      {row_with(R"({"version":null})"), "invalid type: null, expected a string"},
      {row_with(R"({"cost":null})"), "invalid type: null, expected struct CostModel"},
      {row_with(R"({"deprecated":null})"), "invalid type: null, expected a boolean"},
      {std::string(R"({"id":"again",)") + std::string(kMinimal.substr(1)), "duplicate field `id`"},
      {R"({"id":"m","name":"M","provider":"p","family":"f","capabilities":[],"context_length":4096.0,)"
       R"("source":{"type":"ollama","model_tag":"llama3"}})",
       "invalid type: floating point `4096.0`, expected u64"},
      {row_with(R"({"context_length":-1})"), "invalid value: integer `-1`, expected u64"},
      {row_with(R"({"max_output_tokens":1e3})"), "invalid type: floating point `1000.0`, expected u64"},
      {row_with(R"({"cost":{"pricing_tiers":[{"input_per_mtok":1}]}})"), "missing field `min_prompt_tokens`"},
      {row_with(R"({"cost":{"pricing_tiers":[[100,1.0]]}})"),
       "invalid type: sequence, expected struct TokenPricingTier"},
      {row_with(R"({"public_benchmarks":[{"name":"b"}]})"), "missing field `score`"},
      {row_with(R"({"public_benchmarks":[{"name":"b","score":1,"runs":-3}]})"),
       "invalid value: integer `-3`, expected u32"},
      {row_with(R"({"quantization":4})"),
       "invalid type: integer `4`, expected a quantization label string, or an object with a `label` field"},
      {"7", "invalid type: integer `7`, expected struct ModelSchema"},
  };
  for (const Case& c : cases) canonical_cases::expect_canonical<ModelSchema>(c);
}

TEST(CatalogRow, NumberChecks) {
  constexpr std::string_view kInteger =
      "RFC 8785 canonicalization failed: integer outside the interoperable safe integer range "
      "-9007199254740991..=9007199254740991";
  constexpr std::string_view kFloat = "RFC 8785 canonicalization failed: invalid float value";
  ModelSchema row = read_row(kMinimal);
  row.context_length = 9007199254740991;
  EXPECT_EQ(digest(row).size(), 64u);

  const ModelSchema big = read_row(row_with(R"({"context_length":9007199254740992})"));
  EXPECT_EQ(big.context_length, 9007199254740992u);
  EXPECT_EQ(digest(big), kInteger);

  ModelSchema nan_throughput = read_row(kMinimal);
  nan_throughput.performance.tokens_per_second = std::nan("");
  EXPECT_EQ(digest(nan_throughput), kFloat);
  EXPECT_EQ(canonical_text(nan_throughput), kFloat);

  // The first number in member order decides: the output limit comes before
  // the prices.
  ModelSchema both = read_row(kMinimal);
  both.max_output_tokens = 9007199254740992;
  both.cost.input_per_mtok = std::nan("");
  EXPECT_EQ(digest(both), kInteger);
  both.max_output_tokens.reset();
  EXPECT_EQ(digest(both), kFloat);

  ModelSchema tier = read_row(kMinimal);
  tier.cost.pricing_tiers.emplace_back().min_prompt_tokens = 9007199254740992;
  tier.public_benchmarks.push_back({.name = "b", .score = std::nan("")});
  EXPECT_EQ(digest(tier), kInteger);
}

}  // namespace schema_row_test
