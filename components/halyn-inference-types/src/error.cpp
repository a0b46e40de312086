#include "halyn/inference/error.hpp"

#include <utility>

#include <fmt/format.h>

#include "halyn/http/status.hpp"

namespace halyn_inference {
namespace {

// {reply:q}: the text in double quotes, with backslash escapes for quotes,
// backslashes and control characters.
struct QuotedText {
  std::string_view text;
};

// {status:opt}: Some(503) or None; {status:reason}: the code with its
// reason phrase ("402 Payment Required"); the plain placeholder writes the
// number alone.
struct OptionalStatus {
  std::optional<std::uint16_t> value;
};

}  // namespace
}  // namespace halyn_inference

template <>
struct fmt::formatter<halyn_inference::QuotedText> {
  bool quoted = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == 'q') {
      quoted = true;
      ++it;
    }
    return it;
  }
  auto format(const halyn_inference::QuotedText& q, fmt::format_context& ctx) const {
    if (!quoted) return fmt::format_to(ctx.out(), "{}", q.text);
    return fmt::format_to(ctx.out(), "{}", halyn_inference::quoted_for_display(q.text));
  }
};

template <>
struct fmt::formatter<halyn_inference::OptionalStatus> {
  bool optional = false;
  bool reason = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (ctx.end() - it >= 3 && it[0] == 'o' && it[1] == 'p' && it[2] == 't') {
      optional = true;
      it += 3;
    } else if (ctx.end() - it >= 6 && std::string_view(it, 6) == "reason") {
      reason = true;
      it += 6;
    }
    return it;
  }
  auto format(const halyn_inference::OptionalStatus& s, fmt::format_context& ctx) const {
    if (reason) return fmt::format_to(ctx.out(), "{}", halyn_http::status_text(s.value.value_or(0)));
    if (!optional) return fmt::format_to(ctx.out(), "{}", s.value.value_or(0));
    if (!s.value) return fmt::format_to(ctx.out(), "None");
    return fmt::format_to(ctx.out(), "Some({})", *s.value);
  }
};

namespace halyn_inference {
namespace {

std::string refusal_suffix(const std::optional<std::string>& type, const std::optional<std::string>& code) {
  if (type && code) return fmt::format(" (type={}, code={})", *type, *code);
  if (type) return fmt::format(" (type={})", *type);
  if (code) return fmt::format(" (code={})", *code);
  return {};
}

InferenceError rendered(InferenceError e) {
  e.rerender();
  return e;
}

InferenceError of_kind(InferenceErrc kind) {
  InferenceError e;
  e.kind = kind;
  return e;
}

}  // namespace

void InferenceError::rerender() {
  std::string suffix = kind == InferenceErrc::content_refused ? refusal_suffix(refusal_type, code) : std::string();
  std::string io_text = io_error ? io_error->message : std::string();
  message = fmt::format(fmt::runtime(error_format(kind)), fmt::arg("model", model), fmt::arg("detail", detail),
                        fmt::arg("message", text), fmt::arg("reply", QuotedText{reply}),
                        fmt::arg("status", OptionalStatus{status}), fmt::arg("deadline_ms", deadline_ms),
                        fmt::arg("elapsed_ms", elapsed_ms), fmt::arg("last_error", last_error),
                        fmt::arg("mode", mode), fmt::arg("backend", backend), fmt::arg("provider", provider),
                        fmt::arg("suffix", suffix), fmt::arg("error", io_text));
}

InferenceError InferenceError::model_not_found(std::string model) {
  auto e = of_kind(InferenceErrc::model_not_found);
  e.model = std::move(model);
  return rendered(std::move(e));
}
InferenceError InferenceError::no_eligible_model(std::string detail) {
  auto e = of_kind(InferenceErrc::no_eligible_model);
  e.detail = std::move(detail);
  return rendered(std::move(e));
}
InferenceError InferenceError::download_failed(std::string detail) {
  auto e = of_kind(InferenceErrc::download_failed);
  e.detail = std::move(detail);
  return rendered(std::move(e));
}
InferenceError InferenceError::inference_failed(std::string message) {
  auto e = of_kind(InferenceErrc::inference_failed);
  e.text = std::move(message);
  return rendered(std::move(e));
}
InferenceError InferenceError::classify_reply(std::string reply, std::string detail) {
  auto e = of_kind(InferenceErrc::classify_reply);
  e.reply = std::move(reply);
  e.detail = std::move(detail);
  return rendered(std::move(e));
}
InferenceError InferenceError::classify_labels(std::string detail) {
  auto e = of_kind(InferenceErrc::classify_labels);
  e.detail = std::move(detail);
  return rendered(std::move(e));
}
InferenceError InferenceError::catalog_precondition(std::string detail) {
  auto e = of_kind(InferenceErrc::catalog_precondition);
  e.detail = std::move(detail);
  return rendered(std::move(e));
}
InferenceError InferenceError::controlled_termination() {
  return rendered(of_kind(InferenceErrc::controlled_termination));
}
InferenceError InferenceError::model_management(std::string display) {
  auto e = of_kind(InferenceErrc::model_management);
  e.text = std::move(display);
  return rendered(std::move(e));
}
InferenceError InferenceError::local_admission(admission::LocalAdmissionError error, std::string message) {
  auto e = of_kind(InferenceErrc::local_admission);
  e.model = error.model;
  e.admission = std::move(error);
  e.text = std::move(message);
  return rendered(std::move(e));
}
InferenceError InferenceError::transient_remote(std::optional<std::uint16_t> status, std::string message) {
  auto e = of_kind(InferenceErrc::transient_remote);
  e.status = status;
  e.text = std::move(message);
  return rendered(std::move(e));
}
InferenceError InferenceError::deadline_exceeded(std::uint64_t deadline_ms, std::uint64_t elapsed_ms,
                                                 std::string last_error) {
  auto e = of_kind(InferenceErrc::deadline_exceeded);
  e.deadline_ms = deadline_ms;
  e.elapsed_ms = elapsed_ms;
  e.last_error = std::move(last_error);
  return rendered(std::move(e));
}
InferenceError InferenceError::mode_not_implemented(std::string_view mode, std::string_view backend,
                                                    std::string_view detail) {
  auto e = of_kind(InferenceErrc::mode_not_implemented);
  e.mode = mode;
  e.backend = backend;
  e.detail = detail;
  return rendered(std::move(e));
}
InferenceError InferenceError::account_rejected(std::string provider, std::uint16_t status, std::string message) {
  auto e = of_kind(InferenceErrc::account_rejected);
  e.provider = std::move(provider);
  e.status = status;
  e.text = std::move(message);
  return rendered(std::move(e));
}
InferenceError InferenceError::missing_api_keys(std::string provider, std::string model,
                                                std::vector<std::string> env_vars, std::string message) {
  auto e = of_kind(InferenceErrc::missing_api_keys);
  e.provider = std::move(provider);
  e.model = std::move(model);
  e.env_vars = std::move(env_vars);
  e.text = std::move(message);
  return rendered(std::move(e));
}
InferenceError InferenceError::no_credential(std::string provider, std::string model, std::string detail,
                                             CredentialGap gap) {
  auto e = of_kind(InferenceErrc::no_credential);
  e.provider = std::move(provider);
  e.model = std::move(model);
  e.detail = std::move(detail);
  e.gap = std::move(gap);
  return rendered(std::move(e));
}
InferenceError InferenceError::no_workspace(std::string provider, std::string message) {
  auto e = of_kind(InferenceErrc::no_workspace);
  e.provider = std::move(provider);
  e.text = std::move(message);
  return rendered(std::move(e));
}
InferenceError InferenceError::content_refused(std::string provider, std::string message,
                                               std::optional<std::string> refusal_type,
                                               std::optional<std::string> code) {
  auto e = of_kind(InferenceErrc::content_refused);
  e.provider = std::move(provider);
  e.text = std::move(message);
  e.refusal_type = std::move(refusal_type);
  e.code = std::move(code);
  return rendered(std::move(e));
}
InferenceError InferenceError::gateway_no_upstream(std::string provider, std::string model, std::uint16_t status,
                                                   std::string message) {
  auto e = of_kind(InferenceErrc::gateway_no_upstream);
  e.provider = std::move(provider);
  e.model = std::move(model);
  e.status = status;
  e.text = std::move(message);
  return rendered(std::move(e));
}
InferenceError InferenceError::tokenization(std::string detail) {
  auto e = of_kind(InferenceErrc::tokenization);
  e.detail = std::move(detail);
  return rendered(std::move(e));
}
InferenceError InferenceError::device(std::string detail) {
  auto e = of_kind(InferenceErrc::device);
  e.detail = std::move(detail);
  return rendered(std::move(e));
}
InferenceError InferenceError::io(halyn_core::FsError error) {
  auto e = of_kind(InferenceErrc::io);
  e.keep_cause(error);
  e.io_error = std::move(error);
  return rendered(std::move(e));
}

InferenceError client_build_failure(const halyn_http::HttpError& error) {
  return InferenceError::inference_failed(fmt::format(
      "libcurl could not build an HTTP client even with every built-in TLS root disabled (not a certificate "
      "failure): {}",
      error.message));
}

InferenceError from_local_admission(admission::LocalAdmissionError error) {
  using admission::LocalLoadVerdict;
  std::string message;
  switch (error.verdict) {
    case LocalLoadVerdict::live_memory_unknown:
      message = "HALYN could not measure live memory. The static allocation fits, but current safety is unknown.";
      break;
    case LocalLoadVerdict::disabled_by_policy:
      message =
          "Local model loading is disabled by the 0 GB allocation. Increase Local Models RAM in Settings, or choose "
          "a remote model. Downloads remain available.";
      break;
    case LocalLoadVerdict::exceeds_configured_ceiling:
      message = fmt::format(
          "This model needs about {} MB for this request, beyond the configured {} MB local-model allocation. "
          "Increase the allocation or choose a smaller model.",
          error.incremental_mb, error.allocation_mb);
      break;
    case LocalLoadVerdict::insufficient_live_memory:
      message = fmt::format(
          "Not enough memory is free to start this model while preserving HALYN's {} MB emergency reserve. Close "
          "memory-heavy apps or choose a smaller model.",
          error.reserve_mb);
      break;
    case LocalLoadVerdict::model_maintenance:
      message = "This local model is being removed or maintained. Wait for that operation to finish, then retry.";
      break;
    case LocalLoadVerdict::pending_teardown:
      message =
          "HALYN is still confirming that the previous local model process exited. Wait for teardown to finish, "
          "then retry.";
      break;
    case LocalLoadVerdict::allowed: message = error.display(); break;
  }
  return InferenceError::local_admission(std::move(error), std::move(message));
}

}  // namespace halyn_inference
