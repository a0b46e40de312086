#include "halyn/inference/engine/inference_engine.hpp"

#include <mutex>

#include "halyn/inference/registry/build_registry.hpp"

namespace halyn_inference {

InferenceEngine::InferenceEngine(Parts parts)
    : config(std::move(parts.config)),
      router(std::move(parts.router)),
      outcomes(std::move(parts.outcomes)),
      outcome_files(outcomes, parts.key_pool, config.state_models_dir(), *parts.fs, *parts.clock),
      lane_defaults(std::make_shared<LaneDefaultsSlot>()),
      key_pool(std::move(parts.key_pool)),
      model_management(std::move(parts.model_management)),
      local_admission(std::move(parts.local_admission)),
      local_backends(std::make_shared<halyn_core::AsyncRwLocked<LocalBackends>>()),
      model_router(std::move(parts.model_router)),
      credentials(std::move(parts.credentials)),
      candidate_dispatch(std::move(parts.candidate_dispatch)),
      free_memory(parts.free_memory),
      fs(parts.fs),
      generate_inner(std::move(parts.generate_inner)) {
  registry.handle = std::move(parts.registry);
  lane_defaults->pins = std::move(parts.lane_defaults);
}

InferenceEngine::~InferenceEngine() {
  // The resource-owning handles go in declaration order, first to last, as
  // the header promises; the values left go after them.
  registry.handle.reset();
  outcomes.reset();
  lane_defaults.reset();
  key_pool.reset();
  model_management.reset();
  local_admission.reset();
  local_backends.reset();
}

SharedRegistry InferenceEngine::unified_registry() const {
  if (auto pinned = kPinnedRegistry.current(); pinned && pinned->engine == this) return pinned->registry;
  return current_registry();
}

SharedRegistry InferenceEngine::current_registry() const {
  std::shared_lock lock(registry.lock);
  return registry.handle;
}

void InferenceEngine::replace_registry(SharedRegistry replacement) {
  std::unique_lock lock(registry.lock);
  registry.handle = std::move(replacement);
}

void InferenceEngine::set_lane_defaults(LaneDefaults pins) {
  std::unique_lock lock(lane_defaults->lock);
  lane_defaults->pins = std::move(pins);
}

InferenceEngineBuilder& InferenceEngineBuilder::registry(SharedRegistry registry) {
  registry_ = std::move(registry);
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::breaker_policy(std::uint32_t failure_threshold,
                                                               std::uint64_t cooldown_secs) {
  failure_threshold_ = failure_threshold;
  cooldown_secs_ = cooldown_secs;
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::breaker_clock(const halyn_core::WallClock& clock) {
  breaker_clock_ = &clock;
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::router_settings(adaptive_router::AdaptiveRouterSettings settings) {
  router_settings_ = std::move(settings);
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::router_services(const adaptive_router::CodeSymbolParser& parser,
                                                                const adaptive_router::OpenRouterGateway& gateway) {
  parser_ = &parser;
  gateway_ = &gateway;
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::model_router_ceiling_mb(std::uint64_t ceiling_mb) {
  model_router_ceiling_mb_ = ceiling_mb;
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::key_pool(std::shared_ptr<key_pool::KeyPool> pool) {
  key_pool_ = std::move(pool);
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::model_enablement(std::shared_ptr<const ModelEnablement> enablement) {
  enablement_ = std::move(enablement);
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::local_admission(std::shared_ptr<admission::LocalAdmission> admission) {
  local_admission_ = std::move(admission);
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::credentials(std::shared_ptr<const CredentialViews> views) {
  credentials_ = std::move(views);
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::candidate_dispatch(std::shared_ptr<CandidateDispatch> dispatch) {
  candidate_dispatch_ = std::move(dispatch);
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::free_memory(const halyn_core::FreeMemoryProbe& probe) {
  free_memory_ = &probe;
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::lane_defaults(LaneDefaults pins) {
  lane_defaults_ = std::move(pins);
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::generate_inner(GenerateInner inner) {
  generate_inner_ = std::move(inner);
  return *this;
}
InferenceEngineBuilder& InferenceEngineBuilder::files(halyn_core::FileSystem& fs, halyn_core::MonotonicClock& clock) {
  fs_ = &fs;
  clock_ = &clock;
  return *this;
}

std::shared_ptr<InferenceEngine> InferenceEngineBuilder::build() {
  halyn_core::FileSystem& fs = fs_ != nullptr ? *fs_ : halyn_core::default_file_system();
  halyn_core::MonotonicClock& clock = clock_ != nullptr ? *clock_ : halyn_core::steady_clock_source();
  SharedRegistry registry = registry_;
  if (registry == nullptr) {
    registry = std::make_shared<const registry::UnifiedRegistry>(
        registry::build_registry(config_.models_dir, config_.state_dir, fs));
  }
  const halyn_core::WallClock& wall = breaker_clock_ != nullptr ? *breaker_clock_ : halyn_core::system_clock_source();
  auto breakers = std::make_shared<adaptive_router::SharedCircuitBreakers>(
      breakers::CircuitBreakerRegistry(cooldown_secs_, failure_threshold_, wall));
  adaptive_router::AdaptiveRouter router(
      router_settings_, std::move(breakers),
      parser_ != nullptr ? *parser_ : adaptive_router::no_code_symbol_parser(),
      gateway_ != nullptr ? *gateway_ : adaptive_router::process_openrouter_gateway());
  const halyn_core::FreeMemoryProbe& probe =
      free_memory_ != nullptr ? *free_memory_ : halyn_core::host_free_memory_probe();
  InferenceEngine::Parts parts{
      .config = config_,
      .registry = std::move(registry),
      .router = std::move(router),
      .outcomes = std::make_shared<halyn_core::AsyncRwLocked<outcome::OutcomeTracker>>(),
      .key_pool = key_pool_ != nullptr ? key_pool_ : std::make_shared<key_pool::KeyPool>(),
      .model_management = enablement_ != nullptr ? enablement_ : all_models_enabled(),
      .local_admission = local_admission_,
      .model_router = small_task_router::ModelRouter(model_router_ceiling_mb_, probe),
      .credentials = credentials_ != nullptr ? credentials_ : system_credential_views(),
      .candidate_dispatch = candidate_dispatch_ != nullptr ? candidate_dispatch_ : default_candidate_dispatch(),
      .free_memory = &probe,
      .lane_defaults = lane_defaults_,
      .generate_inner = generate_inner_,
      .fs = &fs,
      .clock = &clock,
  };
  return std::make_shared<InferenceEngine>(std::move(parts));
}

}  // namespace halyn_inference
