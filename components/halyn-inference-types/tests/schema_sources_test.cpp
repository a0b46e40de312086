#include <gtest/gtest.h>

#include "canonical_cases.hpp"
#include "halyn/inference/schema/model_source.hpp"

namespace schema_sources_test {

using canonical_cases::Case;
using canonical_cases::expect_canonical;
using halyn_inference::schema::ApiProtocol;
using halyn_inference::schema::ModelSource;
using halyn_inference::schema::ProprietaryAuth;
using halyn_inference::schema::ProprietaryProtocol;

TEST(ProprietarySettings, Auth) {
  constexpr const char* kTags =
      "expected one of `oauth2_pkce`, `o_auth2_pkce`, `api_key_env`, `bearer_token_env`, `chatgpt_subscription`";
  const std::string unknown = std::string("unknown variant `chat_gpt_subscription`, ") + kTags;
  const Case cases[] = {
      {R"({"type":"o_auth2_pkce","authority":"https://a","client_id":"c","scopes":["x","a"]})",
       R"({"authority":"https://a","client_id":"c","scopes":["x","a"],"type":"oauth2_pkce"})"},
      {R"({"scopes":[],"client_id":"c","authority":"a","type":"oauth2_pkce"})",
       R"({"authority":"a","client_id":"c","scopes":[],"type":"oauth2_pkce"})"},
      {R"({"type":"chatgpt_subscription","env_var":"X","plan":"pro"})", R"({"type":"chatgpt_subscription"})"},
      {R"({"type":"api_key_env","env_var":"K"})", R"({"env_var":"K","type":"api_key_env"})"},
      {R"({"type":"bearer_token_env","env_var":"T"})", R"({"env_var":"T","type":"bearer_token_env"})"},
      {R"({"type":"chat_gpt_subscription"})", unknown},
      {R"({"type":"oauth2_pkce","authority":"a","client_id":"c"})", "missing field `scopes`"},
      {R"({"type":"api_key_env"})", "missing field `env_var`"},
      {R"({"type":"api_key_env","env_var":null})", "invalid type: null, expected a string"},
      {R"({"type":"api_key_env","env_var":"a","env_var":"b"})", "duplicate field `env_var`"},
      {R"({"env_var":"a"})", "missing field `type`"},
  };
  for (const Case& c : cases) expect_canonical<ProprietaryAuth>(c);
}

TEST(ProprietarySettings, Protocol) {
  const Case cases[] = {
      {"{}",
       R"({"chat_path":"/chat","content_type":"application/json","extra_headers":{},"streaming":false,)"
       R"("wire":"responses"})"},
      {R"({"chat_path":"/chat","content_type":"application/json","extra_headers":{},"streaming":false,)"
       R"("wire":"responses"})",
       R"({"chat_path":"/chat","content_type":"application/json","extra_headers":{},"streaming":false,)"
       R"("wire":"responses"})"},
      {R"({"extra_headers":{"x-a":"1","X-B":"2"},"wire":"tarvic","streaming":true,"chat_path":"v1","unknown":0})",
       R"({"chat_path":"v1","content_type":"application/json","extra_headers":{"X-B":"2","x-a":"1"},)"
       R"("streaming":true,"wire":"tarvic"})"},
      {R"({"extra_headers":{"X-A":"first","X-A":"later"}})",
       R"({"chat_path":"/chat","content_type":"application/json","extra_headers":{"X-A":"later"},)"
       R"("streaming":false,"wire":"responses"})"},
      {R"({"streaming":null})", "invalid type: null, expected a boolean"},
      {R"({"streaming":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"wire":"Responses"})", "unknown variant `Responses`, expected `responses` or `tarvic`"},
      {R"({"extra_headers":{"X-A":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"extra_headers":null})", "invalid type: null, expected a map"},
      {R"({"chat_path":"/a","chat_path":"/b"})", "duplicate field `chat_path`"},
  };
  for (const Case& c : cases) expect_canonical<ProprietaryProtocol>(c);
}

TEST(ModelSources, ReadAndWrittenInFull) {
  const Case cases[] = {
      {R"({"model_tag":"llama3","type":"ollama"})",
       R"({"host":"http://localhost:11434","model_tag":"llama3","type":"ollama"})"},
      {R"({"type":"apple_foundation_models"})", R"({"type":"apple_foundation_models","use_case":null})"},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":"anthropic"})",
       R"({"api_key_env":"A","api_key_envs":[],"api_version":null,"endpoint":"e","protocol":"anthropic",)"
       R"("type":"remote_api"})"},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","api_key_envs":["B"],"api_version":"v1",)"
       R"("protocol":"bedrock"})",
       R"({"api_key_env":"A","api_key_envs":["B"],"api_version":"v1","endpoint":"e","protocol":"bedrock",)"
       R"("type":"remote_api"})"},
      {R"({"type":"local","hf_repo":"r","hf_filename":"f.gguf","tokenizer_repo":"t"})",
       R"({"hf_filename":"f.gguf","hf_repo":"r","tokenizer_repo":"t","type":"local"})"},
      {R"({"type":"mlx","hf_repo":"r"})", R"({"hf_repo":"r","hf_weight_file":null,"type":"mlx"})"},
      {R"({"type":"managed_vllm_mlx","hf_repo":"r","hf_weight_file":"w"})",
       R"({"hf_repo":"r","hf_weight_file":"w","type":"managed_vllm_mlx"})"},
      {R"({"type":"vllm_mlx","endpoint":"e","model_name":"m"})", R"({"endpoint":"e","model_name":"m","type":"vllm_mlx"})"},
      {R"({"type":"whisper_cpp","model":"base"})", R"({"model":"base","type":"whisper_cpp"})"},
      {R"({"type":"windows_speech","voice":"x"})", R"({"type":"windows_speech"})"},
      {R"({"type":"delegated","hint":null})", R"({"hint":null,"type":"delegated"})"},
      {R"({"type":"proprietary","provider":"p","endpoint":"e","auth":{"type":"api_key_env","env_var":"K"},)"
       R"("protocol":{}})",
       R"({"auth":{"env_var":"K","type":"api_key_env"},"endpoint":"e","protocol":{"chat_path":"/chat",)"
       R"("content_type":"application/json","extra_headers":{},"streaming":false,"wire":"responses"},)"
       R"("provider":"p","type":"proprietary"})"},
      {R"(["codex_cli","m"])", R"({"model":"m","type":"codex_cli"})"},
      {R"(["ollama","llama3"])", R"({"host":"http://localhost:11434","model_tag":"llama3","type":"ollama"})"},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":{"open_router":null}})",
       R"({"api_key_env":"A","api_key_envs":[],"api_version":null,"endpoint":"e","protocol":"open_router",)"
       R"("type":"remote_api"})"},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":{"open_router":{}}})",
       R"({"api_key_env":"A","api_key_envs":[],"api_version":null,"endpoint":"e","protocol":"open_router",)"
       R"("type":"remote_api"})"},
  };
  for (const Case& c : cases) expect_canonical<ModelSource>(c);
}

TEST(ModelSources, Refusals) {
  constexpr const char* kTags =
      "expected one of `local`, `remote_api`, `codex_cli`, `ollama`, `mlx`, `whisper_cpp`, `windows_speech`, "
      "`vllm_mlx`, `managed_vllm_mlx`, `apple_foundation_models`, `proprietary`, `delegated`";
  constexpr const char* kProtocols =
      "expected one of `open_ai_compat`, `open_router`, `open_ai_responses`, `anthropic`, `google`, "
      "`azure_open_ai`, `vertex_ai`, `bedrock`";
  const std::string local = std::string("unknown variant `Local`, ") + kTags;
  const std::string open_router = std::string("unknown variant `OpenRouter`, ") + kProtocols;
  const std::string openai = std::string("unknown variant `openai`, ") + kProtocols;
  const std::string gemini = std::string("unknown variant `gemini`, ") + kProtocols;
  const Case cases[] = {
      {R"({"type":"ollama","model_tag":"m","host":null})", "invalid type: null, expected a string"},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","api_key_envs":null,"protocol":"google"})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"remote_api","endpoint":"e","protocol":"google"})", "missing field `api_key_env`"},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A"})", "missing field `protocol`"},
      {R"({"type":"local","hf_repo":"r"})", "missing field `hf_filename`"},
      {R"({"type":"Local","hf_repo":"r"})", local},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":"OpenRouter"})", open_router},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":"openai"})", openai},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":"gemini"})", gemini},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":{"google":null,"bedrock":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":{"google":{"x":1}}})",
       "invalid value: map, expected null or an empty map"},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":{"google":1}})",
       "invalid type: integer `1`, expected null or an empty map"},
      {R"({"type":"remote_api","endpoint":"e","api_key_env":"A","protocol":5})",
       "invalid type: integer `5`, expected string or map"},
      {R"(["codex_cli","m","x"])", "invalid length 2, expected 1 element in sequence"},
      {"[]", "missing field `type`"},
      {R"(["local","r"])", "invalid length 1, expected struct variant ModelSource::Local with 3 elements"},
      {R"({"type":"ollama","type":"ollama","model_tag":"m"})", "duplicate field `type`"},
      {R"({"type":"ollama","model_tag":"m","model_tag":"n"})", "duplicate field `model_tag`"},
      {R"({"type":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"("ollama")", "invalid type: string \"ollama\", expected internally tagged enum ModelSource"},
  };
  for (const Case& c : cases) expect_canonical<ModelSource>(c);
}

TEST(ModelSources, ProtocolForms) {
  const Case cases[] = {
      {R"("google")", R"("google")"},
      {R"({"google":null})", R"("google")"},
      {R"({"google":{}})", R"("google")"},
      {R"({ "vertex_ai" : { } })", R"("vertex_ai")"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"google":{},"bedrock":{}})", "invalid value: map, expected map with a single key"},
      {R"({"Google":{}})",
       "unknown variant `Google`, expected one of `open_ai_compat`, `open_router`, `open_ai_responses`, "
       "`anthropic`, `google`, `azure_open_ai`, `vertex_ai`, `bedrock`"},
      {R"({"google":[]})", "invalid type: sequence, expected null or an empty map"},
      {R"({"google":{"a":null}})", "invalid value: map, expected null or an empty map"},
  };
  for (const Case& c : cases) expect_canonical<ApiProtocol>(c);
}

TEST(ModelSources, ProtocolNumbering) {
  const ApiProtocol table[] = {ApiProtocol::open_ai_compat,    ApiProtocol::open_router, ApiProtocol::open_ai_responses,
                               ApiProtocol::anthropic,         ApiProtocol::google,      ApiProtocol::azure_open_ai,
                               ApiProtocol::vertex_ai,         ApiProtocol::bedrock};
  const char* texts[] = {"open_ai_compat", "open_router", "open_ai_responses", "anthropic",
                         "google",         "azure_open_ai", "vertex_ai",       "bedrock"};
  for (std::size_t i = 0; i < std::size(table); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(table[i]), i);
    EXPECT_EQ(halyn_inference::schema::api_protocol_text(table[i]), texts[i]);
  }
}

}  // namespace schema_sources_test
