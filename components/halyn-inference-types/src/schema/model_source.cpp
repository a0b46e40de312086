#include "halyn/inference/schema/model_source.hpp"

namespace halyn_inference::schema {

namespace json = halyn_core::json;
using json::field;
using json::Record;

namespace {

const json::Enumeration<ApiProtocol>& api_protocols() {
  static const json::Enumeration<ApiProtocol> values({
      {ApiProtocol::open_ai_compat, "open_ai_compat"},
      {ApiProtocol::open_router, "open_router"},
      {ApiProtocol::open_ai_responses, "open_ai_responses"},
      {ApiProtocol::anthropic, "anthropic"},
      {ApiProtocol::google, "google"},
      {ApiProtocol::azure_open_ai, "azure_open_ai"},
      {ApiProtocol::vertex_ai, "vertex_ai"},
      {ApiProtocol::bedrock, "bedrock"},
  });
  return values;
}

constexpr std::string_view kSingleKey = "map with a single key";

// {"<protocol>": null} or {"<protocol>": {}}, the reader inside the object.
json::Status read_protocol_object(json::Reader& r, ApiProtocol& out) {
  std::optional<std::string_view> key;
  HALYN_ASSIGN_OR_RETURN(key, r.next_key());
  if (!key) return std::unexpected(json::invalid_value("map", kSingleKey));
  const std::optional<ApiProtocol> protocol = api_protocols().parse(*key);
  if (!protocol) return std::unexpected(json::unknown_variant(*key, api_protocols().texts()));
  if (auto s = r.begin_member(); !s) return s;
  HALYN_ASSIGN_OR_RETURN(const json::Kind kind, r.peek());
  if (kind == json::Kind::null) {
    if (auto s = r.read_null("unit"); !s) return s;
  } else if (kind == json::Kind::object) {
    if (auto s = r.begin_object("an empty map"); !s) return s;
    HALYN_ASSIGN_OR_RETURN(key, r.next_key());
    if (key) {
      (void)r.end_object(true);
      return r.fail(json::invalid_value("map", "null or an empty map"));
    }
    if (auto s = r.end_object(false); !s) return s;
  } else {
    return std::unexpected(r.invalid_type("null or an empty map"));
  }
  HALYN_ASSIGN_OR_RETURN(key, r.next_key());
  if (key) return std::unexpected(json::invalid_value("map", kSingleKey));
  out = *protocol;
  return {};
}

}  // namespace

std::string_view api_protocol_text(ApiProtocol protocol) { return api_protocols().text(protocol); }

json::Status ApiProtocolCodec::read(json::Reader& r, ApiProtocol& out) const {
  HALYN_ASSIGN_OR_RETURN(const json::Kind kind, r.peek());
  if (kind != json::Kind::object) return api_protocols().read(r, out);
  if (auto s = r.begin_object("string or map"); !s) return s;
  if (auto s = read_protocol_object(r, out); !s) {
    (void)r.end_object(true);
    return r.fail(std::move(s.error()));
  }
  if (auto s = r.end_object(false); !s) return r.fail(std::move(s.error()));
  return {};
}

void ApiProtocolCodec::write(json::Writer& w, ApiProtocol value) const { api_protocols().write(w, value); }

namespace model_source {

const Record<Local>& json_record(std::type_identity<Local>) {
  static const Record<Local> record("variant ModelSource::Local", {
      field("hf_repo", &Local::hf_repo),
      field("hf_filename", &Local::hf_filename),
      field("tokenizer_repo", &Local::tokenizer_repo),
  });
  return record;
}

const Record<RemoteApi>& json_record(std::type_identity<RemoteApi>) {
  static const Record<RemoteApi> record("variant ModelSource::RemoteApi", {
      field("endpoint", &RemoteApi::endpoint),
      field("api_key_env", &RemoteApi::api_key_env),
      field("api_key_envs", &RemoteApi::api_key_envs).or_default(),
      field("api_version", &RemoteApi::api_version).null_when_none(),
      field("protocol", &RemoteApi::protocol),
  });
  return record;
}

const Record<CodexCli>& json_record(std::type_identity<CodexCli>) {
  static const Record<CodexCli> record("variant ModelSource::CodexCli", {field("model", &CodexCli::model)});
  return record;
}

const Record<Ollama>& json_record(std::type_identity<Ollama>) {
  static const Record<Ollama> record("variant ModelSource::Ollama", {
      field("model_tag", &Ollama::model_tag),
      field("host", &Ollama::host).or_default(),
  });
  return record;
}

const Record<Mlx>& json_record(std::type_identity<Mlx>) {
  static const Record<Mlx> record("variant ModelSource::Mlx", {
      field("hf_repo", &Mlx::hf_repo),
      field("hf_weight_file", &Mlx::hf_weight_file).null_when_none(),
  });
  return record;
}

const Record<WhisperCpp>& json_record(std::type_identity<WhisperCpp>) {
  static const Record<WhisperCpp> record("variant ModelSource::WhisperCpp", {field("model", &WhisperCpp::model)});
  return record;
}

const Record<WindowsSpeech>& json_record(std::type_identity<WindowsSpeech>) {
  static const Record<WindowsSpeech> record("variant ModelSource::WindowsSpeech", {});
  return record;
}

const Record<VllmMlx>& json_record(std::type_identity<VllmMlx>) {
  static const Record<VllmMlx> record("variant ModelSource::VllmMlx", {
      field("endpoint", &VllmMlx::endpoint),
      field("model_name", &VllmMlx::model_name),
  });
  return record;
}

const Record<ManagedVllmMlx>& json_record(std::type_identity<ManagedVllmMlx>) {
  static const Record<ManagedVllmMlx> record("variant ModelSource::ManagedVllmMlx", {
      field("hf_repo", &ManagedVllmMlx::hf_repo),
      field("hf_weight_file", &ManagedVllmMlx::hf_weight_file).null_when_none(),
  });
  return record;
}

const Record<AppleFoundationModels>& json_record(std::type_identity<AppleFoundationModels>) {
  static const Record<AppleFoundationModels> record("variant ModelSource::AppleFoundationModels", {
      field("use_case", &AppleFoundationModels::use_case).null_when_none(),
  });
  return record;
}

const Record<Proprietary>& json_record(std::type_identity<Proprietary>) {
  static const Record<Proprietary> record("variant ModelSource::Proprietary", {
      field("provider", &Proprietary::provider),
      field("endpoint", &Proprietary::endpoint),
      field("auth", &Proprietary::auth),
      field("protocol", &Proprietary::protocol),
  });
  return record;
}

const Record<Delegated>& json_record(std::type_identity<Delegated>) {
  static const Record<Delegated> record("variant ModelSource::Delegated", {
      field("hint", &Delegated::hint).null_when_none(),
  });
  return record;
}

}  // namespace model_source

const json::Tagged<ModelSource>& json_tagged(std::type_identity<ModelSource>) {
  using namespace model_source;
  using json::alternative;
  static const json::Tagged<ModelSource> tagged("ModelSource", "type", {
      alternative<Local>("local"),
      alternative<RemoteApi>("remote_api"),
      alternative<CodexCli>("codex_cli"),
      alternative<Ollama>("ollama"),
      alternative<Mlx>("mlx"),
      alternative<WhisperCpp>("whisper_cpp"),
      alternative<WindowsSpeech>("windows_speech"),
      alternative<VllmMlx>("vllm_mlx"),
      alternative<ManagedVllmMlx>("managed_vllm_mlx"),
      alternative<AppleFoundationModels>("apple_foundation_models"),
      alternative<Proprietary>("proprietary"),
      alternative<Delegated>("delegated"),
  });
  return tagged;
}

}  // namespace halyn_inference::schema
