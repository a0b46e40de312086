// The pure pieces of the subscription coding-agent backend: its headers, the
// redaction of provider texts and the meaning of failure statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halyn/core/text.hpp"
#include "halyn/inference/remote/codex.hpp"

namespace codex_backend_test {

using halyn_core::SecretText;
using halyn_inference::stream::StreamEvent;
namespace codex = halyn_inference::remote::codex;

TEST(CodexHeaders, SixInOrderWithTheBearerSecret) {
  auto headers = codex::codex_headers(SecretText("tok"), "acct");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& h : headers) seen.emplace_back(h.name, h.wire_value());
  const std::vector<std::pair<std::string, std::string>> expected{
      {"authorization", "Bearer tok"},       {"chatgpt-account-id", "acct"}, {"originator", "halyn"},
      {"OpenAI-Beta", "responses=experimental"}, {"accept", "text/event-stream"}, {"content-type", "application/json"}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(headers[0].secret());
  EXPECT_FALSE(headers[1].secret());
}

// --- Redaction --------------------------------------------------------------

TEST(CodexSecrets, KnownValuesLongestFirstWithoutBlanksOrRepeats) {
  codex::CodexSecrets secrets;
  secrets.remember(SecretText("abc"), "");
  secrets.remember(SecretText("abcdef"), "xyz");
  secrets.remember(SecretText("abc"), "abcdef");
  EXPECT_EQ(secrets.values(), (std::vector<std::string>{"abcdef", "abc", "xyz"}));
  // The longer value goes first, so no piece of it is left behind.
  EXPECT_EQ(secrets.redact("k=abcdef; a=abc"), "k=[REDACTED]; a=[REDACTED]");
}

TEST(CodexSecrets, RedactsKnownValuesBearerRunsAndThreeGroupTokens) {
  codex::CodexSecrets secrets;
  secrets.remember(SecretText("tok-123"), "acct-9");
  struct Case {
    std::string text;
    std::string redacted;
  };
  const Case cases[] = {
      {"bad token tok-123 for acct-9", "bad token [REDACTED] for [REDACTED]"},
      {"Authorization: Bearer abc.def rest", "Authorization: Bearer [REDACTED] rest"},
      {"Bearer ", "Bearer [REDACTED]"},
      {"Bearer  two", "Bearer [REDACTED] two"},
      {"Bearer x\u00a0y", "Bearer [REDACTED]\u00a0y"},
      {"bearer lower stays", "bearer lower stays"},
      {"jwt eyJhbGc.eyJzdWI.sig-_1 end", "jwt [REDACTED] end"},
      {"eyJ.abc.def", "eyJ.abc.def"},
      {"eyJa.b", "eyJa.b"},
      {"eyJa.b.", "eyJa.b."},
      {"eyJeyJa.b.c", "[REDACTED]"},
      {"no secrets here", "no secrets here"},
  };
  for (const Case& c : cases) EXPECT_EQ(secrets.redact(c.text), c.redacted) << c.text;
}

TEST(CodexSecrets, TheErrorExcerptCountsCharactersAfterRedaction) {
  codex::CodexSecrets secrets;
  secrets.remember(SecretText("tok"), "acct");
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "\u00e9";
  const std::string excerpt = codex::codex_error_body_excerpt(body, secrets);
  EXPECT_EQ(excerpt.size(), 800u);
  EXPECT_TRUE(halyn_core::is_utf8(excerpt));
  EXPECT_EQ(codex::codex_error_body_excerpt("tok failed", secrets), "[REDACTED] failed");
}

TEST(CodexSecrets, OnlyStopReasonsAndErrorsOfTheStreamAreRedacted) {
  codex::CodexSecrets secrets;
  secrets.remember(SecretText("tok"), "acct");
  using Event = StreamEvent;
  EXPECT_EQ(codex::redact_codex_stream_event(Event{Event::Error{"tok leaked"}}, secrets),
            Event{Event::Error{"[REDACTED] leaked"}});
  EXPECT_EQ(codex::redact_codex_stream_event(Event{Event::StopReason{"acct"}}, secrets),
            Event{Event::StopReason{"[REDACTED]"}});
  EXPECT_EQ(codex::redact_codex_stream_event(Event{Event::TextDelta{"tok"}}, secrets), Event{Event::TextDelta{"tok"}});
}

// --- Failure statuses ------------------------------------------------------

TEST(CodexFailureClass, ByStatusAndForA429ByItsBody) {
  using Kind = codex::CodexHttpFailure::Kind;
  struct Case {
    std::uint16_t status;
    std::string body;
    Kind kind;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {401, "", Kind::sign_in_rejected, std::nullopt},
      {403, "", Kind::other, std::nullopt},
      {400, "usage_limit", Kind::other, std::nullopt},
      {404, "", Kind::other, std::nullopt},
      {500, "", Kind::transient, std::nullopt},
      {502, "", Kind::transient, std::nullopt},
      {503, "", Kind::transient, std::nullopt},
      {504, "", Kind::transient, std::nullopt},
      {529, "", Kind::transient, std::nullopt},
      {501, "", Kind::other, std::nullopt},
      {429, "slow down", Kind::transient, std::nullopt},
      {429, R"({"error":{"type":"usage_limit_reached","resets_in_seconds":61}})", Kind::usage_limit,
       "\nresets in 2 minutes"},
      {429, R"({"error":{"message":"Usage Limit","resets_in_seconds":120}})", Kind::usage_limit, "\nresets in 2 minutes"},
      {429, R"({"error":{"message":"usage limit","resets_in_seconds":0}})", Kind::usage_limit, "\nresets in 0 minutes"},
      {429, R"({"error":{"message":"Monthly limit","resets_in_seconds":-5,"resets_at":"tomorrow"}})", Kind::usage_limit,
       "\nresets at tomorrow"},
      {429, R"({"error":{"message":"plan limit","resets_in_seconds":1.5}})", Kind::usage_limit, std::nullopt},
      {429, "PLAN LIMIT, not JSON", Kind::usage_limit, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const auto failure = codex::classify_codex_http_failure(c.status, c.body);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.detail, c.detail);
  }
}

TEST(CodexSignedOut, NamesTheProviderTheModelAndTheSignIn) {
  EXPECT_EQ(codex::codex_signed_out_error("openai-codex/m", "the ChatGPT sign-in was rejected").message,
            "no credential for proprietary provider 'openai-codex' (model openai-codex/m): the ChatGPT sign-in was "
            "rejected; sign in with `halyn auth login --provider openai-codex`");
}

}  // namespace codex_backend_test
