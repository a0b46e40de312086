#include "halyn/inference/engine/dispatch_services.hpp"

#include <utility>

#include "halyn/inference/download/download.hpp"
#include "halyn/inference/registry/materialise.hpp"

namespace halyn_inference {

namespace {

class StoreModelFiles final : public LocalModelFiles {
 public:
  explicit StoreModelFiles(std::shared_ptr<const gguf_models::ModelRegistry> registry) : registry_(std::move(registry)) {}

  boost::asio::awaitable<halyn_core::Result<std::filesystem::path, InferenceError>> ensure_model(
      std::string name) override {
    co_return co_await registry_->ensure_model(std::move(name));
  }
  std::uint64_t purge_corrupt_cache_files(const std::filesystem::path& directory) override {
    return download::purge_corrupt_cache_files(directory);
  }
  boost::asio::awaitable<halyn_core::Result<std::filesystem::path, InferenceError>> prepare_mlx(
      const registry::UnifiedRegistry& registry, const schema::ModelSchema& row) override {
    const registry::LocalStoreOptions options;
    co_return co_await registry::ensure_local(registry, row.id, options);
  }

 private:
  std::shared_ptr<const gguf_models::ModelRegistry> registry_;
};

class RemoteClientExecutor final : public RemoteExecutor {
 public:
  boost::asio::awaitable<halyn_core::Result<protocol::ApiResponse, InferenceError>> execute(
      remote::PreparedRequest prepared, const schema::ModelSchema& row, remote::RetryObserver observer) override {
    co_return co_await remote::execute_prepared(std::move(prepared), row, std::move(observer));
  }
};

}  // namespace

std::shared_ptr<LocalModelFiles> store_model_files(std::shared_ptr<const gguf_models::ModelRegistry> registry) {
  return std::make_shared<StoreModelFiles>(std::move(registry));
}

std::shared_ptr<RemoteExecutor> remote_client_executor() { return std::make_shared<RemoteClientExecutor>(); }

}  // namespace halyn_inference
