#include "halyn/inference/engine/inference_engine.hpp"

#include <mutex>

#include "halyn/ast/parse/code_parser.hpp"
#include "halyn/inference/registry/build_registry.hpp"
#include "engine/engine_services.hpp"

namespace halyn_inference {
namespace {

// The router's default code parser: the outline component's, stateless, so
// one serves every engine of the process.
const adaptive_router::CodeSymbolParser& outline_code_parser() {
  static const halyn_ast::CodeParser parser;
  return parser;
}

}  // namespace

EngineServices::EngineServices(InferenceConfig engine_config, adaptive_router::AdaptiveRouter adaptive_router,
                               std::shared_ptr<key_pool::KeyPool> pool, small_task_router::ModelRouter small_task_router,
                               halyn_core::FileSystem& files, halyn_core::MonotonicClock& clock)
    : config(std::move(engine_config)),
      router(std::move(adaptive_router)),
      outcomes(std::make_shared<halyn_core::AsyncRwLocked<outcome::OutcomeTracker>>()),
      outcome_files(outcomes, pool, config.state_models_dir(), files, clock),
      key_pool(std::move(pool)),
      model_router(std::move(small_task_router)),
      fs(&files) {}

EngineServices::~EngineServices() {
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

InferenceEngine::InferenceEngine(std::unique_ptr<EngineServices> services) : services_(std::move(services)) {}

InferenceEngine::~InferenceEngine() = default;

const InferenceConfig& InferenceEngine::config() const { return services_->config; }

const SharedOutcomeTracker& InferenceEngine::outcomes() const { return services_->outcomes; }

const small_task_router::ModelRouter& InferenceEngine::model_router() const { return services_->model_router; }

SharedRegistry InferenceEngine::unified_registry() const {
  if (auto pinned = kPinnedRegistry.current(); pinned && pinned->engine == this) return pinned->registry;
  return current_registry();
}

SharedRegistry InferenceEngine::current_registry() const {
  const auto& slot = services_->registry;
  std::shared_lock lock(slot.lock);
  return slot.handle;
}

void InferenceEngine::replace_registry(SharedRegistry replacement) {
  auto& slot = services_->registry;
  std::unique_lock lock(slot.lock);
  slot.handle = std::move(replacement);
}

void InferenceEngine::set_lane_defaults(LaneDefaults pins) {
  auto& slot = *services_->lane_defaults;
  std::unique_lock lock(slot.lock);
  slot.pins = std::move(pins);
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
      parser_ != nullptr ? *parser_ : outline_code_parser(),
      gateway_ != nullptr ? *gateway_ : adaptive_router::process_openrouter_gateway());
  const halyn_core::FreeMemoryProbe& probe =
      free_memory_ != nullptr ? *free_memory_ : halyn_core::host_free_memory_probe();
  auto services = std::make_unique<EngineServices>(
      config_, std::move(router), key_pool_ != nullptr ? key_pool_ : std::make_shared<key_pool::KeyPool>(),
      small_task_router::ModelRouter(model_router_ceiling_mb_, probe), fs, clock);
  services->registry.handle = std::move(registry);
  services->lane_defaults->pins = lane_defaults_;
  services->model_management = enablement_ != nullptr ? enablement_ : all_models_enabled();
  services->local_admission = local_admission_;
  services->credentials = credentials_ != nullptr ? credentials_ : system_credential_views();
  services->candidate_dispatch = candidate_dispatch_ != nullptr ? candidate_dispatch_ : default_candidate_dispatch();
  services->free_memory = &probe;
  services->generate_inner = generate_inner_;
  return std::make_shared<InferenceEngine>(std::move(services));
}

}  // namespace halyn_inference
