#include "halyn/inference/failure.hpp"

#include <initializer_list>

#include <fmt/format.h>

#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"

namespace halyn_inference {
namespace {

using halyn_core::ascii_iequals;
using halyn_core::ascii_lower;
using halyn_core::contains_any;

constexpr std::string_view kOstrelLoginRejected = "Ostrel login expired or was rejected for `{}` — run `halyn auth login`";

FallbackReason keyword_fallback_reason(std::string_view message) {
  std::string lower = ascii_lower(message);
  if (lower.contains("org lookup failed")) {
    if (contains_any(lower, {"http 401", "http 403"})) return FallbackReason::auth;
    if (lower.contains("http 429")) return FallbackReason::rate_limited;
    return FallbackReason::other;
  }
  if (contains_any(lower, {"authentication required", "invalid_grant", "token expired"})) return FallbackReason::auth;
  if (contains_any(lower, {"no credential for proprietary", "no api key"})) return FallbackReason::missing_credential;
  if (contains_any(lower, {"too many requests", "rate limit"})) return FallbackReason::rate_limited;
  if (contains_any(lower, {"timed out", "deadline exceeded"})) return FallbackReason::timeout;
  return FallbackReason::other;
}

FallbackReason message_fallback_reason(std::string_view message) {
  auto status = parse_api_returned_status(message);
  if (!status) return keyword_fallback_reason(message);
  switch (*status) {
    case 401:
    case 403: return FallbackReason::auth;
    case 402: return FallbackReason::payment_required;
    case 408:
    case 504: return FallbackReason::timeout;
    case 429: return FallbackReason::rate_limited;
    default: return FallbackReason::other;
  }
}

bool is_ostrel(std::string_view provider) { return ascii_iequals(provider, "ostrel"); }

std::optional<std::string> credential_message(std::string_view model, const InferenceError& error,
                                              bool explicit_model) {
  if (error.kind == InferenceErrc::account_rejected && (error.status == 401 || error.status == 403)) {
    if (is_ostrel(error.provider)) return fmt::format(fmt::runtime(kOstrelLoginRejected), model);
    return fmt::format("{} credential was rejected for `{}` (HTTP {})", error.provider, model, error.status.value_or(0));
  }
  if (error.kind == InferenceErrc::no_credential) {
    std::string name = is_ostrel(error.provider) ? std::string("Ostrel") : error.provider;
    switch (error.gap.kind) {
      case CredentialGap::Kind::login_expired:
        return fmt::format("{} login expired for `{}` — run `halyn auth login`", name, model);
      case CredentialGap::Kind::login_absent:
        return fmt::format("{} login is absent for `{}` — run `halyn auth login`", name, model);
      case CredentialGap::Kind::store_unreadable:
        return fmt::format("{} credential store unreadable for `{}` — unlock the credential store, then retry", name,
                           model);
      case CredentialGap::Kind::env_var_missing:
        if (!explicit_model) return std::nullopt;
        return fmt::format("{} credential environment variable missing: `{}` for explicitly requested `{}` — {}", name,
                           error.gap.env_var, model, error.detail);
      case CredentialGap::Kind::account_changed: return std::nullopt;
    }
    return std::nullopt;
  }
  const std::string& text = error.message;
  if (is_auth_rejection_message(text)) {
    auto slash = model.find('/');
    if (slash != std::string_view::npos && is_ostrel(model.substr(0, slash))) {
      return fmt::format(fmt::runtime(kOstrelLoginRejected), model);
    }
    return fmt::format("credential expired or was rejected for `{}` — repair its provider login", model);
  }
  std::string lower = ascii_lower(text);
  if (lower.contains("credential store unreadable") || (explicit_model && lower.contains("keychain lookup failed"))) {
    return fmt::format("credential store unreadable for `{}` — unlock the credential store, then retry", model);
  }
  return std::nullopt;
}

std::string joined_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// The field that carries the message of the kinds that keep their kind when
// reworded; null for the kinds that become a plain inference failure.
std::string* reworded_field(InferenceError& error) {
  switch (error.kind) {
    case InferenceErrc::inference_failed:
    case InferenceErrc::local_admission:
    case InferenceErrc::transient_remote:
    case InferenceErrc::account_rejected:
    case InferenceErrc::missing_api_keys:
    case InferenceErrc::gateway_no_upstream: return &error.text;
    case InferenceErrc::no_credential: return &error.detail;
    default: return nullptr;
  }
}

}  // namespace

bool is_auth_rejection_message(std::string_view text) {
  std::string lower = ascii_lower(text);
  return lower.contains("org lookup failed") || lower.contains("authentication required") ||
         (lower.contains("401") && lower.contains("unauthorized")) ||
         (lower.contains("403") && lower.contains("forbidden")) || lower.contains("invalid_grant") ||
         lower.contains("token expired");
}

std::optional<std::uint16_t> parse_api_returned_status(std::string_view text) {
  constexpr std::string_view kMarker = "api returned ";
  std::string lower = ascii_lower(text);
  auto at = lower.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  std::size_t pos = at + kMarker.size();
  std::uint16_t value = 0;
  std::size_t digits = 0;
  while (digits < 3 && pos + digits < lower.size() && lower[pos + digits] >= '0' && lower[pos + digits] <= '9') {
    value = static_cast<std::uint16_t>(value * 10 + (lower[pos + digits] - '0'));
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

FallbackReason classify_fallback_reason(const InferenceError& error) {
  switch (error.kind) {
    case InferenceErrc::inference_failed:
    case InferenceErrc::missing_api_keys: return message_fallback_reason(error.text);
    case InferenceErrc::transient_remote:
      return error.status == 429 ? FallbackReason::rate_limited : FallbackReason::other;
    case InferenceErrc::deadline_exceeded: return FallbackReason::timeout;
    case InferenceErrc::account_rejected:
      return error.status == 402 ? FallbackReason::payment_required : FallbackReason::auth;
    case InferenceErrc::no_credential:
      switch (error.gap.kind) {
        case CredentialGap::Kind::login_expired: return FallbackReason::auth;
        case CredentialGap::Kind::login_absent: return FallbackReason::missing_credential;
        case CredentialGap::Kind::store_unreadable: return FallbackReason::other;
        case CredentialGap::Kind::env_var_missing: return FallbackReason::missing_credential;
        case CredentialGap::Kind::account_changed: return FallbackReason::other;
      }
      return FallbackReason::other;
    default: return FallbackReason::other;
  }
}

void record_fallback_from(std::vector<FallbackFrom>& list, std::string_view model, const InferenceError& error) {
  list.push_back(FallbackFrom{std::string(model), classify_fallback_reason(error)});
}

void record_auth_dead_lane(std::optional<std::string>& slot, std::string_view lane, std::string_view error_text) {
  if (!slot && is_auth_rejection_message(error_text)) slot = std::string(lane);
}

void record_route_credential_failure(std::optional<RouteCredentialFailure>& slot, std::string_view model,
                                     const InferenceError& error, bool explicit_model) {
  auto message = credential_message(model, error, explicit_model);
  if (message) slot = RouteCredentialFailure{std::move(*message), error.message};
}

RouteCredentialFailure ostrel_signed_out_route_failure() {
  std::string text = "Ostrel login is absent — run `halyn auth login` before retrying";
  return RouteCredentialFailure{text, text};
}

std::optional<std::string> no_backend_recovery_hint(std::string_view text) {
  bool matches = false;
  for (std::string_view needle : {"no credential", "model not found", "no models available", "no inference runner"}) {
    if (text.contains(needle)) matches = true;
  }
  if (!matches) return std::nullopt;
  std::string last = fmt::format("(underlying error: {})", text);
  return joined_lines({"no inference backend is available. To use Ostrel's hosted models, run:", "    halyn auth login",
                       "Or, for a model you name yourself with --model, install a local tool-capable one:",
                       "    halyn models pull qwen/qwen3-4b:q4_k_m", last});
}

InferenceError apply_route_failure_context(InferenceError error, const std::optional<RouteCredentialFailure>& failure) {
  switch (error.kind) {
    case InferenceErrc::catalog_precondition:
    case InferenceErrc::controlled_termination:
    case InferenceErrc::no_workspace:
    case InferenceErrc::content_refused: return error;
    default: break;
  }
  const std::string text = error.message;
  auto hint = no_backend_recovery_hint(text);
  if (failure) {
    std::string* field = reworded_field(error);
    std::string old = field != nullptr ? *field : text;
    std::string label = text == failure->detail ? "provider detail" : "fallback then failed";
    std::string reworded = hint ? fmt::format("{}; {}", failure->message, *hint)
                                : fmt::format("{}; {}: {}", failure->message, label, old);
    if (field == nullptr) return InferenceError::inference_failed(std::move(reworded));
    *field = std::move(reworded);
    error.rerender();
    return error;
  }
  if (hint) return InferenceError::inference_failed(std::move(*hint));
  if (is_auth_rejection_message(text)) {
    std::string last = fmt::format("(underlying error: {})", text);
    return InferenceError::inference_failed(
        joined_lines({"your Ostrel session has expired or was rejected — re-authenticate:", "    halyn auth login",
                      "Or, for a model you name yourself with --model, install a local tool-capable one:",
                      "    halyn models pull qwen/qwen3-4b:q4_k_m", last}));
  }
  return error;
}

void record_dispatch_failure(outcome::OutcomeTracker& tracker, std::string_view trace_id, const InferenceError& error) {
  using outcome::UnattributedReason;
  std::optional<UnattributedReason> reason;
  switch (error.kind) {
    case InferenceErrc::model_not_found:
    case InferenceErrc::no_eligible_model:
    case InferenceErrc::download_failed:
    case InferenceErrc::inference_failed:
    case InferenceErrc::classify_reply:
    case InferenceErrc::model_management:
    case InferenceErrc::transient_remote:
    case InferenceErrc::deadline_exceeded:
    case InferenceErrc::tokenization:
    case InferenceErrc::device:
    case InferenceErrc::io: break;
    case InferenceErrc::classify_labels:
    case InferenceErrc::catalog_precondition:
    case InferenceErrc::mode_not_implemented: reason = UnattributedReason::capability; break;
    case InferenceErrc::account_rejected:
    case InferenceErrc::missing_api_keys:
    case InferenceErrc::no_credential:
    case InferenceErrc::no_workspace:
    case InferenceErrc::gateway_no_upstream: reason = UnattributedReason::account; break;
    case InferenceErrc::local_admission: reason = UnattributedReason::resource_blocked; break;
    case InferenceErrc::content_refused: reason = UnattributedReason::content_refused; break;
    case InferenceErrc::controlled_termination: reason = UnattributedReason::cancelled; break;
  }
  if (reason) {
    tracker.record_not_model_fault(trace_id, error.message, *reason);
  } else {
    tracker.record_failure(trace_id, error.message);
  }
}

void record_generation_span(const halyn_core::log::Span& span, std::string_view model, std::uint64_t latency_ms,
                            std::optional<std::uint64_t> ttft_ms, std::optional<TokenUsage> usage) {
  span.record("model", std::string(model));
  span.record("gen_ai.response.model", std::string(model));
  span.record("latency_ms", latency_ms);
  if (ttft_ms) span.record("ttft_ms", *ttft_ms);
  if (usage) {
    span.record("prompt_tokens", usage->prompt_tokens);
    span.record("completion_tokens", usage->completion_tokens);
    span.record("gen_ai.usage.input_tokens", usage->prompt_tokens);
    span.record("gen_ai.usage.output_tokens", usage->completion_tokens);
  }
}

bool report_local_last_resort_served(const std::optional<std::string>& last_resort_model, std::string_view served_model,
                                     std::string_view local_model) {
  if (!last_resort_model || *last_resort_model != served_model) return false;
  halyn_core::log::warn("halyn_inference", "on-device last-resort model served inference turn",
                        {{"local_model", std::string(local_model)}});
  return true;
}

}  // namespace halyn_inference
