#include "engine/dispatch_local.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/inference/admission/resource_policy.hpp"
#include "halyn/inference/backend/local_gguf/gguf_loader.hpp"
#include "halyn/inference/engine/dispatch_services.hpp"
#include "halyn/inference/model_management/model_management.hpp"
#include "halyn/inference/gguf_models/model_registry.hpp"
#include "halyn/inference/offload/local_offload.hpp"
#include "halyn/inference/registry/builtin_catalog.hpp"
#include "halyn/inference/registry/model_directory.hpp"
#include "halyn/inference/tasks/decode_loop.hpp"
#include "halyn/inference/vllm_pool/server_pool.hpp"
#include "engine/engine_services.hpp"

namespace halyn_inference::dispatch {

namespace {

constexpr std::string_view kLocalTarget = "halyn_inference";

constexpr std::string_view kUnsafeName = "local model name `{}` is not a single safe path component";
constexpr std::string_view kRemoved = "local model {} was removed from HALYN; reinstall it before use";
constexpr std::string_view kNoAdmission = "local model {} cannot be admitted: no local memory admission is configured";
constexpr std::string_view kNoServerPool =
    "managed vllm-mlx model {} cannot be served: no supervised vllm-mlx server pool is configured";
constexpr std::string_view kBackendMissing = "in-process backend missing after preparation for {}";
constexpr std::string_view kWrongModelServed = "local worker acknowledged model '{}' for requested '{}'";
constexpr std::string_view kReloadWarning =
    "in-process backend load failed; purged corrupt cache files and pulling the model again once";
constexpr std::string_view kRetryDecision = "local admission worker release-and-retry decision";
constexpr std::string_view kNoAllocationId = "release-and-retry skipped because the offload exposes no allocation id";
constexpr std::string_view kStillCharged = "release acknowledged but allocation {} still charged/pending";

// A reservation estimate of this many MB or more is charged as the largest
// byte count: its bytes would not fit in 64 bits.
constexpr std::uint64_t kSaturatingMb = std::uint64_t{1} << 44;
constexpr std::uint64_t kBytesPerMb = 1024 * 1024;

InferenceError local_failure(std::string_view format, auto&&... args) {
  return InferenceError::inference_failed(fmt::format(fmt::runtime(format), std::forward<decltype(args)>(args)...));
}

halyn_core::FileSystem& local_files_of(const InferenceEngine& engine) {
  const EngineServices& services = engine.services();
  return services.fs ? *services.fs : halyn_core::default_file_system();
}

backend::local_gguf::GgufLoader& local_loader_of(const InferenceEngine& engine) {
  const EngineServices& services = engine.services();
  return services.gguf_loader ? *services.gguf_loader : backend::local_gguf::default_gguf_loader();
}

// The engine's own seam, else the model store over the engine's legacy
// registry, else over one of `config.models_dir` with the catalog's entries.
std::shared_ptr<LocalModelFiles> local_model_files_of(const InferenceEngine& engine) {
  const EngineServices& services = engine.services();
  if (services.local_model_files) return services.local_model_files;
  if (services.model_registry) return store_model_files(services.model_registry);
  static const std::vector<gguf_models::ModelSpec> specs = gguf_models::legacy_gguf_specs(registry::builtin_catalog());
  return store_model_files(std::make_shared<gguf_models::ModelRegistry>(services.config.models_dir, specs));
}

bool local_has_source(const schema::ModelSchema& row, auto kind) {
  return std::holds_alternative<decltype(kind)>(row.source);
}

void log_local_retry_decision(const schema::ModelSchema& row, admission::LocalLoadVerdict first, bool released,
                        const std::optional<std::string>& second) {
  halyn_core::log::info(kLocalTarget, kRetryDecision,
                        {{"model", row.id},
                         {"first_verdict", std::string(admission::verdict_name(first))},
                         {"release_happened", released},
                         {"second_verdict", second ? halyn_core::json::Json(*second) : halyn_core::json::Json(nullptr)}});
}

bool local_list_contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The model's directory, made present, measured into `bytes` and charged.
boost::asio::awaitable<halyn_core::Result<std::filesystem::path, InferenceError>> fetch_and_measure_local(
    InferenceEngine& engine, LocalModelFiles& files, const schema::ModelSchema& schema,
    admission::LocalLoadReservation& reservation, std::uint64_t& bytes) {
  auto directory = co_await files.ensure_model(schema.name);
  if (!directory) co_return std::unexpected(std::move(directory).error());
  bytes = halyn_core::directory_size(local_files_of(engine), *directory);
  if (auto reconciled = reservation.reconcile_measured_weights(bytes); !reconciled) {
    co_return std::unexpected(from_local_admission(std::move(reconciled).error()));
  }
  co_return std::move(*directory);
}

boost::asio::awaitable<halyn_core::Result<std::shared_ptr<backend::local_gguf::LocalGgufBackend>, InferenceError>>
load_local_backend(InferenceEngine& engine, const std::filesystem::path& directory) {
  const auto& [first, second] = engine.config().device;
  const backend::local_gguf::DevicePreference device{{first, second}};
  backend::local_gguf::GgufLoader& loader = local_loader_of(engine);
  co_return co_await halyn_core::run_blocking([&loader, &directory, &device] { return loader.load(directory, device); });
}

}  // namespace

std::optional<InferenceError> unsafe_model_name(const schema::ModelSchema& row) {
  if (registry::model_directory("models", row.name)) return std::nullopt;
  return local_failure(kUnsafeName, row.name);
}

boost::asio::awaitable<halyn_core::Result<SharedReservation, InferenceError>> reserve_local_request(
    InferenceEngine& engine, const schema::ModelSchema& schema, std::uint64_t request_tokens) {
  if (auto refused = unsafe_model_name(schema)) co_return std::unexpected(std::move(*refused));
  EngineServices& services = engine.services();
  if (services.model_management) {
    auto enabled = services.model_management->halyn_enabled(schema.id);
    if (!enabled) co_return std::unexpected(model_management::to_inference_error(enabled.error()));
    if (!*enabled) co_return std::unexpected(local_failure(kRemoved, schema.id));
  }
  std::optional<model_management::ModelLease> lease;
  if (auto store = services.model_leases) {
    auto acquired = co_await halyn_core::run_blocking([&store, &schema] { return store->acquire_lease(schema.id); });
    if (!acquired) co_return std::unexpected(model_management::to_inference_error(acquired.error()));
    lease.emplace(std::move(*acquired));
  }
  if (!services.local_admission) co_return std::unexpected(local_failure(kNoAdmission, schema.id));
  auto reserved = services.local_admission->reserve(schema, request_tokens);
  // A refusal drops the lease here, which unlocks and closes its file.
  if (!reserved) co_return std::unexpected(from_local_admission(std::move(reserved).error()));
  if (lease) (*reserved)->attach_activity_lease(std::move(*lease));
  co_return SharedReservation(std::move(*reserved));
}

boost::asio::awaitable<halyn_core::Result<SharedReservation, InferenceError>>
reserve_local_request_with_worker_retry(InferenceEngine& engine, const schema::ModelSchema& row,
                                        std::uint64_t needed_tokens) {
  auto first = co_await reserve_local_request(engine, row, needed_tokens);
  if (first) co_return first;
  const InferenceError& refusal = first.error();
  if (refusal.kind != InferenceErrc::local_admission || !refusal.admission ||
      refusal.admission->verdict != admission::LocalLoadVerdict::insufficient_live_memory) {
    co_return first;
  }
  const admission::LocalLoadVerdict first_verdict = refusal.admission->verdict;
  auto offload = offload::current_local_offload();
  if (!offload) {
    log_local_retry_decision(row, first_verdict, false, std::nullopt);
    co_return first;
  }
  if (!local_list_contains(co_await offload->resident_models(), row.id)) {
    log_local_retry_decision(row, first_verdict, false, std::nullopt);
    co_return first;
  }
  const std::optional<std::string> allocation = offload->allocation_id(row.id);
  if (!allocation) {
    halyn_core::log::debug(kLocalTarget, kNoAllocationId, {{"model", row.id}});
    co_return first;
  }
  if (!(co_await offload->release(row.id)).released) {
    log_local_retry_decision(row, first_verdict, false, std::nullopt);
    co_return first;
  }
  const bool offload_still_resident = local_list_contains(co_await offload->resident_models(), row.id);
  const admission::LocalAdmission* admission = engine.services().local_admission.get();
  const bool allocation_still_charged =
      admission != nullptr && local_list_contains(admission->resident_allocation_ids(row.id), *allocation);
  if (offload_still_resident || allocation_still_charged) {
    halyn_core::log::warn(kLocalTarget, fmt::format(fmt::runtime(kStillCharged), *allocation),
                          {{"model", row.id},
                           {"allocation", *allocation},
                           {"offload_still_resident", offload_still_resident},
                           {"allocation_still_charged", allocation_still_charged}});
    co_return first;
  }
  auto second = co_await reserve_local_request(engine, row, needed_tokens);
  std::optional<std::string> second_verdict;
  if (second) {
    second_verdict = "admitted";
  } else if (second.error().admission) {
    second_verdict = std::string(admission::verdict_name(second.error().admission->verdict));
  }
  log_local_retry_decision(row, first_verdict, true, second_verdict);
  co_return second;
}

boost::asio::awaitable<halyn_core::Result<void, InferenceError>> ensure_backend(
    InferenceEngine& engine, const schema::ModelSchema& schema, admission::LocalLoadReservation& reservation) {
  auto& local_backends = *engine.services().local_backends;
  {
    auto loaded = co_await local_backends.read();
    if (loaded->contains(schema.id)) co_return halyn_core::Result<void, InferenceError>{};
  }
  auto backends = co_await local_backends.write();
  if (backends->contains(schema.id)) co_return halyn_core::Result<void, InferenceError>{};
  const std::shared_ptr<LocalModelFiles> files = local_model_files_of(engine);
  std::uint64_t bytes = 0;
  auto directory = co_await fetch_and_measure_local(engine, *files, schema, reservation, bytes);
  if (!directory) co_return std::unexpected(std::move(directory).error());
  auto backend = co_await load_local_backend(engine, *directory);
  if (!backend) {
    if (files->purge_corrupt_cache_files(*directory) == 0) co_return std::unexpected(std::move(backend).error());
    halyn_core::log::warn(kLocalTarget, kReloadWarning, {{"model", schema.id}, {"error", backend.error().message}});
    directory = co_await fetch_and_measure_local(engine, *files, schema, reservation, bytes);
    if (!directory) co_return std::unexpected(std::move(directory).error());
    backend = co_await load_local_backend(engine, *directory);
    if (!backend) co_return std::unexpected(std::move(backend).error());
  }
  backends->insert_or_assign(std::string(schema.id), std::move(*backend));
  reservation.publish_resident_weights(bytes);
  co_return halyn_core::Result<void, InferenceError>{};
}

boost::asio::awaitable<halyn_core::Result<admission::LocalWorkerAdmission, InferenceError>>
prepare_worker_admission(InferenceEngine& engine, const schema::ModelSchema& schema,
                         admission::LocalLoadReservation& reservation) {
  EngineServices& services = engine.services();
  const auto directory = registry::model_directory(services.config.models_dir, schema.name);
  if (!directory) co_return std::unexpected(local_failure(kUnsafeName, schema.name));
  if (!services.local_admission) co_return std::unexpected(local_failure(kNoAdmission, schema.id));
  halyn_core::FileSystem& fs = local_files_of(engine);
  const std::uint64_t measured =
      co_await halyn_core::run_blocking([&fs, &directory] { return halyn_core::directory_size(fs, *directory); });
  const std::uint64_t mb = reservation.estimated_mb();
  const std::uint64_t reserved = mb >= kSaturatingMb ? std::numeric_limits<std::uint64_t>::max() : mb * kBytesPerMb;
  admission::LocalWorkerAdmission admission;
  admission.weights_bytes = std::max(measured, reserved);
  if (auto reconciled = reservation.reconcile_measured_weights(admission.weights_bytes); !reconciled) {
    co_return std::unexpected(from_local_admission(std::move(reconciled).error()));
  }
  admission.resource_profile = services.local_admission->resource_profile();
  admission.admission_generation = services.admission_generation.load(std::memory_order_acquire);
  admission.state_root_key = resource_policy::normalized_state_root_key(services.config.state_dir);
  co_return admission;
}

boost::asio::awaitable<halyn_core::Result<LiveSchema, InferenceError>> vllm_live_schema(
    InferenceEngine& engine, const schema::ModelSchema& schema, SharedReservation reservation,
    std::uint64_t request_tokens) {
  if (!local_has_source(schema, schema::ModelSource::ManagedVllmMlx{})) {
    LiveSchema unchanged{schema, nullptr};
    co_return unchanged;
  }
  if (auto refused = unsafe_model_name(schema)) co_return std::unexpected(std::move(*refused));
  const std::shared_ptr<vllm_pool::VllmServerPool> pool = engine.services().vllm_pool;
  if (!pool) co_return std::unexpected(local_failure(kNoServerPool, schema.id));
  auto dispatch_lock = co_await pool->lock_model(schema.id);
  if (auto waited = co_await pool->wait_for_teardown(schema.id); !waited) {
    co_return std::unexpected(std::move(waited).error());
  }
  if (auto reaped = co_await pool->reap_dead(schema.id); !reaped) co_return std::unexpected(std::move(reaped).error());
  // A reservation for another model is held to the end of the call, then released.
  SharedReservation other_model;
  if (!reservation || reservation->model_id() != schema.id) {
    other_model = std::move(reservation);
    auto reserved = co_await reserve_local_request(engine, schema, request_tokens);
    if (!reserved) co_return std::unexpected(std::move(reserved).error());
    reservation = std::move(*reserved);
  }
  const SharedRegistry registry = engine.unified_registry();
  const schema::ModelSchema* row = registry ? lookup_model(*registry, schema.id) : nullptr;
  if (row == nullptr && registry) row = lookup_model(*registry, schema.name);
  if (row == nullptr) co_return std::unexpected(InferenceError::model_not_found(schema.id));
  auto directory = co_await local_model_files_of(engine)->prepare_mlx(*registry, *row);
  if (!directory) co_return std::unexpected(std::move(directory).error());
  halyn_core::FileSystem& fs = local_files_of(engine);
  const std::uint64_t bytes =
      co_await halyn_core::run_blocking([&fs, &directory] { return halyn_core::directory_size(fs, *directory); });
  if (auto reconciled = reservation->reconcile_measured_weights(bytes); !reconciled) {
    co_return std::unexpected(from_local_admission(std::move(reconciled).error()));
  }
  auto served = co_await pool->ensure(schema.id, *directory);
  if (!served) co_return std::unexpected(std::move(served).error());
  reservation->publish_resident_weights_as(vllm_pool::vllm_process_allocation_id(schema.id), bytes);
  LiveSchema live{schema, std::move(reservation)};
  live.row.source = schema::ModelSource::VllmMlx{served->endpoint, directory->string()};
  co_return live;
}

namespace {

boost::asio::awaitable<halyn_core::Result<CandidateOutput, InferenceError>> dispatch_local_offloaded(
    InferenceEngine& engine, const CandidateAttempt& attempt, offload::LocalGenerationOffload& offload,
    admission::LocalLoadReservation& reservation) {
  const schema::ModelSchema& row = attempt.row;
  tasks::generate::GenerateRequest request = attempt.request.clone();
  if (auto allocation = offload.allocation_id(row.id)) reservation.bind_allocation_id(*allocation);
  auto admission = co_await prepare_worker_admission(engine, row, reservation);
  if (!admission) co_return std::unexpected(std::move(admission).error());
  auto reply = co_await offload.generate(std::move(request), *admission);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  const auto publish_for = [&](const std::string& model) {
    const std::string allocation =
        offload.allocation_id(model).value_or(resource_policy::worker_process_allocation_id(model));
    reservation.publish_resident_weights_as(allocation, reply->weights_bytes);
  };
  if (reply->served_model != row.id) {
    if (!reply->residency_managed && !(co_await offload.release(reply->served_model)).released) {
      publish_for(reply->served_model);
    }
    co_return std::unexpected(local_failure(kWrongModelServed, reply->served_model, row.id));
  }
  if (!reply->residency_managed) publish_for(row.id);
  CandidateOutput output;
  if (reply->result) {
    const InferenceResult& result = *reply->result;
    output.text = result.text;
    output.tool_calls = result.tool_calls;
    output.usage = result.usage;
    output.time_to_first_token_ms = result.time_to_first_token_ms;
    output.stop_reason = result.stop_reason;
    output.thinking = result.thinking;
    output.provider_output_items = result.provider_output_items;
  }
  co_return output;
}

boost::asio::awaitable<halyn_core::Result<CandidateOutput, InferenceError>> dispatch_local_in_process(
    InferenceEngine& engine, const CandidateAttempt& attempt, admission::LocalLoadReservation& reservation) {
  const schema::ModelSchema& row = attempt.row;
  if (auto ensured = co_await ensure_backend(engine, row, reservation); !ensured) {
    co_return std::unexpected(std::move(ensured).error());
  }
  auto backends = co_await engine.services().local_backends->write();
  const auto found = backends->find(row.id);
  if (found == backends->end() || !found->second) co_return std::unexpected(local_failure(kBackendMissing, row.id));
  backend::local_gguf::LocalGgufBackend& backend = *found->second;
  tasks::generate::GenerateRequest rendered = render_for_local_backend(attempt.request.clone());
  auto generated = co_await halyn_core::run_blocking(
      [&rendered, &backend] { return tasks::generate::generate(std::move(rendered), backend); });
  if (!generated) co_return std::unexpected(std::move(generated).error());
  CandidateOutput output;
  output.text = std::move(generated->text);
  protocol::ApiUsage usage;
  usage.input_tokens = generated->prompt_tokens;
  usage.output_tokens = generated->completion_tokens;
  usage.total_tokens = generated->prompt_tokens + generated->completion_tokens;
  usage.context_window = tasks::generate::kLocalContextLength;
  output.usage = usage;
  output.time_to_first_token_ms = generated->first_token_ms;
  co_return output;
}

}  // namespace

boost::asio::awaitable<halyn_core::Result<CandidateOutput, InferenceError>> dispatch_local(
    InferenceEngine& engine, const CandidateAttempt& attempt) {
  if (attempt.reservation == nullptr) {
    co_return std::unexpected(local_failure(kNoAdmission, attempt.row.id));
  }
  if (auto offload = offload::current_local_offload()) {
    co_return co_await dispatch_local_offloaded(engine, attempt, *offload, *attempt.reservation);
  }
  co_return co_await dispatch_local_in_process(engine, attempt, *attempt.reservation);
}

}  // namespace halyn_inference::dispatch
