// One row of the model catalog (`ModelSchema`): what the runtime knows about
// a model it can route to, with the small operations routing and the remote
// client need (prices, cost, availability, key variables).
//
// Reading (halyn_core::json::read / read_value), object or array form, the
// members in this order, which is also the array form's:
//
//   id, name, provider, family   text, required
//   version                      text, default ""
//   capabilities                 list of ModelCapability, required
//   context_length               u64, required
//   max_output_tokens            u64, optional (null reads as absent)
//   param_count                  text, default ""
//   quantization                 Quantization, optional (quantization.hpp)
//   performance                  PerformanceEnvelope, default all absent
//   cost                         CostModel, default all absent
//   source                       ModelSource, required (model_source.hpp)
//   tags                         list of text, default empty
//   supported_params             list of GenerateParam, default empty
//   public_benchmarks            list of BenchmarkScore, default empty
//   trust_tier                   TrustTier, default curated
//   deprecated                   boolean, default false
//
// An array form holds 13 to 18 elements (up to `source` at least). Only the
// optional members take null; unsigned members refuse negative and
// fractional numbers and numbers beyond their width; number members take any
// JSON number. The first required member missing, in this order, is the
// one named. Unknown members are ignored and dropped. A pricing tier has no
// array form. Reading never checks numbers for interoperability: a
// `context_length` beyond 2^53 - 1 reads, but has no digest.
//
// Writing: a row is written only in its canonical form,
// halyn_proto::canonical::json(row), and its digest is
// halyn_proto::canonical::sha256(row). Every member is written, absent
// optional values as null, except a benchmark's `runs` and `spread`, written
// only when present. The numbers are checked before the text is written, in
// the order the row gives them, the order above (within `cost`: the four
// prices, each tier's threshold and prices, then the sizes), so the number
// refused is the first in that order. The runtime flags `available` and `weights_ready` are
// never read or written: a row read has both false, and a copy keeps them.
//
// Thread-safety: value types. All operations may be called from any thread
// at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/inference/schema/model_source.hpp"
#include "halyn/inference/schema/quantization.hpp"

namespace halyn_inference::schema {

enum class ModelCapability : std::uint8_t {
  generate,
  embed,
  rerank,
  classify,
  code,
  reasoning,
  summarize,
  tool_use,
  multi_tool_call,
  vision,
  video_understanding,
  audio_understanding,
  grounding,
  speech_to_text,
  text_to_speech,
  image_generation,
  video_generation,
};

const halyn_core::json::Enumeration<ModelCapability>& json_enum(std::type_identity<ModelCapability>);

// How messages name a capability: "Generate", "ToolUse", ...
std::string_view display_name(ModelCapability capability);

enum class TrustTier : std::uint8_t { curated, community };

const halyn_core::json::Enumeration<TrustTier>& json_enum(std::type_identity<TrustTier>);

// A generation parameter a model honours.
enum class GenerateParam : std::uint8_t {
  temperature,
  top_p,
  top_k,
  max_tokens,
  stop_sequences,
  frequency_penalty,
  presence_penalty,
  seed,
  response_format,
  extended_thinking,
};

const halyn_core::json::Enumeration<GenerateParam>& json_enum(std::type_identity<GenerateParam>);

// Prices in USD per million tokens, each optional.
struct TokenPrices {
  std::optional<double> input_per_mtok;
  std::optional<double> output_per_mtok;
  std::optional<double> cache_read_input_per_mtok;  // read from the provider's prompt cache
  std::optional<double> cache_write_input_per_mtok;  // written to it
  friend bool operator==(const TokenPrices&, const TokenPrices&) = default;
};

// Prices that apply from a prompt of `min_prompt_tokens` tokens on; its
// prices stand in the tier's own JSON object, beside the threshold.
struct TokenPricingTier : TokenPrices {
  std::uint64_t min_prompt_tokens = 0;
  friend bool operator==(const TokenPricingTier&, const TokenPricingTier&) = default;
};

const halyn_core::json::Record<TokenPricingTier>& json_record(std::type_identity<TokenPricingTier>);

struct CostModel : TokenPrices {
  std::vector<TokenPricingTier> pricing_tiers;
  std::optional<std::uint64_t> size_mb;  // of the model's files
  std::optional<std::uint64_t> ram_mb;   // the model needs

  // The base prices, then each tier whose threshold `prompt_tokens` reaches,
  // in list order, replacing the prices it gives: a later tier wins price by
  // price, whatever its threshold.
  TokenPrices prices_for(std::uint64_t prompt_tokens) const;

  // The cost in USD of a call: the prices for the whole input (cached tokens
  // included), input billed less the cache reads and writes (never below
  // 0); the output, input, cache-read and cache-write terms added in that
  // order, an absent price costing nothing, over 1,000,000.
  double estimated_usd(std::uint64_t input_tokens, std::uint64_t output_tokens, std::uint64_t cache_read_tokens,
                       std::uint64_t cache_write_tokens) const;

  friend bool operator==(const CostModel&, const CostModel&) = default;
};

const halyn_core::json::Record<CostModel>& json_record(std::type_identity<CostModel>);

struct PerformanceEnvelope {
  std::optional<std::uint64_t> latency_p50_ms;
  std::optional<std::uint64_t> latency_p99_ms;
  std::optional<double> tokens_per_second;  // output throughput
  friend bool operator==(const PerformanceEnvelope&, const PerformanceEnvelope&) = default;
};

const halyn_core::json::Record<PerformanceEnvelope>& json_record(std::type_identity<PerformanceEnvelope>);

struct BenchmarkScore {
  std::string name;
  double score = 0;
  std::optional<std::string> harness;
  std::optional<std::string> source_url;
  std::optional<std::string> measured_at;  // a date text
  std::optional<std::uint32_t> runs;
  std::optional<double> spread;  // of the results over the runs
  friend bool operator==(const BenchmarkScore&, const BenchmarkScore&) = default;
};

const halyn_core::json::Record<BenchmarkScore>& json_record(std::type_identity<BenchmarkScore>);

struct ModelSchema {
  std::string id;
  std::string name;
  std::string provider;
  std::string family;
  std::string version;
  std::vector<ModelCapability> capabilities;
  std::uint64_t context_length = 0;
  std::optional<std::uint64_t> max_output_tokens;
  // Display text: a number with a unit letter, maybe the active count in
  // parentheses.
  std::string param_count;
  std::optional<Quantization> quantization;
  PerformanceEnvelope performance;
  CostModel cost;
  ModelSource source;
  std::vector<std::string> tags;
  std::vector<GenerateParam> supported_params;
  std::vector<BenchmarkScore> public_benchmarks;
  TrustTier trust_tier = TrustTier::curated;
  bool deprecated = false;

  // Runtime only, never in JSON: whether the model can serve requests on
  // this machine now, and whether its weights are here.
  bool available = false;
  bool weights_ready = false;

  bool has_capability(ModelCapability capability) const;

  // The variables a key may be found under: a remote API source's
  // `api_key_env` then its `api_key_envs` (repeats and empty names kept); a
  // proprietary source's `env_var` when its auth names one; else none.
  std::vector<std::string> all_api_key_envs() const;

  friend bool operator==(const ModelSchema&, const ModelSchema&) = default;
};

const halyn_core::json::Record<ModelSchema>& json_record(std::type_identity<ModelSchema>);

}  // namespace halyn_inference::schema
