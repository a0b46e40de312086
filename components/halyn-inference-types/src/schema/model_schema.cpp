#include "halyn/inference/schema/model_schema.hpp"

#include <algorithm>


namespace halyn_inference::schema {

namespace json = halyn_core::json;
using json::field;
using json::Record;

const json::Enumeration<ModelCapability>& json_enum(std::type_identity<ModelCapability>) {
  static const json::Enumeration<ModelCapability> values({
      {ModelCapability::generate, "generate"},
      {ModelCapability::embed, "embed"},
      {ModelCapability::rerank, "rerank"},
      {ModelCapability::classify, "classify"},
      {ModelCapability::code, "code"},
      {ModelCapability::reasoning, "reasoning"},
      {ModelCapability::summarize, "summarize"},
      {ModelCapability::tool_use, "tool_use"},
      {ModelCapability::multi_tool_call, "multi_tool_call"},
      {ModelCapability::vision, "vision"},
      {ModelCapability::video_understanding, "video_understanding"},
      {ModelCapability::audio_understanding, "audio_understanding"},
      {ModelCapability::grounding, "grounding"},
      {ModelCapability::speech_to_text, "speech_to_text"},
      {ModelCapability::text_to_speech, "text_to_speech"},
      {ModelCapability::image_generation, "image_generation"},
      {ModelCapability::video_generation, "video_generation"},
  });
  return values;
}

std::string_view display_name(ModelCapability capability) {
  switch (capability) {
    case ModelCapability::generate: return "Generate";
    case ModelCapability::embed: return "Embed";
    case ModelCapability::rerank: return "Rerank";
    case ModelCapability::classify: return "Classify";
    case ModelCapability::code: return "Code";
    case ModelCapability::reasoning: return "Reasoning";
    case ModelCapability::summarize: return "Summarize";
    case ModelCapability::tool_use: return "ToolUse";
    case ModelCapability::multi_tool_call: return "MultiToolCall";
    case ModelCapability::vision: return "Vision";
    case ModelCapability::video_understanding: return "VideoUnderstanding";
    case ModelCapability::audio_understanding: return "AudioUnderstanding";
    case ModelCapability::grounding: return "Grounding";
    case ModelCapability::speech_to_text: return "SpeechToText";
    case ModelCapability::text_to_speech: return "TextToSpeech";
    case ModelCapability::image_generation: return "ImageGeneration";
    case ModelCapability::video_generation: return "VideoGeneration";
  }
  return {};
}

const json::Enumeration<TrustTier>& json_enum(std::type_identity<TrustTier>) {
  static const json::Enumeration<TrustTier> values(
      {{TrustTier::curated, "curated"}, {TrustTier::community, "community"}});
  return values;
}

const json::Enumeration<GenerateParam>& json_enum(std::type_identity<GenerateParam>) {
  static const json::Enumeration<GenerateParam> values({
      {GenerateParam::temperature, "temperature"},
      {GenerateParam::top_p, "top_p"},
      {GenerateParam::top_k, "top_k"},
      {GenerateParam::max_tokens, "max_tokens"},
      {GenerateParam::stop_sequences, "stop_sequences"},
      {GenerateParam::frequency_penalty, "frequency_penalty"},
      {GenerateParam::presence_penalty, "presence_penalty"},
      {GenerateParam::seed, "seed"},
      {GenerateParam::response_format, "response_format"},
      {GenerateParam::extended_thinking, "extended_thinking"},
  });
  return values;
}

namespace {

// A price of the four that a tier and a cost model hold as their TokenPrices
// part, declared as a field of `T`; absent prices are written as null.
template <class T>
auto price(std::string_view key, std::optional<double> TokenPrices::*member) {
  return field<T, std::optional<double>>(key, member).null_when_none();
}

}  // namespace

const Record<TokenPricingTier>& json_record(std::type_identity<TokenPricingTier>) {
  using T = TokenPricingTier;
  static const Record<T> record = Record<T>("TokenPricingTier", {
      field("min_prompt_tokens", &T::min_prompt_tokens),
      price<T>("input_per_mtok", &T::input_per_mtok),
      price<T>("output_per_mtok", &T::output_per_mtok),
      price<T>("cache_read_input_per_mtok", &T::cache_read_input_per_mtok),
      price<T>("cache_write_input_per_mtok", &T::cache_write_input_per_mtok),
  }).deny_array_form();
  return record;
}

const Record<CostModel>& json_record(std::type_identity<CostModel>) {
  using T = CostModel;
  static const Record<T> record("CostModel", {
      price<T>("input_per_mtok", &T::input_per_mtok),
      price<T>("output_per_mtok", &T::output_per_mtok),
      price<T>("cache_read_input_per_mtok", &T::cache_read_input_per_mtok),
      price<T>("cache_write_input_per_mtok", &T::cache_write_input_per_mtok),
      field("pricing_tiers", &T::pricing_tiers).or_default(),
      field("size_mb", &T::size_mb).null_when_none(),
      field("ram_mb", &T::ram_mb).null_when_none(),
  });
  return record;
}

const Record<PerformanceEnvelope>& json_record(std::type_identity<PerformanceEnvelope>) {
  using T = PerformanceEnvelope;
  static const Record<T> record("PerformanceEnvelope", {
      field("latency_p50_ms", &T::latency_p50_ms).null_when_none(),
      field("latency_p99_ms", &T::latency_p99_ms).null_when_none(),
      field("tokens_per_second", &T::tokens_per_second).null_when_none(),
  });
  return record;
}

const Record<BenchmarkScore>& json_record(std::type_identity<BenchmarkScore>) {
  using T = BenchmarkScore;
  static const Record<T> record("BenchmarkScore", {
      field("name", &T::name),
      field("score", &T::score),
      field("harness", &T::harness).null_when_none(),
      field("source_url", &T::source_url).null_when_none(),
      field("measured_at", &T::measured_at).null_when_none(),
      field("runs", &T::runs),
      field("spread", &T::spread),
  });
  return record;
}

const Record<ModelSchema>& json_record(std::type_identity<ModelSchema>) {
  using T = ModelSchema;
  static const Record<T> record("ModelSchema", {
      field("id", &T::id),
      field("name", &T::name),
      field("provider", &T::provider),
      field("family", &T::family),
      field("version", &T::version).or_default(),
      field("capabilities", &T::capabilities),
      field("context_length", &T::context_length),
      field("max_output_tokens", &T::max_output_tokens).null_when_none(),
      field("param_count", &T::param_count).or_default(),
      field("quantization", &T::quantization).null_when_none(),
      field("performance", &T::performance).or_default(),
      field("cost", &T::cost).or_default(),
      field("source", &T::source),
      field("tags", &T::tags).or_default(),
      field("supported_params", &T::supported_params).or_default(),
      field("public_benchmarks", &T::public_benchmarks).or_default(),
      field("trust_tier", &T::trust_tier).or_default(),
      field("deprecated", &T::deprecated).or_default(),
  });
  return record;
}

TokenPrices CostModel::prices_for(std::uint64_t prompt_tokens) const {
  TokenPrices prices = *this;
  for (const TokenPricingTier& tier : pricing_tiers) {
    if (prompt_tokens < tier.min_prompt_tokens) continue;
    if (tier.input_per_mtok) prices.input_per_mtok = tier.input_per_mtok;
    if (tier.output_per_mtok) prices.output_per_mtok = tier.output_per_mtok;
    if (tier.cache_read_input_per_mtok) prices.cache_read_input_per_mtok = tier.cache_read_input_per_mtok;
    if (tier.cache_write_input_per_mtok) prices.cache_write_input_per_mtok = tier.cache_write_input_per_mtok;
  }
  return prices;
}

double CostModel::estimated_usd(std::uint64_t input_tokens, std::uint64_t output_tokens,
                                std::uint64_t cache_read_tokens, std::uint64_t cache_write_tokens) const {
  const TokenPrices prices = prices_for(input_tokens);
  std::uint64_t billable = input_tokens > cache_read_tokens ? input_tokens - cache_read_tokens : 0;
  billable = billable > cache_write_tokens ? billable - cache_write_tokens : 0;
  const auto term = [](const std::optional<double>& price, std::uint64_t tokens) {
    return price ? *price * static_cast<double>(tokens) : 0.0;
  };
  const double total = term(prices.output_per_mtok, output_tokens) + term(prices.input_per_mtok, billable) +
                       term(prices.cache_read_input_per_mtok, cache_read_tokens) +
                       term(prices.cache_write_input_per_mtok, cache_write_tokens);
  return total / 1'000'000.0;
}

bool ModelSchema::has_capability(ModelCapability capability) const {
  return std::ranges::find(capabilities, capability) != capabilities.end();
}

std::vector<std::string> ModelSchema::all_api_key_envs() const {
  if (const auto* remote = std::get_if<ModelSource::RemoteApi>(&source)) {
    std::vector<std::string> names;
    names.reserve(1 + remote->api_key_envs.size());
    names.push_back(remote->api_key_env);
    names.insert(names.end(), remote->api_key_envs.begin(), remote->api_key_envs.end());
    return names;
  }
  if (const auto* proprietary = std::get_if<ModelSource::Proprietary>(&source)) {
    if (const auto* key = std::get_if<ProprietaryAuth::ApiKeyEnv>(&proprietary->auth)) return {key->env_var};
    if (const auto* token = std::get_if<ProprietaryAuth::BearerTokenEnv>(&proprietary->auth)) return {token->env_var};
  }
  return {};
}

}  // namespace halyn_inference::schema
