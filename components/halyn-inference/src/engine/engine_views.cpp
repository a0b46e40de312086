// The engine's read-side views: which registry is in force, its snapshots
// and copies, model resolution, lane pins and the request-shape predicates.
// None performs network I/O; only the work-context copy awaits (the
// credential resolution).
#include <algorithm>
#include <limits>
#include <mutex>

#include "halyn/core/env.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/registry/availability.hpp"
#include "halyn/inference/tasks/chat_markup.hpp"
#include "engine/engine_services.hpp"

namespace halyn_inference {

namespace {

using schema::ModelSource;
using tasks::generate::GenerateRequest;

constexpr std::string_view kTarvicBackend = "ostrel-tarvic";
constexpr std::string_view kTarvicRefusal = "a Tarvic model returns typed decisions, not text; use classify";
constexpr std::string_view kContextCredentialsUnavailable = "Work-context credentials unavailable: ";
constexpr std::uint64_t kLocalNeedHeadroomMb = 2048;
constexpr std::chrono::seconds kDefaultLocalDecodeTimeout{300};

// Sources whose rows name a local model that the enablement may retire.
bool enablement_governs(const ModelSource& source) {
  return std::holds_alternative<ModelSource::Local>(source) || std::holds_alternative<ModelSource::Mlx>(source) ||
         std::holds_alternative<ModelSource::WhisperCpp>(source) ||
         std::holds_alternative<ModelSource::AppleFoundationModels>(source);
}

bool is_installable_local(const ModelSource& source) {
  return enablement_governs(source) || std::holds_alternative<ModelSource::WindowsSpeech>(source);
}

bool enabled(const ModelEnablement& enablement, std::string_view id) {
  auto answer = enablement.halyn_enabled(id);
  return answer.has_value() && *answer;
}

template <class Pred>
bool any_multimodal_block(const GenerateRequest& request, Pred pred) {
  if (request.images && std::ranges::any_of(*request.images, pred)) return true;
  if (!request.messages) return false;
  return std::ranges::any_of(*request.messages, [&](const halyn_inference_types::Message& message) {
    const auto* multimodal = std::get_if<halyn_inference_types::Message::UserMultimodal>(&message);
    return multimodal != nullptr && std::ranges::any_of(multimodal->content, pred);
  });
}

}  // namespace

const schema::ModelSchema* lookup_model(const registry::UnifiedRegistry& registry, std::string_view model) {
  if (const auto* row = registry.get(model)) return row;
  return registry.find_by_name(model);
}

halyn_core::Result<catalog_identity::CatalogSnapshot, catalog_identity::CatalogIdentityError>
InferenceEngine::catalog_snapshot() const {
  SharedRegistry in_force = unified_registry();
  std::vector<schema::ModelSchema> rows;
  for (const auto* row : in_force->list()) rows.push_back(*row);
  return catalog_identity::CatalogSnapshot::create(std::move(rows));
}

registry::UnifiedRegistry InferenceEngine::catalog_registry_snapshot_with(bool secret_lookup) const {
  const EngineServices& services = *services_;
  registry::UnifiedRegistry copy = unified_registry()->clone();
  copy.prune_missing_on_disk_models(*services.fs);
  // Read twice on purpose: each reading answers one question, and a hint
  // republished in between is taken as each question finds it.
  const auto configured_hint = services.credentials->credential_authority_hint();
  const auto signed_out_hint = services.credentials->credential_authority_hint();
  const bool maker_configured = configured_hint.state == halyn_auth::authority_hint::CredentialAuthorityState::configured;
  const bool clear_markers = signed_out_hint.state == halyn_auth::authority_hint::CredentialAuthorityState::signed_out &&
                             !copy.keep_credential_markers;
  registry::refresh_availability_with(copy, maker_configured, clear_markers, secret_lookup, *services.fs);
  filter_disabled_local_models(copy);
  return copy;
}

boost::asio::awaitable<InferenceEngine::WorkContextRouting> InferenceEngine::work_context_routing_snapshot(
    const halyn_context::WorkContext& context, std::optional<std::string> model) const {
  const EngineServices& services = *services_;
  std::optional<RouteCredentialFailure> failure;
  bool has_credential = context.organization_id.has_value();
  if (!model) {
    auto resolved = co_await services.credentials->resolve_context_credential(context);
    if (!resolved) {
      const std::string& display = resolved.error().message;
      failure = RouteCredentialFailure{std::string(kContextCredentialsUnavailable) + display, display};
      has_credential = false;
    }
    // A credential obtained is released here: only its existence counts.
  }
  registry::UnifiedRegistry copy = unified_registry()->clone();
  copy.prune_missing_on_disk_models(*services.fs);
  registry::refresh_work_context_availability(copy, context.api_base, has_credential, *services.fs);
  filter_disabled_local_models(copy);
  co_return WorkContextRouting{std::move(copy), std::move(failure)};
}

std::optional<schema::ModelSchema> InferenceEngine::resolve_schema(std::string_view model) const {
  SharedRegistry in_force = unified_registry();
  if (const auto* row = lookup_model(*in_force, model)) return *row;
  return std::nullopt;
}

std::optional<std::string> InferenceEngine::lane_default(std::optional<std::string_view> workspace,
                                                         InferenceLane lane) const {
  const auto& slot = *services_->lane_defaults;
  std::shared_lock lock(slot.lock);
  const LaneDefaults& pins = slot.pins;
  if (workspace) {
    for (const auto& pin : pins) {
      if (pin.lane == lane && pin.workspace && *pin.workspace == *workspace) return pin.model;
    }
  }
  for (const auto& pin : pins) {
    if (pin.lane == lane && !pin.workspace) return pin.model;
  }
  return std::nullopt;
}

std::optional<std::string> InferenceEngine::lane_pin_for(const GenerateRequest& request,
                                                         const registry::UnifiedRegistry& registry) const {
  if (!request.intent || !request.intent->task) return std::nullopt;
  InferenceLane lane = InferenceLane::chat;
  switch (*request.intent->task) {
    case intent::TaskHint::chat:
    case intent::TaskHint::reasoning: lane = InferenceLane::chat; break;
    case intent::TaskHint::code: lane = InferenceLane::code; break;
    case intent::TaskHint::classify: lane = InferenceLane::classify; break;
  }
  auto pinned = lane_default(std::nullopt, lane);
  if (!pinned) return std::nullopt;
  const auto* row = lookup_model(registry, *pinned);
  if (row == nullptr || !registry::available_now(*row)) return std::nullopt;
  return pinned;
}

bool model_is_excluded(const std::set<std::string, std::less<>>& excluded, const registry::UnifiedRegistry& registry,
                       std::string_view model) {
  if (excluded.empty()) return false;
  if (const auto* row = lookup_model(registry, model)) return excluded.contains(row->id);
  return excluded.contains(model);
}

bool request_needs_vision(const GenerateRequest& request) {
  if (request.images && !request.images->empty()) return true;
  if (!request.messages) return false;
  return std::ranges::any_of(*request.messages, [](const halyn_inference_types::Message& message) {
    return std::holds_alternative<halyn_inference_types::Message::UserMultimodal>(message);
  });
}

bool request_has_audio(const GenerateRequest& request) {
  using halyn_inference_types::ContentBlock;
  return any_multimodal_block(request, [](const ContentBlock& block) {
    return std::holds_alternative<ContentBlock::AudioPath>(block) ||
           std::holds_alternative<ContentBlock::AudioUrl>(block) ||
           std::holds_alternative<ContentBlock::AudioBase64>(block);
  });
}

bool request_has_video(const GenerateRequest& request) {
  using halyn_inference_types::ContentBlock;
  return any_multimodal_block(request, [](const ContentBlock& block) {
    return std::holds_alternative<ContentBlock::VideoPath>(block) ||
           std::holds_alternative<ContentBlock::VideoUrl>(block) ||
           std::holds_alternative<ContentBlock::VideoBase64>(block);
  });
}

std::optional<InferenceError> InferenceEngine::refuse_tarvic_generate(const GenerateRequest& request) const {
  if (!request.model) return std::nullopt;
  std::string_view model = *request.model;
  if (model.starts_with(kExactModelIdMarker)) model.remove_prefix(kExactModelIdMarker.size());
  auto row = resolve_schema(model);
  if (!row) return std::nullopt;
  const auto* proprietary = std::get_if<ModelSource::Proprietary>(&row->source);
  if (proprietary == nullptr || proprietary->protocol.wire != schema::ProprietaryWire::tarvic) return std::nullopt;
  return InferenceError::mode_not_implemented("generate", kTarvicBackend, kTarvicRefusal);
}

std::optional<std::string> InferenceEngine::first_installed_local_model(bool needs_tools) const {
  const EngineServices& services = *services_;
  SharedRegistry in_force = unified_registry();
  std::vector<const schema::ModelSchema*> passed;
  for (const auto* row : in_force->list()) {
    if (!is_installable_local(row->source)) continue;
    if (std::holds_alternative<ModelSource::AppleFoundationModels>(row->source) && !row->available) continue;
    if (!row->has_capability(schema::ModelCapability::generate)) continue;
    if (needs_tools && !row->has_capability(schema::ModelCapability::tool_use)) continue;
    if (!enabled(*services.model_management, row->id)) continue;
    if (!unified_registry()->ready_without_download(row->id, *services.fs).value_or(false)) continue;
    passed.push_back(row);
  }
  std::ranges::stable_sort(passed, std::less<>(), [](const schema::ModelSchema* row) {
    return row->cost.size_mb.value_or(0);
  });
  auto statistics = services.free_memory->statistics();
  if (!statistics) {
    if (passed.empty()) return std::nullopt;
    return passed.front()->name;
  }
  const std::uint64_t available_mb = halyn_core::free_megabytes(*statistics);
  for (const auto* row : passed) {
    std::uint64_t need = kLocalNeedHeadroomMb;
    if (row->cost.size_mb) {
      need = *row->cost.size_mb > std::numeric_limits<std::uint64_t>::max() - kLocalNeedHeadroomMb
                 ? std::numeric_limits<std::uint64_t>::max()
                 : *row->cost.size_mb + kLocalNeedHeadroomMb;
    }
    if (need <= available_mb) return row->name;
  }
  return std::nullopt;
}

void InferenceEngine::filter_disabled_local_models(registry::UnifiedRegistry& registry) const {
  std::vector<std::string> disabled;
  for (const auto* row : registry.all()) {
    if (enablement_governs(row->source) && !enabled(*services_->model_management, row->id)) {
      disabled.push_back(row->id);
    }
  }
  for (const auto& id : disabled) registry.unregister(id);
}

TokenEstimate InferenceEngine::estimated_tokens(const GenerateRequest& request,
                                                std::optional<std::string_view> model) const {
  return halyn_inference::estimated_tokens(request, model, catalog_registry_snapshot(), *services_->fs);
}

std::uint64_t resolved_max_tokens(std::uint64_t requested, const schema::ModelSchema& schema) {
  constexpr std::uint64_t kDefaultRequest = 4096;
  constexpr std::uint64_t kWidest = 32768;
  if (requested != kDefaultRequest) return requested;
  if (std::holds_alternative<ModelSource::Local>(schema.source) ||
      std::holds_alternative<ModelSource::CodexCli>(schema.source) ||
      std::holds_alternative<ModelSource::Mlx>(schema.source)) {
    return kDefaultRequest;
  }
  if (schema.max_output_tokens) return *schema.max_output_tokens;
  return std::clamp(schema.context_length / 4, kDefaultRequest, kWidest);
}

std::optional<std::chrono::seconds> local_decode_timeout() {
  auto value = halyn_core::env_text("HALYN_LOCAL_DECODE_TIMEOUT_SECS");
  if (!value) return kDefaultLocalDecodeTimeout;
  std::string_view text = halyn_core::trim_whitespace(*value);
  const auto parsed = halyn_core::parse_integer<std::uint64_t>(text, halyn_core::PlusSign::accepted);
  if (!parsed) return kDefaultLocalDecodeTimeout;
  const std::uint64_t seconds = *parsed;
  if (seconds == 0) return std::nullopt;
  // Beyond what a duration of seconds holds is an overflow like any other.
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max())) {
    return kDefaultLocalDecodeTimeout;
  }
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

GenerateRequest render_for_local_backend(GenerateRequest request) {
  const bool has_messages = request.messages && !request.messages->empty();
  const bool has_tools = request.tools && !request.tools->empty();
  if (!has_messages && !has_tools) return request;
  request.prompt = tasks::generate::render_chat_prompt(request);
  request.messages.reset();
  request.tools.reset();
  return request;
}

}  // namespace halyn_inference
