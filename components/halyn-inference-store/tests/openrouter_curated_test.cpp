// The curated OpenRouter rows and the recognition of managed-gateway rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "halyn/inference/openrouter/curated.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace openrouter_curated_test {

using halyn_inference::openrouter::canonical_managed_gateway_selector;
using halyn_inference::openrouter::curated_schemas;
using halyn_inference::openrouter::is_curated_managed_gateway_alias;
using halyn_inference::openrouter::is_managed_gateway_schema;
using halyn_inference::schema::ApiProtocol;
using halyn_inference::schema::GenerateParam;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_inference::schema::ProprietaryAuth;
using halyn_testing::ScopedEnv;

const ModelSource::Proprietary& proprietary(const ModelSchema& row) {
  return std::get<ModelSource::Proprietary>(row.source);
}
ModelSource::Proprietary& proprietary(ModelSchema& row) { return std::get<ModelSource::Proprietary>(row.source); }
ProprietaryAuth::OAuth2Pkce& pkce(ModelSchema& row) {
  return std::get<ProprietaryAuth::OAuth2Pkce>(proprietary(row).auth);
}

TEST(CuratedSchemas, TwentyThreeRowsInTableOrderEachModelThenItsGatewayRow) {
  ScopedEnv base{"OSTREL_API_BASE", nullptr};
  const std::vector<ModelSchema> rows = curated_schemas();
  std::vector<std::string> ids;
  for (const ModelSchema& row : rows) ids.push_back(row.id);
  const std::vector<std::string> expected = {
      "openrouter/openai/gpt-5.4",
      "ostrel/openrouter/frontier-general",
      "openrouter/anthropic/claude-opus-4.6",
      "ostrel/openrouter/frontier-deep",
      "openrouter/google/gemini-3.1-pro-preview",
      "ostrel/openrouter/frontier-multimodal",
      "openrouter/anthropic/claude-sonnet-4.6",
      "ostrel/openrouter/balanced-general",
      "openrouter/moonshotai/kimi-k2.5",
      "ostrel/openrouter/open-multimodal",
      "openrouter/qwen/qwen3.5-plus-02-15",
      "ostrel/openrouter/open-long-context",
      "openrouter/deepseek/deepseek-v3.2",
      "ostrel/openrouter/open-reasoning",
      "openrouter/minimax/minimax-m2.5",
      "ostrel/openrouter/open-fast",
      "openrouter/openai/gpt-5.3-codex",
      "ostrel/openrouter/coding-frontier",
      "openrouter/qwen/qwen3-coder-next",
      "ostrel/openrouter/coding-efficient",
      "openrouter/anthropic/claude-opus-4.8",
      "ostrel/openrouter/frontier-deep-next",
      "openrouter/moonshotai/kimi-k3",
  };
  EXPECT_EQ(ids, expected);
  for (const ModelSchema& row : rows) {
    const bool gateway = row.id.starts_with("ostrel/");
    EXPECT_EQ(is_managed_gateway_schema(row), gateway) << row.id;
    EXPECT_EQ(is_curated_managed_gateway_alias(row.id), gateway) << row.id;
  }
}

TEST(CuratedSchemas, APersonalKeyRowAndItsGatewayRowCarryTheRecordAsTheTablesSay) {
  ScopedEnv base{"OSTREL_API_BASE", nullptr};
  const std::vector<ModelSchema> rows = curated_schemas();
  const ModelSchema& personal = rows[0];
  EXPECT_EQ(personal.name, "openai/gpt-5.4");
  EXPECT_EQ(personal.provider, "openrouter");
  EXPECT_EQ(personal.family, "gpt-5.4");
  EXPECT_EQ(personal.version, "2026-07-22");
  EXPECT_EQ(personal.context_length, 1050000u);
  EXPECT_EQ(personal.max_output_tokens, 128000u);
  EXPECT_EQ(personal.cost.input_per_mtok, 2.5);
  EXPECT_EQ(personal.cost.cache_read_input_per_mtok, 0.25);
  EXPECT_EQ(personal.cost.cache_write_input_per_mtok, std::nullopt);
  ASSERT_EQ(personal.cost.pricing_tiers.size(), 1u);
  EXPECT_EQ(personal.cost.pricing_tiers[0].min_prompt_tokens, 272000u);
  EXPECT_EQ(personal.cost.pricing_tiers[0].output_per_mtok, 22.5);
  EXPECT_EQ(personal.cost.pricing_tiers[0].cache_write_input_per_mtok, std::nullopt);
  EXPECT_EQ(personal.tags,
            (std::vector<std::string>{"builtin", "openrouter", "frontier", "personal-key", "openrouter-baseline"}));
  EXPECT_EQ(personal.supported_params, (std::vector<GenerateParam>{GenerateParam::max_tokens, GenerateParam::response_format,
                                                                   GenerateParam::extended_thinking}));
  const auto& remote = std::get<ModelSource::RemoteApi>(personal.source);
  EXPECT_EQ(remote.endpoint, halyn_inference::openrouter::kOpenRouterApiBase);
  EXPECT_EQ(remote.api_key_env, "OPENROUTER_API_KEY");
  EXPECT_TRUE(remote.api_key_envs.empty());
  EXPECT_EQ(remote.api_version, std::nullopt);
  EXPECT_EQ(remote.protocol, ApiProtocol::open_router);

  const ModelSchema& gateway = rows[1];
  EXPECT_EQ(gateway.name, gateway.id);
  EXPECT_EQ(gateway.provider, "ostrel");
  EXPECT_EQ(gateway.cost, personal.cost);
  EXPECT_EQ(gateway.capabilities, personal.capabilities);
  EXPECT_EQ(gateway.tags, (std::vector<std::string>{"builtin", "openrouter", "frontier", "ostrel", "managed"}));
  EXPECT_EQ(gateway.supported_params, std::vector<GenerateParam>{GenerateParam::max_tokens});
  const auto& source = proprietary(gateway);
  EXPECT_EQ(source.provider, "ostrel");
  EXPECT_EQ(source.endpoint, "https://api.ostrel.example");
  const auto& auth = std::get<ProprietaryAuth::OAuth2Pkce>(source.auth);
  EXPECT_EQ(auth.authority, "https://api.ostrel.example");
  EXPECT_EQ(auth.client_id, "ostrel-halyn");
  EXPECT_EQ(auth.scopes, (std::vector<std::string>{"inference:invoke", "models:list"}));
  EXPECT_EQ(source.protocol.chat_path, "/api/v1/orgs/{orgId}/inference/responses");
  EXPECT_TRUE(source.protocol.streaming);
  EXPECT_TRUE(source.protocol.extra_headers.empty());

  const ModelSchema& last = rows.back();
  EXPECT_EQ(last.tags, (std::vector<std::string>{"builtin", "openrouter", "auditor", "personal-key",
                                                  "openrouter-baseline"}));
  EXPECT_EQ(last.max_output_tokens, 943718u);
  EXPECT_TRUE(last.cost.pricing_tiers.empty());
}

TEST(CuratedSchemas, TheMakerApiBaseComesFromTheEnvironmentWithoutTrailingSlashes) {
  struct Case {
    const char* value;
    std::string base;
  };
  const Case cases[] = {{nullptr, "https://api.ostrel.example"},
                        {"   ", "https://api.ostrel.example"},
                        {"https://x//", "https://x"},
                        {"  https://y/api/  ", "https://y/api"}};
  for (const Case& c : cases) {
    ScopedEnv base{"OSTREL_API_BASE", c.value};
    std::size_t gateway_rows = 0;
    for (const ModelSchema& row : curated_schemas()) {
      if (row.provider != "ostrel") continue;
      ++gateway_rows;
      EXPECT_EQ(proprietary(row).endpoint, c.base) << (c.value ? c.value : "unset");
      EXPECT_EQ(std::get<ProprietaryAuth::OAuth2Pkce>(proprietary(row).auth).authority, c.base);
    }
    EXPECT_EQ(gateway_rows, 11u);
  }
}

TEST(ManagedGatewayAlias, OnlyThePrefixFollowedByAWholeAliasCounts) {
  struct Case {
    std::string id;
    bool alias;
  };
  const Case cases[] = {
      {"ostrel/openrouter/open-fast", true},
      {"ostrel/openrouter/frontier-deep-next", true},
      {"ostrel/openrouter/", false},
      {"ostrel/openrouter/open-fastx", false},
      {"ostrel/openrouter/open-fast/", false},
      {"OSTREL/openrouter/open-fast", false},
      {"ostrel/openrouter/Open-Fast", false},
      {"openrouter/openai/gpt-5.4", false},
      {"ostrel/openrouter/openai/gpt-5.4", false},
      {"ostrel/open-fast", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_curated_managed_gateway_alias(c.id), c.alias) << c.id;
}

TEST(ManagedGatewaySelector, EveryConditionMustHold) {
  ScopedEnv base{"OSTREL_API_BASE", nullptr};
  const ModelSchema canonical = curated_schemas()[1];
  ASSERT_EQ(canonical_managed_gateway_selector(canonical), canonical.id);

  struct Case {
    const char* name;
    std::function<void(ModelSchema&)> change;
    bool canonical;
  };
  const Case cases[] = {
      {"authority with a trailing slash", [](ModelSchema& r) { pkce(r).authority += "/"; }, true},
      {"endpoint with trailing slashes", [](ModelSchema& r) { proprietary(r).endpoint += "//"; }, true},
      {"id not an alias", [](ModelSchema& r) { r.id = "ostrel/openrouter/other"; }, false},
      {"row provider", [](ModelSchema& r) { r.provider = "openrouter"; }, false},
      {"source not proprietary", [](ModelSchema& r) { r.source = ModelSource::RemoteApi{}; }, false},
      {"source provider", [](ModelSchema& r) { proprietary(r).provider = "Ostrel"; }, false},
      {"auth not PKCE", [](ModelSchema& r) { proprietary(r).auth = ProprietaryAuth::ApiKeyEnv{"K"}; }, false},
      {"empty endpoint and authority",
       [](ModelSchema& r) {
         proprietary(r).endpoint.clear();
         pkce(r).authority.clear();
       },
       false},
      {"authority differs", [](ModelSchema& r) { pkce(r).authority = "https://elsewhere.example"; }, false},
      {"client id", [](ModelSchema& r) { pkce(r).client_id = "ostrel-cli"; }, false},
      {"scope order", [](ModelSchema& r) { std::swap(pkce(r).scopes[0], pkce(r).scopes[1]); }, false},
      {"extra scope", [](ModelSchema& r) { pkce(r).scopes.push_back("admin"); }, false},
      {"chat path", [](ModelSchema& r) { proprietary(r).protocol.chat_path = "/chat"; }, false},
      {"content type", [](ModelSchema& r) { proprietary(r).protocol.content_type = "text/plain"; }, false},
      {"not streaming", [](ModelSchema& r) { proprietary(r).protocol.streaming = false; }, false},
      {"extra header", [](ModelSchema& r) { proprietary(r).protocol.extra_headers["X"] = "1"; }, false},
  };
  for (const Case& c : cases) {
    ModelSchema row = canonical;
    c.change(row);
    EXPECT_EQ(canonical_managed_gateway_selector(row).has_value(), c.canonical) << c.name;
  }
}

TEST(ManagedGatewaySchema, NeedsTheSelectorTheNameAndTheFourTags) {
  ScopedEnv base{"OSTREL_API_BASE", nullptr};
  const ModelSchema canonical = curated_schemas()[1];
  struct Case {
    const char* name;
    std::function<void(ModelSchema&)> change;
    bool managed;
  };
  const Case cases[] = {
      {"as built", [](ModelSchema&) {}, true},
      {"name differs from id", [](ModelSchema& r) { r.name = "frontier-general"; }, false},
      {"tag missing", [](ModelSchema& r) { std::erase(r.tags, "managed"); }, false},
      {"tags reordered", [](ModelSchema& r) { std::reverse(r.tags.begin(), r.tags.end()); }, true},
      {"selector refuses", [](ModelSchema& r) { proprietary(r).protocol.streaming = false; }, false},
  };
  for (const Case& c : cases) {
    ModelSchema row = canonical;
    c.change(row);
    EXPECT_EQ(is_managed_gateway_schema(row), c.managed) << c.name;
  }
}

}  // namespace openrouter_curated_test
