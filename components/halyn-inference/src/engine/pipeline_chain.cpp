#include <algorithm>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/catalog_identity/catalog_identity.hpp"
#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/failure.hpp"
#include "halyn/inference/outcome/outcome_tracker.hpp"
#include "halyn/inference/breakers/circuit_breaker.hpp"
#include "engine/pipeline.hpp"

namespace halyn_inference {

bool chain_includes_ostrel_route(const registry::UnifiedRegistry& registry, const std::vector<std::string>& chain) {
  return std::ranges::any_of(chain, [&](const std::string& candidate) {
    const auto* row = lookup_model(registry, candidate);
    return row != nullptr && halyn_core::ascii_iequals(row->provider, "ostrel");
  });
}

bool chain_has_on_device(const registry::UnifiedRegistry& registry, const std::vector<std::string>& chain) {
  return std::ranges::any_of(chain, [&](const std::string& candidate) {
    const auto* row = lookup_model(registry, candidate);
    return row != nullptr && registry::is_local_source(row->source);
  });
}

}  // namespace halyn_inference

namespace halyn_inference::detail {

using halyn_core::log::Field;
using tasks::generate::GenerateParams;
using tasks::generate::GenerateRequest;

constexpr std::string_view kDoneInstruction =
    "\n\nIMPORTANT: When calling the `done` tool, the `result` field MUST contain a DETAILED summary of everything "
    "you found and did. This is the ONLY output the user sees. Do NOT just say 'completed' — include specific "
    "findings, data, and conclusions.";

constexpr std::string_view kToolGateDetail =
    "resolved model does not support structured tool calls; configure a tool-capable model (a remote API model, or "
    "run the vllm-mlx OpenAI-compatible server)";

constexpr std::uint64_t kCodeThinkingBudget = 24000;
constexpr std::uint64_t kComplexThinkingBudget = 8000;

std::optional<std::string> provider_of(const registry::UnifiedRegistry& registry, std::string_view text) {
  const auto* row = lookup_model(registry, text);
  if (row == nullptr) return std::nullopt;
  return row->provider;
}

std::string_view source_wire_name(const schema::ModelSource& source) {
  static constexpr std::string_view kNames[] = {"local",       "remote_api",     "codex_cli", "ollama",
                                                "mlx",         "whisper_cpp",    "windows_speech",
                                                "vllm_mlx",    "managed_vllm_mlx", "apple_foundation_models",
                                                "proprietary", "delegated"};
  static_assert(std::size(kNames) == std::variant_size_v<schema::ModelSource::variant>);
  return kNames[source.index()];
}

std::string redacted_error_text(std::string_view text) { return outcome::redact_secrets(text); }

std::optional<std::string> take_exact_model_pin(GenerateRequest& request) {
  auto pinned = exact_pinned_model_id(request);
  if (!pinned) return std::nullopt;
  request.model = *pinned;
  request.params.strict_model = true;
  return pinned;
}

std::optional<std::uint64_t> automatic_thinking_budget(const GenerateParams& params, bool code_intent,
                                                       adaptive_router::TaskComplexity complexity,
                                                       const schema::ModelSchema* row) {
  if (params.budget_tokens != 0) return std::nullopt;
  if (!code_intent && complexity != adaptive_router::TaskComplexity::complex) return std::nullopt;
  if (row == nullptr) return std::nullopt;
  if (std::ranges::find(row->supported_params, schema::GenerateParam::extended_thinking) ==
      row->supported_params.end()) {
    return std::nullopt;
  }
  return code_intent ? kCodeThinkingBudget : kComplexThinkingBudget;
}

namespace {

bool names_done_tool(const halyn_core::json::Json& tool) {
  if (!tool.is_object()) return false;
  auto function = tool.find("function");
  if (function == tool.end() || !function->is_object()) return false;
  auto name = function->find("name");
  return name != function->end() && name->is_string() && name->get_ref<const std::string&>() == "done";
}

std::vector<std::string> as_vector(const std::deque<std::string>& queue) { return {queue.begin(), queue.end()}; }

}  // namespace

std::optional<std::string> effective_context(const GenerateRequest& request) {
  if (!request.tools || !std::ranges::any_of(*request.tools, names_done_tool)) return request.context;
  std::string context = request.context.value_or("");
  context += kDoneInstruction;
  return context;
}

std::optional<InferenceError> tool_gate_refusal(bool has_tools, const schema::ModelSchema* row,
                                                std::string_view candidate) {
  if (!has_tools || row == nullptr || row->has_capability(schema::ModelCapability::tool_use)) return std::nullopt;
  std::string_view backend = registry::is_local_source(row->source) ? "local" : "remote";
  halyn_core::log::warn(kPipelineTarget, "tools requested but resolved model lacks ToolUse capability — skipping candidate",
                        {{"model", std::string(candidate)}, {"backend", std::string(backend)}});
  return InferenceError::mode_not_implemented("tool_use", backend, kToolGateDetail);
}

int breaker_charges(const InferenceError& error) {
  switch (error.kind) {
    case InferenceErrc::classify_labels:
    case InferenceErrc::catalog_precondition:
    case InferenceErrc::controlled_termination:
    case InferenceErrc::local_admission:
    case InferenceErrc::mode_not_implemented:
    case InferenceErrc::account_rejected:
    case InferenceErrc::missing_api_keys:
    case InferenceErrc::no_credential:
    case InferenceErrc::no_workspace:
    case InferenceErrc::content_refused:
    case InferenceErrc::gateway_no_upstream: return 0;
    default: break;
  }
  const bool client_error = error.message.contains("API returned 4") && !error.message.contains("429");
  return client_error ? 2 : 1;
}

std::optional<std::string> append_last_resort(std::vector<std::string>& chain,
                                              const registry::UnifiedRegistry& registry, bool strict_model,
                                              bool has_tools,
                                              const std::function<std::optional<std::string>()>& find_local_model) {
  if (chain_has_on_device(registry, chain)) return std::nullopt;
  if (strict_model) {
    halyn_core::log::info(kPipelineTarget,
                          "strict_model set — not degrading to on-device; a remote failure will surface as an error",
                          {{"model", chain.empty() ? std::string() : chain.front()}});
    return std::nullopt;
  }
  auto local_model = find_local_model();
  if (!local_model) return std::nullopt;
  halyn_core::log::info(kPipelineTarget, "appended on-device model as last-resort fallback (chain was remote-only)",
                        {{"local_model", *local_model}, {"needs_tools", has_tools}});
  chain.push_back(*local_model);
  return local_model;
}

void apply_chain_rules(const InferenceError& error, std::deque<std::string>& queue, bool was_primary,
                       const registry::UnifiedRegistry& registry, std::string_view failed_candidate) {
  if (error.kind == InferenceErrc::gateway_no_upstream) {
    const std::string& rejected = error.model;
    auto dropped = std::erase_if(queue, [&](const std::string& c) { return c.starts_with(rejected); });
    if (dropped > 0) {
      halyn_core::log::info(kPipelineTarget,
                            "gateway has no upstream for this namespace; dropping its remaining candidates instead of "
                            "replaying the same rejection",
                            {{"namespace", rejected},
                             {"dropped", static_cast<std::uint64_t>(dropped)},
                             {"remaining", static_cast<std::uint64_t>(queue.size())}});
    }
  }

  const bool ends_chain = error.kind == InferenceErrc::catalog_precondition ||
                          error.kind == InferenceErrc::no_workspace ||
                          (error.kind == InferenceErrc::content_refused && error.provider != "apple");
  if (ends_chain && !queue.empty()) {
    auto dropped = static_cast<std::uint64_t>(queue.size());
    queue.clear();
    halyn_core::log::info(kPipelineTarget,
                          "content refused for this request; ending the fallback chain rather than answering with a "
                          "different model",
                          {{"dropped", dropped}});
  }

  const breakers::ProviderOf provider_lookup = [&](std::string_view id) { return provider_of(registry, id); };

  if (error.kind == InferenceErrc::account_rejected) {
    auto ids = as_vector(queue);
    auto demoted = breakers::demote_provider(error.provider, ids, provider_lookup);
    queue.assign(ids.begin(), ids.end());
    if (demoted > 0) {
      halyn_core::log::info(kPipelineTarget,
                            "account-level rejection; deferring this provider's remaining candidates to the end of "
                            "the chain",
                            {{"provider", error.provider},
                             {"demoted", static_cast<std::uint64_t>(demoted)},
                             {"remaining", static_cast<std::uint64_t>(queue.size())}});
    }
  }

  if (was_primary && !queue.empty() &&
      breakers::is_provider_transient(parse_api_returned_status(error.message), error.message)) {
    std::string failed_provider = provider_of(registry, failed_candidate).value_or("");
    auto promoted = breakers::first_cross_provider(failed_provider, as_vector(queue), provider_lookup);
    if (promoted) {
      auto at = std::ranges::find(queue, *promoted);
      queue.erase(at);
      queue.push_front(*promoted);
      halyn_core::log::info(kPipelineTarget, "transient provider error on primary; promoting cross-provider fallback",
                            {{"promoted", *promoted}});
    }
  }
}

std::uint64_t word_count(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (unsigned char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

}  // namespace halyn_inference::detail
