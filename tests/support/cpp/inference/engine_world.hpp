// A small engine for the engine's own tests: an in-memory registry of the
// rows a case names, in a scratch state directory, with scripted
// credentials, enablement and free memory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "registry_rows.hpp"

namespace engine_world {

using halyn_auth::authority_hint::CredentialAuthorityHint;
using halyn_auth::authority_hint::CredentialAuthorityState;
using halyn_inference::InferenceEngine;
using halyn_inference::schema::ModelSchema;

inline constexpr std::string_view kOstrel =
    R"({"type":"remote_api","endpoint":"https://ostrel.example","api_key_env":"OSTREL_KEY","protocol":"open_ai_compat"})";
inline constexpr std::string_view kApple = R"({"type":"apple_foundation_models"})";
inline constexpr std::string_view kDelegated = R"({"type":"delegated","hint":"host"})";
inline constexpr std::string_view kTarvic =
    R"({"type":"proprietary","provider":"ostrel","endpoint":"https://t.example","auth":{"type":"bearer_token_env",)"
    R"("env_var":"T"},"protocol":{"wire":"tarvic"}})";

class ScriptedCredentials final : public halyn_inference::CredentialViews {
 public:
  CredentialAuthorityState hint = CredentialAuthorityState::unknown;
  // Empty: the context resolves to a credential.
  std::optional<halyn_auth::context::ContextCredentialError> context_failure;
  std::optional<halyn_auth::credential_read::ResolvedOstrelCredential> signed_in;

  CredentialAuthorityHint credential_authority_hint() const override { return CredentialAuthorityHint{hint, 1, 1}; }
  boost::asio::awaitable<halyn_core::Result<std::optional<halyn_auth::credential_read::ResolvedOstrelCredential>,
                                            halyn_auth::credential_read::CredentialReadError>>
  resolve_credential() const override {
    co_return signed_in;
  }
  boost::asio::awaitable<halyn_auth::context::ContextCredentialResult> resolve_context_credential(
      const halyn_context::WorkContext& context) const override {
    if (context_failure) co_return std::unexpected(*context_failure);
    co_return halyn_auth::credential_read::ResolvedOstrelCredential{
        halyn_core::SecretText("context-token"), context.api_base, 0};
  }
};

class DisabledModels final : public halyn_inference::ModelEnablement {
 public:
  explicit DisabledModels(std::set<std::string, std::less<>> disabled) : disabled_(std::move(disabled)) {}
  halyn_inference::model_management::ModelManagementResult<bool> halyn_enabled(
      std::string_view model_id) const override {
    return !disabled_.contains(model_id);
  }

 private:
  std::set<std::string, std::less<>> disabled_;
};

// Free memory of `free_mb` MB (in 4096-byte pages), or unreadable.
class FixedFreeMemory final : public halyn_core::FreeMemoryProbe {
 public:
  explicit FixedFreeMemory(std::optional<std::uint64_t> free_mb) : free_mb_(free_mb) {}
  std::optional<halyn_core::VmStatistics> statistics() const override {
    if (!free_mb_) return std::nullopt;
    return halyn_core::VmStatistics{*free_mb_ * 256, 0, 0, 0, 4096};
  }

 private:
  std::optional<std::uint64_t> free_mb_;
};

struct World {
  halyn_testing::ScratchDir scratch;
  std::shared_ptr<ScriptedCredentials> credentials = std::make_shared<ScriptedCredentials>();
  std::set<std::string, std::less<>> disabled;
  FixedFreeMemory memory{std::nullopt};

  std::filesystem::path models_dir() const { return scratch.path() / "models"; }

  // Gives a local row's folder the files that make it ready.
  void install_local(std::string_view name) const {
    const auto dir = models_dir() / std::string(name);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "model.gguf") << "w";
    std::ofstream(dir / "tokenizer.json") << "{}";
  }

  halyn_inference::SharedRegistry registry_of(std::vector<ModelSchema> rows) const {
    return std::make_shared<const halyn_inference::registry::UnifiedRegistry>(
        halyn_inference::registry::UnifiedRegistry(models_dir(), scratch.path() / "state", std::move(rows)));
  }

  // `more` adds to the builder before it builds.
  std::shared_ptr<InferenceEngine> engine(
      std::vector<ModelSchema> rows,
      const std::function<void(halyn_inference::InferenceEngineBuilder&)>& more = {}) {
    halyn_inference::InferenceConfig config;
    config.models_dir = models_dir();
    config.state_dir = scratch.path() / "state";
    halyn_inference::InferenceEngineBuilder builder(config);
    builder.registry(registry_of(std::move(rows)))
        .credentials(credentials)
        .model_enablement(std::make_shared<DisabledModels>(disabled))
        .free_memory(memory);
    if (more) more(builder);
    return builder.build();
  }
};

}  // namespace engine_world
