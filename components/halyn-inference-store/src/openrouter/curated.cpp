#include "halyn/inference/openrouter/curated.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "halyn/auth/default_api_base.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/openrouter/credential_source.hpp"

namespace halyn_inference::openrouter {
namespace {

using schema::GenerateParam;
using schema::ModelCapability;

constexpr std::array<std::string_view, 11> kAliases = {
    "open-fast",        "open-reasoning",     "open-multimodal",     "open-long-context",
    "frontier-deep",    "frontier-deep-next", "frontier-general",    "frontier-multimodal",
    "balanced-general", "coding-frontier",    "coding-efficient",
};

constexpr std::array<std::string_view, 2> kManagedScopes = {"inference:invoke", "models:list"};

std::vector<ModelCapability> full_caps() {
  return {ModelCapability::generate, ModelCapability::code,      ModelCapability::reasoning,
          ModelCapability::tool_use, ModelCapability::summarize, ModelCapability::vision};
}

std::vector<ModelCapability> text_caps() {
  return {ModelCapability::generate, ModelCapability::code, ModelCapability::reasoning, ModelCapability::tool_use,
          ModelCapability::summarize};
}

std::vector<GenerateParam> all_params() {
  return {GenerateParam::temperature, GenerateParam::max_tokens, GenerateParam::response_format,
          GenerateParam::extended_thinking};
}

std::vector<GenerateParam> no_temperature_params() {
  return {GenerateParam::max_tokens, GenerateParam::response_format, GenerateParam::extended_thinking};
}

std::vector<CuratedModel> build_table() {
  std::vector<CuratedModel> t;
  t.push_back({"openai/gpt-5.4", "gpt-5.4", "2026-07-22", full_caps(), {"frontier"}, no_temperature_params(),
               "frontier-general", 1050000, 128000, 2.5, 15.0, 0.25, std::nullopt,
               CuratedPricingTier{272000, 5.0, 22.5, 0.5, std::nullopt}});
  t.push_back({"anthropic/claude-opus-4.6", "claude-4.6", "2026-07-22", full_caps(), {"frontier"}, all_params(),
               "frontier-deep", 1000000, 128000, 5.0, 25.0, 0.5, 6.25, std::nullopt});
  t.push_back({"google/gemini-3.1-pro-preview", "gemini-3.1", "2026-07-22", full_caps(), {"frontier", "preview"},
               all_params(), "frontier-multimodal", 1048576, 65536, 2.0, 12.0, 0.2, 0.375,
               CuratedPricingTier{200000, 4.0, 18.0, 0.4, 0.375}});
  t.push_back({"anthropic/claude-sonnet-4.6", "claude-4.6", "2026-07-22", full_caps(), {"balanced"}, all_params(),
               "balanced-general", 1000000, 128000, 3.0, 15.0, 0.3, 3.75, std::nullopt});
  t.push_back({"moonshotai/kimi-k2.5", "kimi-k2.5", "2026-07-22", full_caps(), {"cheap", "open-weight"},
               all_params(), "open-multimodal", 262144, 262144, 0.57, 2.85, 0.095, std::nullopt, std::nullopt});
  t.push_back({"qwen/qwen3.5-plus-02-15", "qwen3.5", "2026-07-22", full_caps(), {"cheap", "open-weight"},
               all_params(), "open-long-context", 1000000, 65536, 0.26, 1.56, std::nullopt, std::nullopt,
               CuratedPricingTier{256000, 0.325, 1.95, std::nullopt, std::nullopt}});
  t.push_back({"deepseek/deepseek-v3.2", "deepseek-v3.2", "2026-07-22", text_caps(), {"cheap", "open-weight"},
               all_params(), "open-reasoning", 163840, 65536, 0.269, 0.4, 0.1345, std::nullopt, std::nullopt});
  t.push_back({"minimax/minimax-m2.5", "minimax-m2.5", "2026-07-22",
               {ModelCapability::generate, ModelCapability::code, ModelCapability::reasoning,
                ModelCapability::tool_use, ModelCapability::multi_tool_call, ModelCapability::summarize},
               {"cheap", "open-weight"}, all_params(), "open-fast", 204800, 196608, 0.15, 0.9, 0.05, std::nullopt,
               std::nullopt});
  t.push_back({"openai/gpt-5.3-codex", "gpt-5.3-codex", "2026-07-22", full_caps(), {"code"}, no_temperature_params(),
               "coding-frontier", 400000, 128000, 1.75, 14.0, 0.175, std::nullopt, std::nullopt});
  t.push_back({"qwen/qwen3-coder-next", "qwen3-coder", "2026-07-22",
               {ModelCapability::generate, ModelCapability::code, ModelCapability::tool_use,
                ModelCapability::summarize},
               {"code", "cheap", "open-weight"},
               {GenerateParam::temperature, GenerateParam::max_tokens, GenerateParam::response_format},
               "coding-efficient", 262144, 262144, 0.11, 0.8, 0.07, std::nullopt, std::nullopt});
  t.push_back({"anthropic/claude-opus-4.8", "claude-4.8", "2026-07-31", full_caps(), {"frontier"}, all_params(),
               "frontier-deep-next", 1000000, 128000, 5.0, 25.0, 0.5, 6.25, std::nullopt});
  t.push_back({"moonshotai/kimi-k3", "kimi-k3", "2026-09-29", text_caps(), {"auditor"}, all_params(), std::nullopt,
               1048576, 943718, 3.0, 15.0, 0.3, std::nullopt, std::nullopt});
  return t;
}

schema::CostModel cost_of(const CuratedModel& model) {
  schema::CostModel cost;
  cost.input_per_mtok = model.input;
  cost.output_per_mtok = model.output;
  cost.cache_read_input_per_mtok = model.cache_read;
  cost.cache_write_input_per_mtok = model.cache_write;
  if (model.tier) {
    schema::TokenPricingTier tier;
    tier.min_prompt_tokens = model.tier->min_prompt_tokens;
    tier.input_per_mtok = model.tier->input;
    tier.output_per_mtok = model.tier->output;
    tier.cache_read_input_per_mtok = model.tier->cache_read;
    tier.cache_write_input_per_mtok = model.tier->cache_write;
    cost.pricing_tiers.push_back(tier);
  }
  return cost;
}

bool has_tag(const schema::ModelSchema& row, std::string_view tag) {
  return std::find(row.tags.begin(), row.tags.end(), tag) != row.tags.end();
}

}  // namespace

std::span<const CuratedModel> curated_models() {
  static const std::vector<CuratedModel>& table = *new std::vector<CuratedModel>(build_table());
  return table;
}

std::string managed_gateway_api_base() {
  std::string base(halyn_auth::kDefaultApiBase);
  if (auto value = halyn_core::env_text(halyn_auth::kApiBaseEnvVar.data())) {
    std::string_view trimmed = halyn_core::trim_whitespace(*value);
    if (!trimmed.empty()) base = std::string(trimmed);
  }
  return std::string(halyn_core::without_trailing_slashes(base));
}

schema::ModelSchema schema(const CuratedModel& model, std::optional<std::string_view> alias,
                           std::string_view api_base) {
  schema::ModelSchema row;
  row.family = model.family;
  row.version = model.version;
  row.capabilities = model.capabilities;
  row.context_length = model.context_length;
  row.max_output_tokens = model.max_output_tokens;
  row.cost = cost_of(model);
  row.trust_tier = schema::TrustTier::curated;
  row.tags = {"builtin", "openrouter"};
  row.tags.insert(row.tags.end(), model.extra_tags.begin(), model.extra_tags.end());
  if (!alias) {
    row.id = fmt::format("openrouter/{}", model.openrouter_id);
    row.name = model.openrouter_id;
    row.provider = "openrouter";
    schema::ModelSource::RemoteApi source;
    source.endpoint = kOpenRouterApiBase;
    source.api_key_env = kApiKeyEnvVar;
    source.protocol = schema::ApiProtocol::open_router;
    row.source = std::move(source);
    row.tags.insert(row.tags.end(), {"personal-key", "openrouter-baseline"});
    row.supported_params = model.supported_params;
    return row;
  }
  row.id = fmt::format("{}{}", kManagedGatewayIdPrefix, *alias);
  row.name = row.id;
  row.provider = "ostrel";
  schema::ModelSource::Proprietary source;
  source.provider = "ostrel";
  source.endpoint = api_base;
  source.auth = schema::ProprietaryAuth::OAuth2Pkce{std::string(api_base), std::string(kManagedGatewayClientId),
                                                    std::vector<std::string>(kManagedScopes.begin(), kManagedScopes.end())};
  source.protocol.chat_path = kManagedGatewayChatPath;
  source.protocol.content_type = "application/json";
  source.protocol.streaming = true;
  source.protocol.wire = schema::ProprietaryWire::responses;
  row.source = std::move(source);
  row.tags.insert(row.tags.end(), {"ostrel", "managed"});
  row.supported_params = {GenerateParam::max_tokens};
  return row;
}

std::vector<schema::ModelSchema> curated_schemas() {
  const std::string api_base = managed_gateway_api_base();
  std::vector<schema::ModelSchema> rows;
  for (const CuratedModel& model : curated_models()) {
    rows.push_back(schema(model, std::nullopt, api_base));
    if (model.alias) rows.push_back(schema(model, model.alias, api_base));
  }
  return rows;
}

bool is_curated_managed_gateway_alias(std::string_view id) {
  if (!id.starts_with(kManagedGatewayIdPrefix)) return false;
  id.remove_prefix(kManagedGatewayIdPrefix.size());
  return std::find(kAliases.begin(), kAliases.end(), id) != kAliases.end();
}

std::optional<std::string> canonical_managed_gateway_selector(const schema::ModelSchema& row) {
  if (!is_curated_managed_gateway_alias(row.id) || row.provider != "ostrel") return std::nullopt;
  const auto* source = std::get_if<schema::ModelSource::Proprietary>(&row.source);
  if (source == nullptr || source->provider != "ostrel") return std::nullopt;
  const auto* auth = std::get_if<schema::ProprietaryAuth::OAuth2Pkce>(&source->auth);
  if (auth == nullptr) return std::nullopt;
  if (source->endpoint.empty() ||
      halyn_core::without_trailing_slashes(source->endpoint) != halyn_core::without_trailing_slashes(auth->authority)) {
    return std::nullopt;
  }
  if (auth->client_id != kManagedGatewayClientId ||
      !std::equal(auth->scopes.begin(), auth->scopes.end(), kManagedScopes.begin(), kManagedScopes.end())) {
    return std::nullopt;
  }
  const schema::ProprietaryProtocol& protocol = source->protocol;
  if (protocol.chat_path != kManagedGatewayChatPath || protocol.content_type != "application/json" ||
      !protocol.streaming || !protocol.extra_headers.empty()) {
    return std::nullopt;
  }
  return row.id;
}

bool is_managed_gateway_schema(const schema::ModelSchema& row) {
  auto selector = canonical_managed_gateway_selector(row);
  return selector && *selector == row.name && has_tag(row, "builtin") && has_tag(row, "openrouter") &&
         has_tag(row, "ostrel") && has_tag(row, "managed");
}

}  // namespace halyn_inference::openrouter
