#include "halyn/inference/remote/errors.hpp"

#include <array>

#include <fmt/format.h>

#include "halyn/core/json.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/status.hpp"
#include "halyn/inference/openrouter/curated.hpp"
#include "halyn/inference/openrouter/gateway.hpp"
#include "halyn/inference/remote/redaction.hpp"

namespace halyn_inference::remote {
namespace {

// `text` cut to at most `limit` bytes, backing off to the start of the
// character the cut would split.
std::string_view cut_on_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string error_chain(std::string_view text, std::span<const std::string> causes) {
  std::string chain(text);
  for (std::size_t i = 0; i < causes.size(); ++i) {
    if (i == kMaxChainCauses) {
      chain += ": ...";
      break;
    }
    if (chain.ends_with(causes[i])) continue;
    chain += ": ";
    chain += causes[i];
  }
  if (chain.empty()) return chain;
  std::string redacted = redact_url_credentials(chain);
  if (redacted.size() <= kMaxChainBytes) return redacted;
  return fmt::format("{}... (truncated)", cut_on_character(redacted, kMaxChainBytes));
}

std::string error_chain(const halyn_http::HttpError& error) { return error_chain(error.message, error.causes); }

InferenceError request_error(const std::optional<halyn_http::Degradation>& degradation, std::string_view label,
                             const halyn_http::HttpError& error) {
  std::string suffix;
  if (degradation && halyn_http::is_connect(error.kind) && !halyn_http::is_timeout(error.kind)) {
    suffix = fmt::format(" [{}]", degradation->display());
  }
  return InferenceError::inference_failed(fmt::format("{}: {}{}", label, error_chain(error), suffix));
}

AttemptFailure transport_attempt_error(const std::optional<halyn_http::Degradation>& degradation,
                                       std::string_view label, const halyn_http::HttpError& error) {
  using halyn_http::HttpErrorClass;
  const HttpErrorClass error_class = halyn_http::error_class(error.kind);
  // A body over its cap, or one that memory could not hold, would end the
  // same way on every attempt.
  const bool exhausted = error.failure_class() == halyn_core::FailureClass::resource_exhausted;
  const bool retryable = !exhausted && (error_class == HttpErrorClass::request || error_class == HttpErrorClass::body ||
                                        error_class == HttpErrorClass::decode || error_class == HttpErrorClass::upgrade);
  return AttemptFailure{request_error(degradation, label, error), retryable};
}

AttemptFailure phase_cut_error(PhaseCut cut, std::uint64_t budget_ms, std::chrono::steady_clock::time_point start,
                               std::string_view phase, std::chrono::steady_clock::time_point now) {
  if (cut == PhaseCut::without_deadline) {
    return AttemptFailure{InferenceError::inference_failed(fmt::format(
                              "{} timed out after {}s (no caller deadline armed)", phase, kPhaseBudgetSeconds)),
                          true};
  }
  const auto elapsed = now > start ? std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() : 0;
  return AttemptFailure{
      InferenceError::deadline_exceeded(budget_ms, static_cast<std::uint64_t>(elapsed),
                                        fmt::format("{} was still in flight when the deadline elapsed", phase)),
      false};
}

bool is_auth_rejection(const InferenceError& error) {
  if (error.kind == InferenceErrc::no_credential && error.gap.kind == CredentialGap::Kind::login_expired) return true;
  return error.message.find("HTTP 401") != std::string::npos || error.message.find("HTTP 403") != std::string::npos;
}

InferenceError openrouter_http_error(int status, std::string_view body, std::string_view model) {
  constexpr std::array<std::string_view, 5> kRetiredModel = {"no endpoints found", "model not found", "invalid model",
                                                             "does not exist", "deprecated"};
  bool retired = status == 404;
  if (status == 400) {
    std::string message;
    if (auto parsed = halyn_core::json::parse(body)) {
      const auto pointer = halyn_core::json::Json::json_pointer("/error/message");
      if (parsed->contains(pointer) && parsed->at(pointer).is_string()) {
        message = halyn_core::to_lowercase(parsed->at(pointer).get_ref<const std::string&>());
      }
    }
    for (std::string_view marker : kRetiredModel) retired = retired || message.find(marker) != std::string::npos;
  }
  if (retired) {
    return InferenceError::inference_failed(
        fmt::format("OpenRouter model '{}' is no longer available on OpenRouter", model));
  }
  return InferenceError::inference_failed(
      fmt::format("OpenRouter request failed with HTTP {}", halyn_http::status_text(status)));
}

std::optional<InferenceError> response_format_rejection(const protocol::ProtocolHandler& handler,
                                                        const std::optional<tasks::generate::ResponseFormat>& format) {
  if (!format || handler.supports_response_format()) return std::nullopt;
  const std::string_view mode = std::holds_alternative<tasks::generate::ResponseFormat::JsonObject>(*format)
                                    ? "structured-output-json"
                                    : "structured-output-json-schema";
  return InferenceError::mode_not_implemented(
      mode, handler.protocol_name(),
      "this provider is not wired for a provider-enforced response_format under HALYN's pinned API version; supply "
      "a tool whose input schema is your schema plus a forcing tool_choice");
}

std::optional<std::string> gateway_unconfigured_detail(int status, std::string_view body) {
  constexpr std::string_view kSuffix = "_not_configured";
  if (status < 500 || status > 599) return std::nullopt;
  auto parsed = halyn_core::json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto error = parsed->find("error");
  if (error == parsed->end() || !error->is_object()) return std::nullopt;
  auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return std::nullopt;
  const std::string& code_text = code->get_ref<const std::string&>();
  if (!code_text.ends_with(kSuffix)) return std::nullopt;
  if (auto message = error->find("message"); message != error->end() && message->is_string()) {
    std::string_view trimmed = halyn_core::trim_whitespace(message->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return code_text;
}

InferenceError gateway_unconfigured_error(int status, std::string detail, std::string_view model, bool may_note) {
  const bool alias = openrouter::is_curated_managed_gateway_alias(model);
  if (alias && may_note) openrouter::note_gateway_unconfigured();
  return InferenceError::gateway_no_upstream("ostrel", alias ? "ostrel/openrouter/" : "ostrel/",
                                             static_cast<std::uint16_t>(status), std::move(detail));
}

}  // namespace halyn_inference::remote
