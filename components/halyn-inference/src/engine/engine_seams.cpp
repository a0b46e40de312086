// The production answers of the engine's credential and enablement seams.
#include "halyn/inference/engine/inference_engine.hpp"

namespace halyn_inference {

namespace {

class SystemCredentialViews final : public CredentialViews {
 public:
  halyn_auth::authority_hint::CredentialAuthorityHint credential_authority_hint() const override {
    return halyn_auth::authority_hint::credential_authority_hint();
  }
  boost::asio::awaitable<halyn_core::Result<std::optional<halyn_auth::credential_read::ResolvedOstrelCredential>,
                                            halyn_auth::credential_read::CredentialReadError>>
  resolve_credential() const override {
    co_return co_await halyn_auth::credential_read::resolve_credential(false);
  }
  boost::asio::awaitable<halyn_auth::context::ContextCredentialResult> resolve_context_credential(
      const halyn_context::WorkContext& context) const override {
    co_return co_await halyn_auth::context::resolve_context_credential(context);
  }
};

class StoreEnablement final : public ModelEnablement {
 public:
  explicit StoreEnablement(std::shared_ptr<const model_management::ModelManagementStore> store)
      : store_(std::move(store)) {}
  model_management::ModelManagementResult<bool> halyn_enabled(std::string_view model_id) const override {
    return store_->halyn_enabled(model_id);
  }

 private:
  std::shared_ptr<const model_management::ModelManagementStore> store_;
};

class AllModelsEnabled final : public ModelEnablement {
 public:
  model_management::ModelManagementResult<bool> halyn_enabled(std::string_view) const override { return true; }
};

}  // namespace

std::shared_ptr<const CredentialViews> system_credential_views() {
  static const auto views = std::make_shared<const SystemCredentialViews>();
  return views;
}

std::shared_ptr<const ModelEnablement> store_enablement(
    std::shared_ptr<const model_management::ModelManagementStore> store) {
  return std::make_shared<const StoreEnablement>(std::move(store));
}

std::shared_ptr<const ModelEnablement> all_models_enabled() {
  static const auto enabled = std::make_shared<const AllModelsEnabled>();
  return enabled;
}

}  // namespace halyn_inference
