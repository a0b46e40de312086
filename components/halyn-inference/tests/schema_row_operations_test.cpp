#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "halyn/inference/openrouter/credential_source.hpp"
#include "halyn/inference/registry/availability.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace schema_row_operations_test {

namespace json = halyn_core::json;
using halyn_inference::schema::CostModel;
using halyn_inference::schema::ModelCapability;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::TokenPrices;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

CostModel cost(std::string_view text) {
  auto read = json::read<CostModel>(text);
  EXPECT_TRUE(read) << text;
  return read ? *read : CostModel{};
}

// A row of the given source and availability flag.
ModelSchema row(std::string_view source, bool available = false) {
  auto read = json::read<ModelSchema>(R"({"id":"m","name":"M","provider":"p","family":"f","capabilities":["code"],)"
                                      R"("context_length":1,"source":)" +
                                      std::string(source) + "}");
  EXPECT_TRUE(read) << source;
  ModelSchema out = read ? *read : ModelSchema{};
  out.available = available;
  return out;
}

TEST(RowOperations, PricesFor) {
  struct Case {
    const char* cost;
    std::uint64_t prompt_tokens;
    TokenPrices prices;
  };
  constexpr const char* kOneTier =
      R"({"input_per_mtok":3.0,"output_per_mtok":15.0,"cache_read_input_per_mtok":0.3,)"
      R"("pricing_tiers":[{"min_prompt_tokens":200000,"input_per_mtok":6.0}]})";
  const Case cases[] = {
      {R"({"input_per_mtok":1.0,"output_per_mtok":2.0})", 5000000, {.input_per_mtok = 1.0, .output_per_mtok = 2.0}},
      {kOneTier, 199999, {.input_per_mtok = 3.0, .output_per_mtok = 15.0, .cache_read_input_per_mtok = 0.3}},
      {kOneTier, 200000, {.input_per_mtok = 6.0, .output_per_mtok = 15.0, .cache_read_input_per_mtok = 0.3}},
      {R"({"input_per_mtok":1.0,"pricing_tiers":[{"min_prompt_tokens":100000,"input_per_mtok":4.0},)"
       R"({"min_prompt_tokens":200000,"input_per_mtok":6.0}]})",
       250000,
       {.input_per_mtok = 6.0}},
      {R"({"input_per_mtok":1.0,"pricing_tiers":[{"min_prompt_tokens":200000,"input_per_mtok":6.0},)"
       R"({"min_prompt_tokens":100000,"input_per_mtok":4.0}]})",
       250000,
       {.input_per_mtok = 4.0}},
      {R"({"input_per_mtok":1.0,"output_per_mtok":2.0,"pricing_tiers":[{"min_prompt_tokens":0,"output_per_mtok":9.0}]})",
       10,
       {.input_per_mtok = 1.0, .output_per_mtok = 9.0}},
      {R"({"pricing_tiers":[{"min_prompt_tokens":10,"cache_write_input_per_mtok":2.5}]})",
       10,
       {.cache_write_input_per_mtok = 2.5}},
      {"{}", 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(cost(c.cost).prices_for(c.prompt_tokens), c.prices) << c.cost;
}

TEST(RowOperations, EstimatedUsd) {
  struct Case {
    const char* cost;
    std::uint64_t input, output, cache_read, cache_write;
    double usd;
  };
  constexpr const char* kAll =
      R"({"input_per_mtok":3.0,"output_per_mtok":15.0,"cache_read_input_per_mtok":0.25,)"
      R"("cache_write_input_per_mtok":3.75})";
  const Case cases[] = {
      // 500 input tokens billed: (7500 + 1500 + 75 + 750) / 1e6.
      {kAll, 1000, 500, 300, 200, (500 * 15.0 + 500 * 3.0 + 300 * 0.25 + 200 * 3.75) / 1e6},
      // The cache takes more than the input: no input billed, never less.
      {kAll, 100, 0, 80, 80, (0 * 3.0 + 80 * 0.25 + 80 * 3.75) / 1e6},
      {R"({"output_per_mtok":10.0})", 1000, 2000, 0, 0, 2000 * 10.0 / 1e6},
      {"{}", 1000, 1000, 10, 10, 0.0},
      // The tier is chosen by the whole input, cache reads included.
      {R"({"input_per_mtok":1.0,"cache_read_input_per_mtok":0.1,"pricing_tiers":[{"min_prompt_tokens":200000,)"
       R"("input_per_mtok":2.0,"cache_read_input_per_mtok":0.2}]})",
       250000, 0, 200000, 0, (50000 * 2.0 + 200000 * 0.2) / 1e6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cost(c.cost).estimated_usd(c.input, c.output, c.cache_read, c.cache_write), c.usd) << c.cost;
  }
  EXPECT_NEAR(cost(kAll).estimated_usd(1000, 500, 300, 200), 0.009825, 1e-15);
}

TEST(RowOperations, AvailableNow) {
  ScratchDir dir;
  std::ofstream(dir / "codex") << "#!/bin/sh\n";
  std::filesystem::create_directory(dir / "sub");
  const std::string program = (dir / "codex").string();
  const std::string missing = (dir / "absent").string();
  constexpr const char* kCodex = R"({"type":"codex_cli","model":"gpt-5"})";
  constexpr const char* kOpenRouter =
      R"({"type":"remote_api","endpoint":"e","api_key_env":"OPENROUTER_API_KEY","protocol":"open_router"})";
  constexpr const char* kAnthropic = R"({"type":"remote_api","endpoint":"e","api_key_env":"K","protocol":"anthropic"})";
  constexpr const char* kLocal = R"({"type":"local","hf_repo":"r","hf_filename":"f","tokenizer_repo":"t"})";
  constexpr const char* kApple = R"({"type":"apple_foundation_models"})";

  struct Case {
    const char* what;
    const char* source;
    bool flag;
    std::optional<std::string> codex_bin;
    std::optional<std::string> path;
    std::optional<std::string> openrouter_key;
    bool available;
  };
  const Case cases[] = {
      {"apple, flag set", kApple, true, {}, {}, {}, false},
      {"codex by its path", kCodex, false, program, {}, {}, true},
      {"codex by a missing path", kCodex, true, missing, {}, {}, false},
      {"codex by a directory", kCodex, true, (dir / "sub").string(), {}, {}, false},
      {"codex on PATH", kCodex, false, {}, "/nonexistent:" + dir.path().string(), {}, true},
      {"codex named, on PATH", kCodex, false, "codex", dir.path().string(), {}, true},
      {"codex, empty setting", kCodex, false, "", dir.path().string(), {}, true},
      {"codex not on PATH", kCodex, true, {}, "/nonexistent", {}, false},
      {"codex without PATH", kCodex, true, {}, {}, {}, false},
      {"open router, flag off", kOpenRouter, false, {}, {}, "sk-or", false},
      {"open router, flag on, key", kOpenRouter, true, {}, {}, "sk-or", true},
      {"open router, flag on, blank key", kOpenRouter, true, {}, {}, " \t", false},
      {"open router, flag on, no source", kOpenRouter, true, {}, {}, {}, false},
      {"local, flag on", kLocal, true, {}, {}, {}, true},
      {"local, flag off", kLocal, false, {}, {}, {}, false},
      {"anthropic, flag on", kAnthropic, true, {}, {}, {}, true},
      {"anthropic, flag off", kAnthropic, false, {}, {}, "sk-or", false},
  };
  for (const Case& c : cases) {
    const ScopedEnv codex_bin("HALYN_CODEX_BIN", c.codex_bin);
    const ScopedEnv path("PATH", c.path);
    const ScopedEnv key("OPENROUTER_API_KEY", c.openrouter_key);
    EXPECT_EQ(halyn_inference::registry::available_now(row(c.source, c.flag)), c.available) << c.what;
  }
}

TEST(RowOperations, AvailableNowOnARememberedOpenRouterSource) {
  using halyn_inference::openrouter::CredentialSource;
  const ScopedEnv key("OPENROUTER_API_KEY", nullptr);
  const ModelSchema open_router =
      row(R"({"type":"remote_api","endpoint":"e","api_key_env":"K","protocol":"open_router"})", true);
  halyn_inference::openrouter::remember_credential_source(CredentialSource::pasted);
  EXPECT_TRUE(halyn_inference::registry::available_now(open_router));
  halyn_inference::openrouter::remember_credential_source(std::nullopt);
  EXPECT_FALSE(halyn_inference::registry::available_now(open_router));
}

TEST(RowOperations, CapabilitiesAndKeyVariables) {
  EXPECT_TRUE(row(R"({"type":"delegated"})").has_capability(ModelCapability::code));
  EXPECT_FALSE(row(R"({"type":"delegated"})").has_capability(ModelCapability::vision));

  using Names = std::vector<std::string>;
  const std::pair<const char*, Names> cases[] = {
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","api_key_envs":["B","A"],"protocol":"google"})",
       {"A", "B", "A"}},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":"google"})", {"A"}},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"","api_key_envs":[""],"protocol":"google"})", {"", ""}},
      {R"({"type":"proprietary","provider":"p","endpoint":"e","auth":{"type":"bearer_token_env","env_var":"T"},)"
       R"("protocol":{}})",
       {"T"}},
      {R"({"type":"proprietary","provider":"p","endpoint":"e","auth":{"type":"api_key_env","env_var":"K"},)"
       R"("protocol":{}})",
       {"K"}},
      {R"({"type":"proprietary","provider":"p","endpoint":"e","auth":{"type":"oauth2_pkce","authority":"a",)"
       R"("client_id":"c","scopes":[]},"protocol":{}})",
       {}},
      {R"({"type":"proprietary","provider":"p","endpoint":"e","auth":{"type":"chatgpt_subscription"},"protocol":{}})",
       {}},
      {R"({"type":"ollama","model_tag":"m"})", {}},
  };
  for (const auto& [source, names] : cases) EXPECT_EQ(row(source).all_api_key_envs(), names) << source;
}

TEST(RowOperations, ACopyKeepsTheRuntimeFlags) {
  ModelSchema original = row(R"({"type":"proprietary","provider":"p","endpoint":"e",)"
                             R"("auth":{"type":"api_key_env","env_var":"K"},"protocol":{"extra_headers":{"a":"b"}}})",
                             true);
  original.weights_ready = true;
  const ModelSchema copy = original;
  EXPECT_TRUE(copy.available);
  EXPECT_TRUE(copy.weights_ready);
  EXPECT_EQ(copy, original);
}

}  // namespace schema_row_operations_test
