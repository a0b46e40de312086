// Where and how one catalog model runs (`ModelSource`, twelve kinds), and the
// wire protocol a remote API source speaks (`ApiProtocol`).
//
// JSON form, read inside a catalog row and written only in the row's
// canonical text: an object whose "type" (anywhere among the members) names
// the kind, or the array [tag, members in declaration order...], members
// with a default or optional ones left off at its end. Members:
//
//   "local"                    hf_repo, hf_filename, tokenizer_repo
//   "remote_api"               endpoint, api_key_env, api_key_envs (default
//                              empty), api_version (optional), protocol
//   "codex_cli"                model
//   "ollama"                   model_tag, host (default "http://localhost:11434")
//   "mlx"                      hf_repo, hf_weight_file (optional)
//   "whisper_cpp"              model
//   "windows_speech"           none
//   "vllm_mlx"                 endpoint, model_name
//   "managed_vllm_mlx"         hf_repo, hf_weight_file (optional)
//   "apple_foundation_models"  use_case (optional)
//   "proprietary"              provider, endpoint, auth, protocol (proprietary.hpp)
//   "delegated"                hint (optional)
//
// Every other member is required. Texts and lists refuse null (a null `host`
// or `api_key_envs` is a type error, not the default); optional texts read
// null as absent. The first required member missing, in declaration order,
// is the one named. Unknown members are ignored and dropped. Writing gives
// every member, an absent optional text as null.
//
// `ApiProtocol` reads one of its eight texts, or an object with exactly one
// member named by one and holding null or an empty object; an object with no
// member or more than one is an invalid value. Its numbering (0 to 7) is the
// value of the enumerator: the provider protocol handlers are a table in
// this order.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/inference/schema/proprietary.hpp"

namespace halyn_inference::schema {

enum class ApiProtocol : std::uint8_t {
  open_ai_compat = 0,     // OpenAI-compatible chat completions
  open_router = 1,        // OpenRouter
  open_ai_responses = 2,  // OpenAI Responses API
  anthropic = 3,          // Anthropic Messages API
  google = 4,             // Google Gemini
  azure_open_ai = 5,      // Azure OpenAI
  vertex_ai = 6,          // Google Vertex AI
  bedrock = 7,            // Amazon Bedrock
};

// The JSON text of a protocol ("open_ai_compat", ...).
std::string_view api_protocol_text(ApiProtocol protocol);

struct ApiProtocolCodec {
  halyn_core::json::Status read(halyn_core::json::Reader& r, ApiProtocol& out) const;
  void write(halyn_core::json::Writer& w, ApiProtocol value) const;
};

inline ApiProtocolCodec json_codec(std::type_identity<ApiProtocol>) { return {}; }

namespace model_source {

// A GGUF weights file of a Hugging Face repository, run in process.
struct Local {
  std::string hf_repo;
  std::string hf_filename;
  std::string tokenizer_repo;
  friend bool operator==(const Local&, const Local&) = default;
};

// A remote HTTP API; its key is found under `api_key_env`, then under each
// of `api_key_envs`.
struct RemoteApi {
  std::string endpoint;
  std::string api_key_env;
  std::vector<std::string> api_key_envs;
  std::optional<std::string> api_version;
  ApiProtocol protocol = ApiProtocol::open_ai_compat;
  friend bool operator==(const RemoteApi&, const RemoteApi&) = default;
};

// A model run through the Codex command-line tool.
struct CodexCli {
  std::string model;
  friend bool operator==(const CodexCli&, const CodexCli&) = default;
};

struct Ollama {
  std::string model_tag;
  std::string host = "http://localhost:11434";
  friend bool operator==(const Ollama&, const Ollama&) = default;
};

struct Mlx {
  std::string hf_repo;
  std::optional<std::string> hf_weight_file;
  friend bool operator==(const Mlx&, const Mlx&) = default;
};

struct WhisperCpp {
  std::string model;
  friend bool operator==(const WhisperCpp&, const WhisperCpp&) = default;
};

struct WindowsSpeech {
  friend bool operator==(const WindowsSpeech&, const WindowsSpeech&) = default;
};

// An already running vllm-mlx server; `model_name` is the served name.
struct VllmMlx {
  std::string endpoint;
  std::string model_name;
  friend bool operator==(const VllmMlx&, const VllmMlx&) = default;
};

// A repository served through a vllm-mlx server this program supervises.
struct ManagedVllmMlx {
  std::string hf_repo;
  std::optional<std::string> hf_weight_file;
  friend bool operator==(const ManagedVllmMlx&, const ManagedVllmMlx&) = default;
};

struct AppleFoundationModels {
  std::optional<std::string> use_case;
  friend bool operator==(const AppleFoundationModels&, const AppleFoundationModels&) = default;
};

struct Proprietary {
  std::string provider;
  std::string endpoint;
  ProprietaryAuth auth;
  ProprietaryProtocol protocol;
  friend bool operator==(const Proprietary&, const Proprietary&) = default;
};

// Run by the host process through the inference runner it registers.
struct Delegated {
  std::optional<std::string> hint;
  friend bool operator==(const Delegated&, const Delegated&) = default;
};

const halyn_core::json::Record<Local>& json_record(std::type_identity<Local>);
const halyn_core::json::Record<RemoteApi>& json_record(std::type_identity<RemoteApi>);
const halyn_core::json::Record<CodexCli>& json_record(std::type_identity<CodexCli>);
const halyn_core::json::Record<Ollama>& json_record(std::type_identity<Ollama>);
const halyn_core::json::Record<Mlx>& json_record(std::type_identity<Mlx>);
const halyn_core::json::Record<WhisperCpp>& json_record(std::type_identity<WhisperCpp>);
const halyn_core::json::Record<WindowsSpeech>& json_record(std::type_identity<WindowsSpeech>);
const halyn_core::json::Record<VllmMlx>& json_record(std::type_identity<VllmMlx>);
const halyn_core::json::Record<ManagedVllmMlx>& json_record(std::type_identity<ManagedVllmMlx>);
const halyn_core::json::Record<AppleFoundationModels>& json_record(std::type_identity<AppleFoundationModels>);
const halyn_core::json::Record<Proprietary>& json_record(std::type_identity<Proprietary>);
const halyn_core::json::Record<Delegated>& json_record(std::type_identity<Delegated>);

}  // namespace model_source

struct ModelSource
    : std::variant<model_source::Local, model_source::RemoteApi, model_source::CodexCli, model_source::Ollama,
                   model_source::Mlx, model_source::WhisperCpp, model_source::WindowsSpeech, model_source::VllmMlx,
                   model_source::ManagedVllmMlx, model_source::AppleFoundationModels, model_source::Proprietary,
                   model_source::Delegated> {
  using variant::variant;
  using Local = model_source::Local;
  using RemoteApi = model_source::RemoteApi;
  using CodexCli = model_source::CodexCli;
  using Ollama = model_source::Ollama;
  using Mlx = model_source::Mlx;
  using WhisperCpp = model_source::WhisperCpp;
  using WindowsSpeech = model_source::WindowsSpeech;
  using VllmMlx = model_source::VllmMlx;
  using ManagedVllmMlx = model_source::ManagedVllmMlx;
  using AppleFoundationModels = model_source::AppleFoundationModels;
  using Proprietary = model_source::Proprietary;
  using Delegated = model_source::Delegated;
};

const halyn_core::json::Tagged<ModelSource>& json_tagged(std::type_identity<ModelSource>);

}  // namespace halyn_inference::schema
