// The engine's services block, private to the engine: everything an
// `InferenceEngine` holds, and the one pass of the generate pipeline that
// the tracked generation runs over it. The engine's tests and benchmarks
// include it from here; callers outside the engine use
// `halyn/inference/engine/inference_engine.hpp` alone.
//
// Release order: when the last handle to the engine goes, the
// resource-owning handles are released in declaration order, first to last
// (the registry in force, the outcome tracker, the lane pins, the key pool,
// the model enablement, the local admission and the in-process local
// backends); the values left (the adaptive router with its circuit
// breakers, the outcome files, the small-task router, the seams) are then
// destroyed by the language. Do not reorder.
//
// Thread-safety: the block is shared by every operation of the engine. The
// registry in force and the lane pins sit behind their own read-write
// locks, held only to read or swap them; the tracker, the local backends and
// the admission behind their own. The remaining slots (`config`, the seams
// and the dispatch's services) are set by the builder, and replaced by a
// host or a test only before the engine is shared, never while it is in use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/free_memory.hpp"
#include "halyn/inference/adaptive_router/adaptive_router.hpp"
#include "halyn/inference/admission/local_admission.hpp"
#include "halyn/inference/catalog_identity/catalog_identity.hpp"
#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/key_pool/key_pool.hpp"
#include "halyn/inference/model_management/model_management.hpp"
#include "halyn/inference/outcome_files.hpp"
#include "halyn/inference/remote/backend.hpp"
#include "halyn/inference/small_task_router/model_router.hpp"
#include "halyn/inference/tasks/generate_request.hpp"
#include "engine/dispatch_codex.hpp"

namespace halyn_inference::backend::local_gguf {
class LocalGgufBackend;
class GgufLoader;
}  // namespace halyn_inference::backend::local_gguf
namespace halyn_inference::gguf_models {
class ModelRegistry;
}  // namespace halyn_inference::gguf_models
namespace halyn_inference::vllm_pool {
class VllmServerPool;
}  // namespace halyn_inference::vllm_pool

namespace halyn_inference {

class LocalModelFiles;
class RemoteExecutor;

// Everything an engine holds. Adding a service edits this record, its
// default in the builder and, when a host may choose it, a builder setting;
// nothing else.
struct EngineServices {
  using LocalBackends =
      std::map<std::string, std::shared_ptr<backend::local_gguf::LocalGgufBackend>, std::less<>>;

  // The registry in force; the lock is held only to read or swap the handle.
  struct RegistrySlot {
    mutable std::shared_mutex lock;
    SharedRegistry handle;
  };

  // The lane pins; read under the read lock for one search.
  struct LaneDefaultsSlot {
    mutable std::shared_mutex lock;
    LaneDefaults pins;
  };

  // The members without a default of their own; the builder sets the rest.
  // `fs` and `clock` must outlive the engine.
  EngineServices(InferenceConfig engine_config, adaptive_router::AdaptiveRouter adaptive_router,
                 std::shared_ptr<key_pool::KeyPool> pool, small_task_router::ModelRouter small_task_router,
                 halyn_core::FileSystem& files, halyn_core::MonotonicClock& clock);
  // Releases the resource-owning handles in declaration order.
  ~EngineServices();
  EngineServices(const EngineServices&) = delete;
  EngineServices& operator=(const EngineServices&) = delete;

  // Settings.
  InferenceConfig config;

  // Resource-owning services, in release order.
  RegistrySlot registry;
  adaptive_router::AdaptiveRouter router;
  SharedOutcomeTracker outcomes;
  OutcomeFiles outcome_files;
  std::shared_ptr<LaneDefaultsSlot> lane_defaults = std::make_shared<LaneDefaultsSlot>();
  // The key pool the remote backend is made over.
  std::shared_ptr<key_pool::KeyPool> key_pool;
  std::shared_ptr<const ModelEnablement> model_management;
  // None: local candidates are refused by the dispatch.
  std::shared_ptr<admission::LocalAdmission> local_admission;
  std::shared_ptr<halyn_core::AsyncRwLocked<LocalBackends>> local_backends =
      std::make_shared<halyn_core::AsyncRwLocked<LocalBackends>>();

  // Plain values and the seams of inference_engine.hpp.
  small_task_router::ModelRouter model_router;
  std::shared_ptr<const CredentialViews> credentials;
  std::shared_ptr<CandidateDispatch> candidate_dispatch;
  const halyn_core::FreeMemoryProbe* free_memory = &halyn_core::host_free_memory_probe();
  halyn_core::FileSystem* fs;
  // Empty in production: the tracked generation runs `generate_pass`.
  GenerateInner generate_inner;

  // What the candidate dispatch reaches (the seams of dispatch_services.hpp
  // and the servers and stores a local candidate needs).
  // The backend of remote candidates, over `key_pool`; none: made on the
  // first remote dispatch.
  std::shared_ptr<remote::RemoteBackend> remote_backend;
  // Handed to offload workers with each admission.
  std::atomic<std::uint64_t> admission_generation{0};
  // The legacy GGUF registry of `config.models_dir`; none: one over the
  // built-in catalog's entries.
  std::shared_ptr<const gguf_models::ModelRegistry> model_registry;
  // The supervised vllm-mlx servers; none: managed vllm-mlx candidates fail.
  std::shared_ptr<vllm_pool::VllmServerPool> vllm_pool;
  // The store whose activity leases a local load holds; none: loads hold no
  // lease.
  std::shared_ptr<model_management::ModelManagementStore> model_leases;
  // None: the model store over `model_registry`.
  std::shared_ptr<LocalModelFiles> local_model_files;
  // None: the default GGUF loader.
  backend::local_gguf::GgufLoader* gguf_loader = nullptr;
  // None: the remote client with its span.
  std::shared_ptr<RemoteExecutor> remote_executor;
  // How long one Codex command-line run may take.
  std::chrono::seconds codex_time_limit = dispatch::kCodexTimeLimit;
};

namespace detail {

// One pass of model choice, candidate chain and walk over `engine`'s
// services (the tracked generation's only callee, unless a test gives the
// builder a `generate_inner`). Must run inside a pin of `engine`
// (`with_pinned_registry`); the references must stay live until it ends.
boost::asio::awaitable<GenerateOutcome> generate_pass(InferenceEngine& engine,
                                                      tasks::generate::GenerateRequest request,
                                                      const catalog_identity::CatalogSnapshot& snapshot,
                                                      const adaptive_router::ExclusionObserver& exclusion_observer,
                                                      const remote::RetryObserver& retry_observer);

}  // namespace detail

}  // namespace halyn_inference
