#include <gtest/gtest.h>

#include "halyn/core/log.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/failure.hpp"
#include "halyn/inference/remote/redaction.hpp"

namespace inference_error_test {

using halyn_core::FailureClass;
using halyn_inference::CredentialGap;
using halyn_inference::FallbackReason;
using halyn_inference::InferenceErrc;
using halyn_inference::InferenceError;
using halyn_inference::RouteCredentialFailure;
using halyn_inference::admission::LocalAdmissionError;
using halyn_inference::admission::LocalLoadVerdict;

TEST(InferenceErrorText, EveryKind) {
  LocalAdmissionError refusal{"m", LocalLoadVerdict::model_maintenance, 1, 2, 3, std::nullopt};
  const struct {
    InferenceError error;
    InferenceErrc kind;
    std::string text;
  } cases[] = {
      {InferenceError::model_not_found("m1"), InferenceErrc::model_not_found, "model not found: m1"},
      {InferenceError::no_eligible_model("all gone"), InferenceErrc::no_eligible_model,
       "no eligible model remains after required exclusions: all gone"},
      {InferenceError::download_failed("404"), InferenceErrc::download_failed, "model download failed: 404"},
      {InferenceError::inference_failed("boom"), InferenceErrc::inference_failed, "inference failed: boom"},
      {InferenceError::classify_reply("a\n\"b\"\\", "is not a label"), InferenceErrc::classify_reply,
       R"(classify: the model's reply "a\n\"b\"\\" is not a label)"},
      {InferenceError::classify_labels("empty"), InferenceErrc::classify_labels, "classify: invalid labels: empty"},
      {InferenceError::catalog_precondition("x"), InferenceErrc::catalog_precondition,
       "catalog precondition mismatch: x"},
      {InferenceError::controlled_termination(), InferenceErrc::controlled_termination,
       "controlled inference termination confirmed"},
      {InferenceError::model_management("store locked"), InferenceErrc::model_management, "store locked"},
      {InferenceError::local_admission(refusal, "wait"), InferenceErrc::local_admission, "wait"},
      {InferenceError::transient_remote(std::nullopt, "reset"), InferenceErrc::transient_remote,
       "transient remote failure after retries (status=None): reset"},
      {InferenceError::transient_remote(503, "busy"), InferenceErrc::transient_remote,
       "transient remote failure after retries (status=Some(503)): busy"},
      {InferenceError::deadline_exceeded(1000, 1200, "slow"), InferenceErrc::deadline_exceeded,
       "deadline exceeded: the caller's 1000 ms infer deadline elapsed after 1200 ms; last attempt: slow"},
      {InferenceError::mode_not_implemented("tool_use", "local", "no tools"), InferenceErrc::mode_not_implemented,
       "mode tool_use not implemented on backend local: no tools"},
      {InferenceError::account_rejected("openai", 402, "pay"), InferenceErrc::account_rejected,
       "openai account rejected the request (HTTP 402 Payment Required): pay"},
      {InferenceError::missing_api_keys("openai", "gpt", {"K"}, "no keys"), InferenceErrc::missing_api_keys,
       "inference failed: no keys"},
      {InferenceError::no_credential("ostrel", "o/x", "sign in", CredentialGap::login_absent()),
       InferenceErrc::no_credential, "no credential for proprietary provider 'ostrel' (model o/x): sign in"},
      {InferenceError::no_workspace("ostrel", "create one"), InferenceErrc::no_workspace,
       "ostrel account has no workspace yet: create one"},
      {InferenceError::content_refused("p", "no", std::string("t"), std::string("c")),
       InferenceErrc::content_refused, "p refused this request on content grounds (type=t, code=c): no"},
      {InferenceError::content_refused("p", "no", std::string("t"), std::nullopt), InferenceErrc::content_refused,
       "p refused this request on content grounds (type=t): no"},
      {InferenceError::content_refused("p", "no", std::nullopt, std::string("c")), InferenceErrc::content_refused,
       "p refused this request on content grounds (code=c): no"},
      {InferenceError::content_refused("p", "no", std::nullopt, std::nullopt), InferenceErrc::content_refused,
       "p refused this request on content grounds: no"},
      {InferenceError::gateway_no_upstream("ostrel", "ostrel/x", 503, "none"), InferenceErrc::gateway_no_upstream,
       "ostrel gateway has no upstream configured for 'ostrel/x' (HTTP 503): none"},
      {InferenceError::tokenization("bad utf-8"), InferenceErrc::tokenization, "tokenization error: bad utf-8"},
      {InferenceError::device("gpu"), InferenceErrc::device, "device error: gpu"},
      {InferenceError::io(halyn_core::os_error(2)), InferenceErrc::io,
       "io error: " + halyn_core::os_error(2).message},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind) << c.text;
    EXPECT_EQ(c.error.message, c.text);
  }
}

// A reply is quoted byte by byte: NUL as \0, invisible characters kept.
TEST(InferenceErrorText, RepliesAreQuotedByteByByte) {
  EXPECT_EQ(InferenceError::classify_reply(std::string("a\0b\u200b", 6), "is not a label").message,
            "classify: the model's reply \"a\\0b\u200b\" is not a label");
}

TEST(InferenceErrorText, FailureClassKeepsTheFileErrno) {
  EXPECT_EQ(InferenceError::transient_remote(503, "x").failure_class(), FailureClass::unavailable);
  EXPECT_EQ(InferenceError::no_credential("p", "m", "d", CredentialGap::login_expired()).failure_class(),
            FailureClass::unauthenticated);
  auto io = InferenceError::io(halyn_core::os_error(ENOENT));
  EXPECT_EQ(io.failure_class(), FailureClass::not_found);
  EXPECT_EQ(io.os_errno(), ENOENT);
}

TEST(LocalAdmissionConversion, MessagePerVerdict) {
  const struct {
    LocalLoadVerdict verdict;
    std::string message;
  } cases[] = {
      {LocalLoadVerdict::live_memory_unknown,
       "HALYN could not measure live memory. The static allocation fits, but current safety is unknown."},
      {LocalLoadVerdict::disabled_by_policy,
       "Local model loading is disabled by the 0 GB allocation. Increase Local Models RAM in Settings, or choose a "
       "remote model. Downloads remain available."},
      {LocalLoadVerdict::exceeds_configured_ceiling,
       "This model needs about 700 MB for this request, beyond the configured 512 MB local-model allocation. "
       "Increase the allocation or choose a smaller model."},
      {LocalLoadVerdict::insufficient_live_memory,
       "Not enough memory is free to start this model while preserving HALYN's 256 MB emergency reserve. Close "
       "memory-heavy apps or choose a smaller model."},
      {LocalLoadVerdict::model_maintenance,
       "This local model is being removed or maintained. Wait for that operation to finish, then retry."},
      {LocalLoadVerdict::pending_teardown,
       "HALYN is still confirming that the previous local model process exited. Wait for teardown to finish, then "
       "retry."},
      {LocalLoadVerdict::allowed,
       "local model 'q' blocked by Allowed: needs 700 MB incremental, unknown MB live available"},
  };
  for (const auto& c : cases) {
    LocalAdmissionError refusal{"q", c.verdict, 700, 512, 256, std::nullopt};
    auto error = halyn_inference::from_local_admission(refusal);
    EXPECT_EQ(error.kind, InferenceErrc::local_admission);
    EXPECT_EQ(error.message, c.message);
    ASSERT_TRUE(error.admission.has_value());
    EXPECT_EQ(*error.admission, refusal);
  }
  LocalAdmissionError live{"q", LocalLoadVerdict::insufficient_live_memory, 7, 8, 9, 100};
  EXPECT_EQ(live.display(), "local model 'q' blocked by InsufficientLiveMemory: needs 7 MB incremental, 100 MB live available");
}

TEST(FailureClassification, ApiReturnedStatus) {
  const struct {
    std::string text;
    std::optional<std::uint16_t> status;
  } cases[] = {
      {"API returned 4291 Too Many", 429}, {"api returned 5xy", 5},  {"api returned x", std::nullopt},
      {"api returned", std::nullopt},      {"no marker 429", std::nullopt}, {"Api Returned 403: x", 403},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_inference::parse_api_returned_status(c.text), c.status) << c.text;
}

TEST(FailureClassification, FallbackReason) {
  const struct {
    InferenceError error;
    FallbackReason reason;
  } cases[] = {
      {InferenceError::inference_failed("API returned 4291"), FallbackReason::rate_limited},
      {InferenceError::inference_failed("api returned 401"), FallbackReason::auth},
      {InferenceError::inference_failed("api returned 403"), FallbackReason::auth},
      {InferenceError::inference_failed("api returned 402"), FallbackReason::payment_required},
      {InferenceError::inference_failed("api returned 408"), FallbackReason::timeout},
      {InferenceError::inference_failed("api returned 504"), FallbackReason::timeout},
      {InferenceError::inference_failed("api returned 5xy"), FallbackReason::other},
      {InferenceError::inference_failed("api returned timed out"), FallbackReason::timeout},
      {InferenceError::inference_failed("org lookup failed: HTTP 403"), FallbackReason::auth},
      {InferenceError::inference_failed("org lookup failed: HTTP 500"), FallbackReason::other},
      {InferenceError::inference_failed("org lookup failed: http 429"), FallbackReason::rate_limited},
      {InferenceError::inference_failed("Token Expired"), FallbackReason::auth},
      {InferenceError::inference_failed("no API key set"), FallbackReason::missing_credential},
      {InferenceError::inference_failed("Too Many Requests"), FallbackReason::rate_limited},
      {InferenceError::inference_failed("deadline exceeded"), FallbackReason::timeout},
      {InferenceError::inference_failed("weird"), FallbackReason::other},
      {InferenceError::missing_api_keys("p", "m", {}, "no api keys available"), FallbackReason::missing_credential},
      {InferenceError::transient_remote(429, "x"), FallbackReason::rate_limited},
      {InferenceError::transient_remote(std::nullopt, "429"), FallbackReason::other},
      {InferenceError::deadline_exceeded(1, 2, "x"), FallbackReason::timeout},
      {InferenceError::account_rejected("p", 402, "x"), FallbackReason::payment_required},
      {InferenceError::account_rejected("p", 401, "x"), FallbackReason::auth},
      {InferenceError::no_credential("p", "m", "d", CredentialGap::login_expired()), FallbackReason::auth},
      {InferenceError::no_credential("p", "m", "d", CredentialGap::login_absent()), FallbackReason::missing_credential},
      {InferenceError::no_credential("p", "m", "d", CredentialGap::store_unreadable()), FallbackReason::other},
      {InferenceError::no_credential("p", "m", "d", CredentialGap::env_var_missing("K")),
       FallbackReason::missing_credential},
      {InferenceError::model_not_found("rate limit"), FallbackReason::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_inference::classify_fallback_reason(c.error), c.reason) << c.error.message;
  }
  std::vector<halyn_inference::FallbackFrom> list;
  halyn_inference::record_fallback_from(list, "gpt", InferenceError::transient_remote(429, "x"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (halyn_inference::FallbackFrom{"gpt", FallbackReason::rate_limited}));
}

TEST(FailureClassification, AuthRejectionMessage) {
  const struct {
    std::string text;
    bool rejected;
  } cases[] = {
      {"401", false},        {"401 Unauthorized", true}, {"HTTP 403 Forbidden", true}, {"403", false},
      {"Org Lookup Failed", true}, {"authentication required", true}, {"INVALID_GRANT", true},
      {"token expired", true}, {"unauthorized", false},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_inference::is_auth_rejection_message(c.text), c.rejected) << c.text;
}

TEST(FailureClassification, AuthDeadLaneKeepsTheFirst) {
  std::optional<std::string> slot;
  halyn_inference::record_auth_dead_lane(slot, "a", "timed out");
  EXPECT_FALSE(slot);
  halyn_inference::record_auth_dead_lane(slot, "b", "401 Unauthorized");
  halyn_inference::record_auth_dead_lane(slot, "c", "401 Unauthorized");
  EXPECT_EQ(slot, "b");
}

TEST(RouteCredentialFailures, MessagePerError) {
  const struct {
    std::string model;
    InferenceError error;
    bool explicit_model;
    std::optional<std::string> message;
  } cases[] = {
      {"o/x", InferenceError::account_rejected("Ostrel", 401, "no"), false,
       "Ostrel login expired or was rejected for `o/x` — run `halyn auth login`"},
      {"gpt", InferenceError::account_rejected("openai", 403, "no"), false,
       "openai credential was rejected for `gpt` (HTTP 403)"},
      {"gpt", InferenceError::account_rejected("openai", 402, "no"), false, std::nullopt},
      {"m", InferenceError::no_credential("ostrel", "m", "d", CredentialGap::login_expired()), false,
       "Ostrel login expired for `m` — run `halyn auth login`"},
      {"m", InferenceError::no_credential("acme", "m", "d", CredentialGap::login_absent()), false,
       "acme login is absent for `m` — run `halyn auth login`"},
      {"m", InferenceError::no_credential("acme", "m", "d", CredentialGap::store_unreadable()), false,
       "acme credential store unreadable for `m` — unlock the credential store, then retry"},
      {"m", InferenceError::no_credential("acme", "m", "set it", CredentialGap::env_var_missing("ACME_KEY")), true,
       "acme credential environment variable missing: `ACME_KEY` for explicitly requested `m` — set it"},
      {"m", InferenceError::no_credential("acme", "m", "set it", CredentialGap::env_var_missing("ACME_KEY")), false,
       std::nullopt},
      {"OSTREL/x", InferenceError::inference_failed("401 Unauthorized"), false,
       "Ostrel login expired or was rejected for `OSTREL/x` — run `halyn auth login`"},
      {"ostrel", InferenceError::inference_failed("401 Unauthorized"), false,
       "credential expired or was rejected for `ostrel` — repair its provider login"},
      {"m", InferenceError::inference_failed("Credential Store Unreadable"), false,
       "credential store unreadable for `m` — unlock the credential store, then retry"},
      {"m", InferenceError::inference_failed("keychain lookup failed"), true,
       "credential store unreadable for `m` — unlock the credential store, then retry"},
      {"m", InferenceError::inference_failed("keychain lookup failed"), false, std::nullopt},
      {"m", InferenceError::inference_failed("timed out"), false, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<RouteCredentialFailure> slot;
    halyn_inference::record_route_credential_failure(slot, c.model, c.error, c.explicit_model);
    if (!c.message) {
      EXPECT_FALSE(slot) << c.error.message;
      continue;
    }
    ASSERT_TRUE(slot) << c.error.message;
    EXPECT_EQ(slot->message, *c.message);
    EXPECT_EQ(slot->detail, c.error.message);
  }
}

TEST(RouteCredentialFailures, LaterFailureReplacesAndAbsentLeaves) {
  std::optional<RouteCredentialFailure> slot;
  halyn_inference::record_route_credential_failure(slot, "a", InferenceError::account_rejected("p", 401, "x"), false);
  halyn_inference::record_route_credential_failure(slot, "b", InferenceError::account_rejected("q", 403, "y"), false);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->message, "q credential was rejected for `b` (HTTP 403)");
  halyn_inference::record_route_credential_failure(
      slot, "c", InferenceError::no_credential("p", "c", "d", CredentialGap::env_var_missing("K")), false);
  EXPECT_EQ(slot->message, "q credential was rejected for `b` (HTTP 403)");
  auto signed_out = halyn_inference::ostrel_signed_out_route_failure();
  EXPECT_EQ(signed_out.message, "Ostrel login is absent — run `halyn auth login` before retrying");
  EXPECT_EQ(signed_out.detail, signed_out.message);
}

std::string hint_for(const std::string& text) {
  return "no inference backend is available. To use Ostrel's hosted models, run:\n    halyn auth login\nOr, for a "
         "model you name yourself with --model, install a local tool-capable one:\n    halyn models pull "
         "qwen/qwen3-4b:q4_k_m\n(underlying error: " +
         text + ")";
}

TEST(RouteFailureContext, UnchangedKinds) {
  RouteCredentialFailure failure{"login again", "d"};
  const InferenceError cases[] = {
      InferenceError::catalog_precondition("x"),
      InferenceError::controlled_termination(),
      InferenceError::no_workspace("p", "no credential"),
      InferenceError::content_refused("p", "model not found", std::nullopt, std::nullopt),
  };
  for (const auto& error : cases) {
    EXPECT_EQ(halyn_inference::apply_route_failure_context(error, failure), error);
    EXPECT_EQ(halyn_inference::apply_route_failure_context(error, std::nullopt), error);
  }
}

TEST(RouteFailureContext, WithRecordedFailure) {
  auto download = InferenceError::download_failed("404");
  const struct {
    InferenceError error;
    RouteCredentialFailure failure;
    InferenceErrc kind;
    std::string text;
  } cases[] = {
      {download, {"login again", download.message}, InferenceErrc::inference_failed,
       "inference failed: login again; provider detail: model download failed: 404"},
      {download, {"login again", "other"}, InferenceErrc::inference_failed,
       "inference failed: login again; fallback then failed: model download failed: 404"},
      {InferenceError::model_not_found("m"), {"login again", "other"}, InferenceErrc::inference_failed,
       "inference failed: login again; " + hint_for("model not found: m")},
      {InferenceError::transient_remote(503, "busy"), {"login again", "other"}, InferenceErrc::transient_remote,
       "transient remote failure after retries (status=Some(503)): login again; fallback then failed: busy"},
      {InferenceError::no_credential("p", "m", "d", CredentialGap::login_absent()), {"login again", "x"},
       InferenceErrc::no_credential,
       "no credential for proprietary provider 'p' (model m): login again; " +
           hint_for("no credential for proprietary provider 'p' (model m): d")},
      {InferenceError::account_rejected("p", 401, "no"), {"login again", "x"}, InferenceErrc::account_rejected,
       "p account rejected the request (HTTP 401 Unauthorized): login again; fallback then failed: no"},
  };
  for (const auto& c : cases) {
    auto out = halyn_inference::apply_route_failure_context(c.error, c.failure);
    EXPECT_EQ(out.kind, c.kind) << c.text;
    EXPECT_EQ(out.message, c.text);
    if (c.kind == InferenceErrc::transient_remote) {
      EXPECT_EQ(out.status, 503);
    }
  }
}

TEST(RouteFailureContext, WithoutRecordedFailure) {
  const std::string session =
      "your Ostrel session has expired or was rejected — re-authenticate:\n    halyn auth login\nOr, for a model you "
      "name yourself with --model, install a local tool-capable one:\n    halyn models pull qwen/qwen3-4b:q4_k_m\n"
      "(underlying error: inference failed: 401 Unauthorized)";
  const struct {
    InferenceError error;
    InferenceError expected;
  } cases[] = {
      {InferenceError::model_not_found("m"), InferenceError::inference_failed(hint_for("model not found: m"))},
      {InferenceError::inference_failed("401 Unauthorized"), InferenceError::inference_failed(session)},
      {InferenceError::inference_failed("timed out"), InferenceError::inference_failed("timed out")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_inference::apply_route_failure_context(c.error, std::nullopt), c.expected);
  }
}

TEST(RecoveryHint, CaseSensitiveNeedles) {
  EXPECT_EQ(halyn_inference::no_backend_recovery_hint("no inference runner\nat all"), hint_for("no inference runner\nat all"));
  EXPECT_EQ(halyn_inference::no_backend_recovery_hint("no models available"), hint_for("no models available"));
  EXPECT_FALSE(halyn_inference::no_backend_recovery_hint("Model Not Found"));
}

TEST(LastResortReport, OnlyWhenTheLastResortServed) {
  const struct {
    std::optional<std::string> last_resort;
    std::string served;
    bool reported;
  } cases[] = {{std::nullopt, "q", false}, {"q", "r", false}, {"q", "q", true}};
  for (const auto& c : cases) {
    halyn_core::log::ScopedCapture capture;
    EXPECT_EQ(halyn_inference::report_local_last_resort_served(c.last_resort, c.served, "qwen-local"), c.reported);
    auto events = capture.sink().find("halyn_inference", "on-device last-resort model served inference turn");
    ASSERT_EQ(events.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(events[0].level, halyn_core::log::Level::warn);
      EXPECT_EQ(*events[0].field("local_model"), "qwen-local");
    }
  }
  EXPECT_TRUE(halyn_inference::report_local_last_resort_served(std::string("q"), "q", "l"));
}

TEST(UrlCredentialRedaction, Cases) {
  const struct {
    std::string text;
    std::string redacted;
  } cases[] = {
      {"https://user:pw@host/p?q=1", "https://REDACTED@host/p?q=1"},
      {"https://a@b@host/p", "https://REDACTED@host/p"},
      {"https://host/p?key=AIza&alt=sse", "https://host/p?key=REDACTED&alt=sse"},
      {"x:generateContent?key=AIzaTEST", "x:generateContent?key=REDACTED"},
      {"u?KEY=abc", "u?KEY=REDACTED"},
      {"u?monkey=abc", "u?monkey=abc"},
      {"u?signature=s&sig=t", "u?signature=REDACTED&sig=REDACTED"},
      {"(see u?token=abc) next", "(see u?token=REDACTED) next"},
      {"key=abc rest", "key=REDACTED rest"},
      {"https://host:8/x?y", "https://host:8/x?y"},
      {"u?api_key=a\xc2\xa0z", "u?api_key=REDACTED\xc2\xa0z"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_inference::remote::redact_url_credentials(c.text), c.redacted) << c.text;
}

}  // namespace inference_error_test

namespace inference_error_test {

TEST(GenerationSpan, RecordsDeclaredFields) {
  namespace hlog = halyn_core::log;
  hlog::ScopedCapture capture;
  auto full = hlog::Span::open(hlog::Level::info, "halyn_inference", "inference.generate",
                               {"model", "gen_ai.response.model", "latency_ms", "ttft_ms", "prompt_tokens",
                                "completion_tokens", "gen_ai.usage.input_tokens", "gen_ai.usage.output_tokens"});
  halyn_inference::record_generation_span(full, "gpt", 120, 30, halyn_inference::TokenUsage{11, 22});
  auto narrow = hlog::Span::open(hlog::Level::info, "halyn_inference", "narrow", {"model", "ttft_ms"});
  halyn_inference::record_generation_span(narrow, "gpt", 120, std::nullopt, std::nullopt);
  auto spans = capture.sink().spans();
  ASSERT_EQ(spans.size(), 2u);
  std::vector<std::string> names;
  for (const auto& f : spans[0].fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"model", "gen_ai.response.model", "latency_ms", "ttft_ms",
                                             "prompt_tokens", "completion_tokens", "gen_ai.usage.input_tokens",
                                             "gen_ai.usage.output_tokens"}));
  EXPECT_EQ(*spans[0].field("gen_ai.usage.output_tokens"), 22u);
  EXPECT_EQ(*spans[0].field("ttft_ms"), 30u);
  ASSERT_EQ(spans[1].fields.size(), 1u);
  EXPECT_EQ(*spans[1].field("model"), "gpt");
}

}  // namespace inference_error_test
