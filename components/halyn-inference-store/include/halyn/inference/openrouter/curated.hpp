// The curated OpenRouter models and the catalog rows built from them.
//
// Each curated model gives a personal-key row ("openrouter/{model id}",
// sent straight to OpenRouter with the user's own key) and, when it has a
// managed-gateway alias, a managed-gateway row ("ostrel/openrouter/{alias}",
// sent to the maker's managed inference, which serves it through its
// OpenRouter upstream). Twelve models, eleven aliases: 23 rows.
//
// A managed-gateway row is recognised by its whole shape, not by its id
// alone (`canonical_managed_gateway_selector`): a row that merely borrows
// the id is sent under its ordinary model name.
//
// Thread-safety: pure functions; `curated_schemas` reads the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::openrouter {

// The base URL of OpenRouter's API, written into the personal-key rows.
inline constexpr std::string_view kOpenRouterApiBase = "https://openrouter.ai/api/v1";
inline constexpr std::string_view kManagedGatewayIdPrefix = "ostrel/openrouter/";
inline constexpr std::string_view kManagedGatewayChatPath = "/api/v1/orgs/{orgId}/inference/responses";
inline constexpr std::string_view kManagedGatewayClientId = "ostrel-halyn";

// Prices in USD per million tokens from a prompt of `min_prompt_tokens` on.
struct CuratedPricingTier {
  std::uint64_t min_prompt_tokens = 0;
  double input = 0;
  double output = 0;
  std::optional<double> cache_read;
  std::optional<double> cache_write;
};

struct CuratedModel {
  std::string_view openrouter_id;  // "openai/gpt-5.4"
  std::string_view family;
  std::string_view version;
  std::vector<schema::ModelCapability> capabilities;
  std::vector<std::string_view> extra_tags;
  std::vector<schema::GenerateParam> supported_params;
  std::optional<std::string_view> alias;  // the managed-gateway alias
  std::uint64_t context_length = 0;
  std::uint64_t max_output_tokens = 0;
  double input = 0;
  double output = 0;
  std::optional<double> cache_read;
  std::optional<double> cache_write;
  std::optional<CuratedPricingTier> tier;
};

// The curated models, in table order; built once, lives for the process.
std::span<const CuratedModel> curated_models();

// The maker API base the managed-gateway rows point at: `OSTREL_API_BASE`
// trimmed when not empty (and UTF-8), else the default API base; every
// trailing "/" removed.
std::string managed_gateway_api_base();

// The personal-key row of `model` without `alias`, else its managed-gateway
// row for that alias against `api_base` (used as given).
schema::ModelSchema schema(const CuratedModel& model, std::optional<std::string_view> alias,
                           std::string_view api_base);

// For each curated model in order, its personal-key row, then its
// managed-gateway row when it has an alias.
std::vector<schema::ModelSchema> curated_schemas();

// `id` is "ostrel/openrouter/" followed by one of the eleven aliases
// (byte comparison, whole text).
bool is_curated_managed_gateway_alias(std::string_view id);

// The row's `id` when the row is a managed-gateway row in every detail: the
// alias id, provider "ostrel", a proprietary "ostrel" source signing in with
// OAuth 2.0 PKCE whose authority equals the endpoint (not empty; trailing
// "/" ignored on both), client "ostrel-halyn" with exactly the scopes
// ["inference:invoke", "models:list"], and the managed chat path, JSON
// content type, streaming and no extra headers. Else none.
std::optional<std::string> canonical_managed_gateway_selector(const schema::ModelSchema& row);

// The selector accepts the row, its `name` equals its `id`, and its tags
// hold "builtin", "openrouter", "ostrel" and "managed".
bool is_managed_gateway_schema(const schema::ModelSchema& row);

}  // namespace halyn_inference::openrouter
