#include "halyn/inference/registry/availability.hpp"

#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "halyn/auth/authority_hint.hpp"
#include "halyn/auth/codex.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/backend/codex_cli.hpp"
#include "halyn/inference/openrouter/credential_source.hpp"
#include "halyn/inference/openrouter/curated.hpp"
#include "halyn/inference/openrouter/gateway.hpp"
#include "halyn/inference/ostrel_credential/rejection.hpp"
#include "halyn/inference/registry/model_directory.hpp"
#include "halyn/inference/registry/snapshot_layout.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "halyn/inference/remote/codex_sign_in.hpp"
#include "halyn/inference/host_runner/runner.hpp"
#include "halyn/secrets/lookup.hpp"
#include "halyn/inference/registry/file_probe.hpp"
#include "halyn/inference/registry/log_target.hpp"

namespace halyn_inference::registry {

namespace {

namespace fs = std::filesystem;
using schema::ApiProtocol;
using schema::ModelSchema;
using schema::ModelSource;
using schema::ProprietaryAuth;

constexpr std::string_view kMakerProvider = "ostrel";
constexpr std::string_view kSubscriptionProvider = "openai-codex";
constexpr const char* kVllmMlxEndpointEnvVar = "VLLM_MLX_ENDPOINT";

bool environment_holds(std::string_view name) {
  const auto value = halyn_core::env_text(std::string(name).c_str());
  return value && !halyn_core::trim_whitespace(*value).empty();
}

// The credential a row's availability turns on, if it names one.
const std::string* credential_name(const ModelSchema& row) {
  if (const auto* remote = std::get_if<ModelSource::RemoteApi>(&row.source)) {
    return remote->protocol == ApiProtocol::open_router ? nullptr : &remote->api_key_env;
  }
  if (const auto* proprietary = std::get_if<ModelSource::Proprietary>(&row.source)) {
    if (const auto* key = std::get_if<ProprietaryAuth::ApiKeyEnv>(&proprietary->auth)) return &key->env_var;
    if (const auto* token = std::get_if<ProprietaryAuth::BearerTokenEnv>(&proprietary->auth)) return &token->env_var;
  }
  return nullptr;
}

bool present_in(const std::map<std::string, bool>& presence, const std::string& name) {
  const auto found = presence.find(name);
  return found != presence.end() && found->second;
}

bool local_available(const ModelSchema& row, const ModelSource::Local& local, const fs::path& models_dir,
                     halyn_core::FileSystem& files) {
  const auto dir = model_directory(models_dir, row.name);
  if (!dir) return false;
  return detail::exists(files, *dir / "model.gguf") || !local.hf_repo.empty();
}

}  // namespace

CredentialPresence credential_presence(std::string_view name, halyn_secrets::SecretStore& store) {
  if (environment_holds(name)) return CredentialPresence::present;
  const auto status = halyn_secrets::status_via_operator_broker_or_keychain(
      halyn_secrets::SecretRef(std::string(halyn_secrets::kDefaultService), std::string(name)), store);
  if (!status) return CredentialPresence::undetermined;
  return status->exists ? CredentialPresence::present : CredentialPresence::absent;
}

bool proprietary_auth_available(std::string_view model_id, std::string_view row_provider,
                                std::string_view source_provider, const ProprietaryAuth& auth, bool maker_configured,
                                const std::map<std::string, bool>& presence) {
  if (openrouter::is_curated_managed_gateway_alias(model_id) && openrouter::gateway_unconfigured()) return false;
  const bool oauth = std::holds_alternative<ProprietaryAuth::OAuth2Pkce>(auth);
  if (oauth && ostrel_credential::credential_rejected()) return false;
  if (const auto* key = std::get_if<ProprietaryAuth::ApiKeyEnv>(&auth)) return present_in(presence, key->env_var);
  if (const auto* token = std::get_if<ProprietaryAuth::BearerTokenEnv>(&auth))
    return present_in(presence, token->env_var);
  if (oauth) {
    return halyn_core::ascii_iequals(row_provider, kMakerProvider) &&
           halyn_core::ascii_iequals(source_provider, kMakerProvider) && maker_configured;
  }
  return halyn_core::ascii_iequals(row_provider, kSubscriptionProvider) &&
         halyn_core::ascii_iequals(source_provider, kSubscriptionProvider) && remote::codex_signed_in();
}

bool is_maker_row(const ModelSchema& row) {
  const auto* proprietary = std::get_if<ModelSource::Proprietary>(&row.source);
  return proprietary != nullptr && halyn_core::ascii_iequals(row.provider, kMakerProvider) &&
         halyn_core::ascii_iequals(proprietary->provider, kMakerProvider);
}

void refresh_availability_with(UnifiedRegistry& registry, bool maker_configured, bool clear_markers, bool secret_lookup,
                               halyn_core::FileSystem& files) {
  if (clear_markers) {
    openrouter::clear_gateway_unconfigured();
    ostrel_credential::clear_credential_rejected();
  }

  std::set<std::string> names;
  bool openrouter_needed = false;
  bool subscription_needed = false;
  for (const auto& [id, row] : registry.schemas) {
    if (const auto* remote = std::get_if<ModelSource::RemoteApi>(&row.source);
        remote != nullptr && remote->protocol == ApiProtocol::open_router) {
      openrouter_needed = true;
    } else if (const std::string* name = credential_name(row); name != nullptr && !name->empty()) {
      names.insert(*name);
    } else if (const auto* proprietary = std::get_if<ModelSource::Proprietary>(&row.source);
               proprietary != nullptr && std::holds_alternative<ProprietaryAuth::ChatGptSubscription>(proprietary->auth)) {
      subscription_needed = true;
    }
  }

  std::set<std::string> undetermined;
  if (secret_lookup && subscription_needed) {
    remote::remember_codex_sign_in(halyn_auth::codex::codex_credential_present_without_reading_it());
  }
  std::map<std::string, bool> presence;
  for (const std::string& name : names) {
    if (!secret_lookup) {
      presence.emplace(name, environment_holds(name));
      continue;
    }
    const CredentialPresence found = credential_presence(name);
    if (found == CredentialPresence::undetermined) undetermined.insert(name);
    presence.emplace(name, found == CredentialPresence::present);
  }
  registry.unknown_credentials = std::move(undetermined);

  bool openrouter_present = false;
  if (openrouter_needed) {
    openrouter_present = (secret_lookup ? openrouter::refresh_credential_source() : openrouter::credential_source())
                             .has_value();
  }

  const bool vllm_endpoint_set = halyn_core::env_text(kVllmMlxEndpointEnvVar).has_value();
  for (auto& [id, row] : registry.schemas) {
    std::visit(
        [&](const auto& source) {
          using Source = std::decay_t<decltype(source)>;
          if constexpr (std::is_same_v<Source, ModelSource::Local>) {
            row.available = local_available(row, source, registry.models_dir, files);
          } else if constexpr (std::is_same_v<Source, ModelSource::RemoteApi>) {
            row.available = source.protocol == ApiProtocol::open_router ? openrouter_present
                                                                        : present_in(presence, source.api_key_env);
          } else if constexpr (std::is_same_v<Source, ModelSource::CodexCli>) {
            row.available = backend::codex_cli::is_available();
          } else if constexpr (std::is_same_v<Source, ModelSource::Ollama> ||
                               std::is_same_v<Source, ModelSource::WhisperCpp>) {
            row.available = true;
          } else if constexpr (std::is_same_v<Source, ModelSource::VllmMlx>) {
            if (vllm_endpoint_set) row.available = true;
          } else if constexpr (std::is_same_v<Source, ModelSource::Proprietary>) {
            row.available = proprietary_auth_available(row.id, row.provider, source.provider, source.auth,
                                                       maker_configured, presence);
          } else if constexpr (std::is_same_v<Source, ModelSource::Delegated>) {
            row.available = host_runner::current_inference_runner() != nullptr;
          } else {
            row.available = false;  // mlx, windows_speech, managed_vllm_mlx, apple_foundation_models
          }
        },
        static_cast<const ModelSource::variant&>(row.source));
    row.weights_ready = physical_weights_ready_with_huggingface_hub(row, registry.models_dir, std::nullopt, files);
  }
}

void refresh_routing_availability(UnifiedRegistry& registry, std::optional<std::string_view> api_base, bool signed_out,
                                  halyn_core::FileSystem& files) {
  if (api_base) {
    const std::string endpoint(halyn_core::without_trailing_slashes(*api_base));
    for (auto& [id, row] : registry.schemas) {
      if (is_maker_row(row)) std::get<ModelSource::Proprietary>(row.source).endpoint = endpoint;
    }
  }
  refresh_availability_with(registry, api_base.has_value(), signed_out, true, files);
}

void refresh_work_context_availability(UnifiedRegistry& registry, std::string_view api_base, bool credential_ok,
                                       halyn_core::FileSystem& files) {
  using halyn_auth::authority_hint::CredentialAuthorityState;
  const auto state = halyn_auth::authority_hint::credential_authority_hint().state;
  refresh_availability_with(registry, state == CredentialAuthorityState::configured,
                            state == CredentialAuthorityState::signed_out && !registry.keep_credential_markers, false,
                            files);
  const std::string endpoint(halyn_core::without_trailing_slashes(api_base));
  for (auto& [id, row] : registry.schemas) {
    if (!is_maker_row(row)) continue;
    auto& source = std::get<ModelSource::Proprietary>(row.source);
    if (!std::holds_alternative<ProprietaryAuth::OAuth2Pkce>(source.auth)) continue;
    source.endpoint = endpoint;
    row.available = credential_ok;
  }
}

bool available_now(const ModelSchema& row) {
  if (std::holds_alternative<ModelSource::AppleFoundationModels>(row.source)) return false;
  if (std::holds_alternative<ModelSource::CodexCli>(row.source)) return backend::codex_cli::is_available();
  if (const auto* remote = std::get_if<ModelSource::RemoteApi>(&row.source);
      remote != nullptr && remote->protocol == ApiProtocol::open_router) {
    return row.available && openrouter::credential_source().has_value();
  }
  return row.available;
}

}  // namespace halyn_inference::registry
