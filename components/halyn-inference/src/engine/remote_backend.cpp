#include "halyn/inference/engine/remote_backend.hpp"

#include <mutex>
#include <utility>

#include "engine/engine_services.hpp"

namespace halyn_inference::detail {

std::shared_ptr<remote::RemoteBackend> remote_backend_of(InferenceEngine& engine) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  EngineServices& services = engine.services();
  if (!services.remote_backend) {
    remote::RemoteBackend::Options options;
    options.key_pool = services.key_pool;
    if (auto built = remote::RemoteBackend::build_http_client()) {
      options.client = std::move(built->client);
      options.degradation = std::move(built->degradation);
    }
    services.remote_backend = std::make_shared<remote::RemoteBackend>(std::move(options));
  }
  return services.remote_backend;
}

}  // namespace halyn_inference::detail
