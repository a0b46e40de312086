// `InferenceEngine`: the one object through which all model work of
// halyn_inference goes. The host builds it once (`InferenceEngineBuilder`)
// and holds it behind a `std::shared_ptr`; every operation takes it by
// shared reference and clones of its shared services go to tasks.
//
// What an engine holds (the registry in force, the adaptive router with its
// circuit breakers, the outcome tracker and files, the lane pins, the key
// pool, the local admission and backends, the seams) lives in one services
// block, private to the engine, as does the pass of the generate pipeline
// (`src/engine/engine_services.hpp`). This header is the builder, the
// settings, the seams a host may replace and the operations.
//
// Registry in force: a generate call pins the registry it starts with for
// its task (`with_pinned_registry`); while the pin of this engine is in
// force `unified_registry` answers the pinned handle, so a registry swapped
// in (`replace_registry`) meanwhile is not seen by that call. The pin is a
// task-local value: other tasks and other engines are unaffected.
//
// Seams (each with the production default the builder documents):
//   `CredentialViews`   the sign-in hint and the credential resolutions;
//   `ModelEnablement`   whether a local model is enabled (no tombstone);
//   `CandidateDispatch` the dispatch of one candidate by its source;
//   `FreeMemoryProbe`   the host's memory statistics.
// Credentials reached through `CredentialViews` are `SecretText`, revealed
// only by the dispatch that sends them.
//
// Thread-safety: every operation may run on many tasks at once. The
// registry lock is held only to clone the handle; the lane pins are read
// under their read lock for one search.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/authority_hint.hpp"
#include "halyn/auth/context_resolution.hpp"
#include "halyn/auth/credential_resolution.hpp"
#include "halyn/context/work_context.hpp"
#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/task_local.hpp"
#include "halyn/inference/adaptive_router/adaptive_router.hpp"
#include "halyn/inference/admission/local_admission.hpp"
#include "halyn/inference/catalog_identity/catalog_identity.hpp"
#include "halyn/inference/engine/inference_result.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/failure.hpp"
#include "halyn/core/free_memory.hpp"
#include "halyn/inference/key_pool/key_pool.hpp"
#include "halyn/inference/model_management/model_management.hpp"
#include "halyn/inference/outcome_files.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "halyn/inference/remote/backend.hpp"
#include "halyn/inference/small_task_router/model_router.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/inference/tasks/generate_request.hpp"
#include "halyn/inference/token_estimate.hpp"

namespace halyn_inference {

class InferenceEngine;

using SharedRegistry = std::shared_ptr<const registry::UnifiedRegistry>;
using GenerateOutcome = halyn_core::Result<InferenceResult, InferenceError>;

struct InferenceConfig {
  // Passed unchanged to the load of an in-process model; empty is 0.
  std::pair<std::uint64_t, std::uint64_t> device{0, 0};
  // One folder per local model, named by the model's `name`.
  std::filesystem::path models_dir;
  std::filesystem::path state_dir;
  // The model pinned when no lane pin applies.
  std::optional<std::string> default_model;

  // `state_dir`/"models": the outcome and key-pool files live there.
  std::filesystem::path state_models_dir() const { return state_dir / "models"; }
};

enum class InferenceLane : std::uint8_t { chat = 0, code = 1, classify = 2 };

struct LanePin {
  // The pinned model id or name.
  std::string model;
  // None: a global pin.
  std::optional<std::string> workspace;
  InferenceLane lane = InferenceLane::chat;
  friend bool operator==(const LanePin&, const LanePin&) = default;
};

// Searched in list order.
using LaneDefaults = std::vector<LanePin>;

// The sign-in state and the credentials the pipeline reads, behind one seam
// so tests script signed-out, unreadable, signed-in and work-context
// failures. Thread-safety: any thread at once.
class CredentialViews {
 public:
  virtual ~CredentialViews() = default;
  virtual halyn_auth::authority_hint::CredentialAuthorityHint credential_authority_hint() const = 0;
  // The signed-in credential; none when signed out, an error when the
  // credential store cannot be read.
  virtual boost::asio::awaitable<halyn_core::Result<std::optional<halyn_auth::credential_read::ResolvedOstrelCredential>,
                                                    halyn_auth::credential_read::CredentialReadError>>
  resolve_credential() const = 0;
  virtual boost::asio::awaitable<halyn_auth::context::ContextCredentialResult> resolve_context_credential(
      const halyn_context::WorkContext& context) const = 0;
};

// The process's own: the published authority hint, the coordinated
// credential resolution and the work-context resolution of halyn-auth.
std::shared_ptr<const CredentialViews> system_credential_views();

// Whether a local model is enabled (carries no removal tombstone); an error
// counts as not enabled at every caller. Thread-safety: any thread at once.
class ModelEnablement {
 public:
  virtual ~ModelEnablement() = default;
  virtual model_management::ModelManagementResult<bool> halyn_enabled(std::string_view model_id) const = 0;
};

// The model-management store's answer.
std::shared_ptr<const ModelEnablement> store_enablement(
    std::shared_ptr<const model_management::ModelManagementStore> store);

// Every model enabled: for an engine without a model-management store.
std::shared_ptr<const ModelEnablement> all_models_enabled();

// One candidate of the walk as its dispatch sees it. Every reference lives
// for the dispatch call.
struct CandidateAttempt {
  // The candidate's registry row (of the call's registry view).
  const schema::ModelSchema& row;
  // The candidate text as the chain holds it, and the row's name.
  std::string_view candidate;
  std::string_view display_name;
  // The call's working request with the effective system context.
  const tasks::generate::GenerateRequest& request;
  std::string_view trace_id;
  // Estimated prompt tokens, and those plus `max_tokens`.
  std::uint64_t estimate = 0;
  std::uint64_t needed_tokens = 0;
  // The local admission reservation of a `local` or `mlx` candidate (held by
  // the walk for the attempt), else null.
  admission::LocalLoadReservation* reservation = nullptr;
  const remote::RetryObserver& retry_observer;
};

// The dispatch of one candidate by its source: `local` and `mlx` (the
// offload or the in-process model, after `reserve_local`), the HTTP sources
// (`remote_api`, `proprietary`, `vllm_mlx`, `managed_vllm_mlx`) and
// `codex_cli`. Host runners (`delegated`) are the walk's own. Thread-safety:
// any number of dispatches at once.
class CandidateDispatch {
 public:
  virtual ~CandidateDispatch() = default;
  // The memory admission of a local load, with the worker release-and-retry.
  virtual boost::asio::awaitable<halyn_core::Result<std::shared_ptr<admission::LocalLoadReservation>, InferenceError>>
  reserve_local(InferenceEngine& engine, const schema::ModelSchema& row, std::uint64_t needed_tokens) = 0;
  virtual boost::asio::awaitable<halyn_core::Result<CandidateOutput, InferenceError>> dispatch(
      InferenceEngine& engine, const CandidateAttempt& attempt) = 0;

  // The row an HTTP candidate is sent with: a `managed_vllm_mlx` row
  // rewritten to its ready supervised server, with the reservation the walk
  // holds for the attempt; any other row as it is, without one. The walk
  // records a failure here without a warning, a breaker charge or a
  // reordering, then dispatches the attempt with the returned row. The
  // default answers the row unchanged.
  struct DispatchRow {
    schema::ModelSchema row;
    std::shared_ptr<admission::LocalLoadReservation> reservation;
  };
  virtual boost::asio::awaitable<halyn_core::Result<DispatchRow, InferenceError>> dispatch_row(
      InferenceEngine& engine, const schema::ModelSchema& row, std::uint64_t needed_tokens);
};

// The dispatch the builder installs unless given another.
std::shared_ptr<CandidateDispatch> default_candidate_dispatch();

// The registry a generate call pinned for its task: the engine it belongs to
// (compared by address only) and the handle.
struct PinnedRegistry {
  const InferenceEngine* engine = nullptr;
  SharedRegistry registry;
};

inline constexpr halyn_core::TaskLocal<PinnedRegistry> kPinnedRegistry;

// The stand-in of the pipeline inside the tracked generation, for tests of
// the tracked layer; empty in production.
using GenerateInner = std::function<boost::asio::awaitable<GenerateOutcome>(
    InferenceEngine& engine, tasks::generate::GenerateRequest request,
    const catalog_identity::CatalogSnapshot& snapshot, const adaptive_router::ExclusionObserver& exclusion_observer,
    const remote::RetryObserver& retry_observer)>;

struct EngineServices;

class InferenceEngine {
 public:
  // Use InferenceEngineBuilder.
  explicit InferenceEngine(std::unique_ptr<EngineServices> services);
  InferenceEngine(const InferenceEngine&) = delete;
  InferenceEngine& operator=(const InferenceEngine&) = delete;
  ~InferenceEngine();

  // ---- Settings ----

  // What the engine was built with.
  const InferenceConfig& config() const;

  std::optional<std::string> lane_default(std::optional<std::string_view> workspace, InferenceLane lane) const;
  void set_lane_defaults(LaneDefaults pins);

  // ---- Registry views ----

  // The pinned registry when this engine pinned one for the running task,
  // else the engine's current handle.
  SharedRegistry unified_registry() const;
  // The engine's current handle, ignoring any pin.
  SharedRegistry current_registry() const;
  // Swaps the registry in force for calls that start from now on.
  void replace_registry(SharedRegistry registry);

  // Every row of the registry in force; a failure is the snapshot's error.
  halyn_core::Result<catalog_identity::CatalogSnapshot, catalog_identity::CatalogIdentityError> catalog_snapshot()
      const;
  // A private copy of the registry in force, pruned, refreshed from the
  // sign-in hint and without disabled local rows.
  registry::UnifiedRegistry catalog_registry_snapshot() const { return catalog_registry_snapshot_with(false); }
  // `secret_lookup`: availability also looks in the secret store.
  registry::UnifiedRegistry catalog_registry_snapshot_with(bool secret_lookup) const;

  struct WorkContextRouting {
    registry::UnifiedRegistry registry;
    std::optional<RouteCredentialFailure> failure;
  };
  // The copy for a work context's credential view; a credential failure is
  // returned beside the copy.
  boost::asio::awaitable<WorkContextRouting> work_context_routing_snapshot(
      const halyn_context::WorkContext& context, std::optional<std::string> model) const;

  // Exact id, then a name equal under ASCII case folding.
  std::optional<schema::ModelSchema> resolve_schema(std::string_view model) const;

  // The lane pin of the request's intent, when its row is usable now.
  std::optional<std::string> lane_pin_for(const tasks::generate::GenerateRequest& request,
                                          const registry::UnifiedRegistry& registry) const;

  // The Tarvic decision models refuse text generation.
  std::optional<InferenceError> refuse_tarvic_generate(const tasks::generate::GenerateRequest& request) const;

  // The smallest ready, enabled on-device generate model that fits in the
  // memory free now.
  std::optional<std::string> first_installed_local_model(bool needs_tools) const;
  // Removes the local rows whose model is not enabled.
  void filter_disabled_local_models(registry::UnifiedRegistry& registry) const;

  // The request's token estimate (token_estimate.hpp) for `model` over the
  // catalog registry snapshot.
  TokenEstimate estimated_tokens(const tasks::generate::GenerateRequest& request,
                                 std::optional<std::string_view> model) const;

  // ---- Tracked generation ----

  boost::asio::awaitable<GenerateOutcome> generate_tracked(tasks::generate::GenerateRequest request);
  boost::asio::awaitable<GenerateOutcome> generate_tracked_with_retry_observer(
      tasks::generate::GenerateRequest request, const remote::RetryObserver& retry_observer);
  // Pins the registry, then runs the pipeline inside the pin: one pass, and
  // the thinking retry when it returned nothing.
  boost::asio::awaitable<GenerateOutcome> generate_tracked_with_observers(
      tasks::generate::GenerateRequest request, const remote::RetryObserver& retry_observer,
      const adaptive_router::ExclusionObserver& exclusion_observer);

  // Runs `body` with this engine's registry pinned for the task; inside a
  // pin of this engine it runs directly (nested generations share one
  // registry).
  template <class R>
  boost::asio::awaitable<R> with_pinned_registry(boost::asio::awaitable<R> body) const {
    auto pinned = kPinnedRegistry.current();
    if (pinned && pinned->engine == this) co_return co_await std::move(body);
    PinnedRegistry pin{this, current_registry()};
    co_return co_await kPinnedRegistry.scoped(std::move(pin), std::move(body));
  }

  // ---- Shared with the tool service ----

  // The tracker every generation and classification records its outcome in.
  const SharedOutcomeTracker& outcomes() const;
  // The small-task router a classification without a model falls back on.
  const small_task_router::ModelRouter& model_router() const;

  // The block the engine's own stages reach its services through; the
  // record is complete only inside the engine.
  EngineServices& services() { return *services_; }
  const EngineServices& services() const { return *services_; }

 private:
  std::unique_ptr<EngineServices> services_;
};

// Builds an engine. Defaults when a part is not given:
//   registry            build_registry(models_dir, state_dir)
//   circuit breakers    3 consecutive failures open a breaker for 60 s
//   router settings     AdaptiveRouterSettings{} (its own documented values)
//   code parser         halyn_ast::CodeParser (the outline component's)
//   OpenRouter gateway  process_openrouter_gateway()
//   ModelRouter ceiling 8192 MB
//   key pool            an empty pool over the named-credential resolver
//   model enablement    every model enabled
//   local admission     none (local candidates are refused by the dispatch)
//   credentials         system_credential_views()
//   candidate dispatch  default_candidate_dispatch()
//   free memory         host_free_memory_probe()
//   lane pins           none
//   files and clock     the default file system and the steady clock
class InferenceEngineBuilder {
 public:
  explicit InferenceEngineBuilder(InferenceConfig config) : config_(std::move(config)) {}

  InferenceEngineBuilder& registry(SharedRegistry registry);
  InferenceEngineBuilder& breaker_policy(std::uint32_t failure_threshold, std::uint64_t cooldown_secs);
  InferenceEngineBuilder& breaker_clock(const halyn_core::WallClock& clock);
  InferenceEngineBuilder& router_settings(adaptive_router::AdaptiveRouterSettings settings);
  // `parser` and `gateway` must outlive the engine.
  InferenceEngineBuilder& router_services(const adaptive_router::CodeSymbolParser& parser,
                                          const adaptive_router::OpenRouterGateway& gateway);
  InferenceEngineBuilder& model_router_ceiling_mb(std::uint64_t ceiling_mb);
  InferenceEngineBuilder& key_pool(std::shared_ptr<key_pool::KeyPool> pool);
  InferenceEngineBuilder& model_enablement(std::shared_ptr<const ModelEnablement> enablement);
  InferenceEngineBuilder& local_admission(std::shared_ptr<admission::LocalAdmission> admission);
  InferenceEngineBuilder& credentials(std::shared_ptr<const CredentialViews> views);
  InferenceEngineBuilder& candidate_dispatch(std::shared_ptr<CandidateDispatch> dispatch);
  // `probe` must outlive the engine.
  InferenceEngineBuilder& free_memory(const halyn_core::FreeMemoryProbe& probe);
  InferenceEngineBuilder& lane_defaults(LaneDefaults pins);
  InferenceEngineBuilder& generate_inner(GenerateInner inner);
  // Both must outlive the engine.
  InferenceEngineBuilder& files(halyn_core::FileSystem& fs, halyn_core::MonotonicClock& clock);

  std::shared_ptr<InferenceEngine> build();

 private:
  InferenceConfig config_;
  SharedRegistry registry_;
  std::uint32_t failure_threshold_ = 3;
  std::uint64_t cooldown_secs_ = 60;
  const halyn_core::WallClock* breaker_clock_ = nullptr;
  adaptive_router::AdaptiveRouterSettings router_settings_;
  const adaptive_router::CodeSymbolParser* parser_ = nullptr;
  const adaptive_router::OpenRouterGateway* gateway_ = nullptr;
  std::uint64_t model_router_ceiling_mb_ = 8192;
  std::shared_ptr<key_pool::KeyPool> key_pool_;
  std::shared_ptr<const ModelEnablement> enablement_;
  std::shared_ptr<admission::LocalAdmission> local_admission_;
  std::shared_ptr<const CredentialViews> credentials_;
  std::shared_ptr<CandidateDispatch> candidate_dispatch_;
  const halyn_core::FreeMemoryProbe* free_memory_ = nullptr;
  LaneDefaults lane_defaults_;
  GenerateInner generate_inner_;
  halyn_core::FileSystem* fs_ = nullptr;
  halyn_core::MonotonicClock* clock_ = nullptr;
};

// How the tracked generation reads a first pass: `not_empty` (a tool call,
// or text that is not blank), `decode_timeout` (an empty pass whose stop
// reason is "local_decode_timeout": the local decode ceiling fired), else
// `retry` when a thinking retry is allowed and `not_empty` when it is not.
enum class EmptyPass : std::uint8_t { not_empty, decode_timeout, retry };
EmptyPass classify_empty_pass(const InferenceResult& result, bool retry_allowed);

// The stop reasons the thinking retry writes.
inline constexpr std::string_view kThinkingTruncated = "thinking_truncated";
inline constexpr std::string_view kThinkingRecovered = "thinking_recovered";

// The failure of a pass that the local decode ceiling cut before any output;
// `ceiling_secs` is 0 when the ceiling is disabled.
InferenceError local_decode_ceiling_error(std::uint64_t ceiling_secs);

// ---- Free predicates of the request and the row ----

// Present, non-empty images, or any `user_multimodal` message.
bool request_needs_vision(const tasks::generate::GenerateRequest& request);
// An audio block among the images or a `user_multimodal` message's blocks.
bool request_has_audio(const tasks::generate::GenerateRequest& request);
bool request_has_video(const tasks::generate::GenerateRequest& request);

// Whether the excluded set names the model's row id (or, for a model the
// registry does not know, the text itself).
bool model_is_excluded(const std::set<std::string, std::less<>>& excluded, const registry::UnifiedRegistry& registry,
                       std::string_view model);

// The row `model` names in `registry`: exact id, else name under ASCII case
// folding.
const schema::ModelSchema* lookup_model(const registry::UnifiedRegistry& registry, std::string_view model);

// A request of exactly 4096 is widened to what the row allows.
std::uint64_t resolved_max_tokens(std::uint64_t requested, const schema::ModelSchema& schema);

// The local decode wall-clock ceiling from HALYN_LOCAL_DECODE_TIMEOUT_SECS:
// 300 s by default and for anything not an unsigned decimal (one leading
// "+" allowed, white space trimmed); none when it is 0.
std::optional<std::chrono::seconds> local_decode_timeout();

// A request with messages or tools becomes one rendered prompt without them.
tasks::generate::GenerateRequest render_for_local_backend(tasks::generate::GenerateRequest request);

}  // namespace halyn_inference
