// The subscription coding-agent backend: the request it builds, the
// redaction of provider texts, the meaning of failure statuses, and whole
// calls against the scripted HTTPS server with a stand-in credential store
// (its expiry, its sign-in mark, the outcome of each renewal).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/offload/remote_deadline.hpp"
#include "halyn/inference/registry/availability.hpp"
#include "halyn/inference/remote/codex.hpp"
#include "halyn/inference/remote/http_client.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "halyn/testing/fake_http.hpp"
#include "run_awaitable.hpp"

namespace codex_backend_test {

namespace asio = boost::asio;
using halyn_auth::codex::CodexAccess;
using halyn_auth::codex::CodexCredential;
using halyn_auth::codex::CodexErrc;
using halyn_auth::codex::CodexError;
using halyn_core::SecretText;
using halyn_core::json::Json;
using halyn_inference::InferenceError;
using halyn_inference::protocol::ApiRequest;
using halyn_inference::remote::InferenceRetryProgress;
using halyn_inference::remote::RemoteBackend;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_inference::schema::ProprietaryAuth;
using halyn_inference::stream::AccumulatedReplyWithItems;
using halyn_inference::stream::StreamEvent;
namespace codex = halyn_inference::remote::codex;
using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::string_view kRoute = "POST /backend-api/codex/responses";

ModelSchema codex_row(std::string id, std::string name = "row-name", std::string chat_path = "/codex/responses") {
  ModelSchema row;
  row.id = std::move(id);
  row.name = std::move(name);
  row.provider = "openai-codex";
  ModelSource::Proprietary source;
  source.provider = "openai-codex";
  source.auth = ProprietaryAuth::ChatGptSubscription{};
  source.protocol.chat_path = std::move(chat_path);
  source.protocol.streaming = true;
  row.source = std::move(source);
  return row;
}

ApiRequest user_request(std::string text = "hello") {
  ApiRequest request;
  request.messages.push_back(Json{{"role", "user"}, {"content", std::move(text)}});
  return request;
}

CodexCredential credential(std::string access, std::uint64_t expires_at, bool needs_sign_in = false) {
  CodexCredential c;
  c.access_token = SecretText(std::move(access));
  c.refresh_token = SecretText("refresh-1");
  c.expires_at = expires_at;
  c.account_id = "acct-1";
  c.needs_sign_in = needs_sign_in;
  return c;
}

// An event-stream body of (event, data) pairs.
std::string sse(std::vector<std::pair<std::string, std::string>> events) {
  std::string out;
  for (const auto& [name, data] : events) out += "event: " + name + "\ndata: " + data + "\n\n";
  return out;
}

std::string text_stream(std::string_view text) {
  return sse({{"response.output_text.delta", halyn_core::json::write(Json{{"delta", text}})},
              {"response.completed", R"({"response":{"usage":{"input_tokens":3,"output_tokens":1}}})"}});
}

Json stream_reply(std::string body) {
  return Json{{"headers", Json{{"content-type", "text/event-stream"}}}, {"body", std::move(body)}};
}

Json status_reply(int status, std::string body = "{}") { return Json{{"status", status}, {"body", std::move(body)}}; }

// The credential store and the provider's renewal, as a test tells them.
// A renewal with nothing scripted rotates the token ("renewed-N") and saves
// it with an hour to live; a scripted outcome is answered and saves nothing.
class CredentialDouble final : public codex::CodexCredentialSource {
 public:
  std::optional<CodexCredential> stored;
  bool load_fails = false;
  std::deque<halyn_core::Result<std::optional<CodexAccess>, CodexError>> scripted_renewals;
  int loads = 0;
  int renewals = 0;
  std::vector<bool> keep_flags;
  std::vector<std::string> issuers;
  // A renewal waits until `now()` was called this often (a second call has
  // begun its acquisition); 0: no wait.
  int renewal_waits_for_now_calls = 0;

  std::uint64_t now() override {
    ++now_calls_;
    if (gate_ != nullptr && now_calls_ >= renewal_waits_for_now_calls) gate_->cancel();
    return kNow;
  }

  asio::awaitable<halyn_core::Result<std::optional<CodexCredential>, CodexError>> load() override {
    ++loads;
    if (load_fails) co_return halyn_core::fail(CodexErrc::secret_store, "store is gone");
    co_return stored;
  }

  asio::awaitable<halyn_core::Result<std::optional<CodexAccess>, CodexError>> refresh(
      std::string issuer, CodexCredential current, std::uint64_t now, bool keep_current_when_unexpired) override {
    ++renewals;
    keep_flags.push_back(keep_current_when_unexpired);
    issuers.push_back(std::move(issuer));
    if (renewal_waits_for_now_calls > 0 && now_calls_ < renewal_waits_for_now_calls) {
      // A safety net only: the other call's `now()` opens it.
      asio::steady_timer gate(co_await asio::this_coro::executor, 60s);
      gate_ = &gate;
      co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
      gate_ = nullptr;
    }
    if (!scripted_renewals.empty()) {
      auto outcome = std::move(scripted_renewals.front());
      scripted_renewals.pop_front();
      co_return outcome;
    }
    CodexCredential renewed = std::move(current);
    renewed.access_token = SecretText("renewed-" + std::to_string(renewals));
    renewed.expires_at = now + 3600;
    stored = renewed;
    co_return CodexAccess{renewed.access_token, renewed.account_id};
  }

 private:
  int now_calls_ = 0;
  asio::steady_timer* gate_ = nullptr;
};

class CodexCall : public ::testing::Test {
 protected:
  CodexCall() : server_(halyn_testing::FakeHttp::fresh()) {
    halyn_http::HttpClientOptions options;
    halyn_inference::remote::remote_backend_settings(options);
    options.ca_bundle = server_.ca_bundle();
    auto client = halyn_http::HttpClient::build(std::move(options));
    EXPECT_TRUE(client.has_value());
    backend_ = std::make_unique<RemoteBackend>(RemoteBackend::Options{.client = *client});
    credentials_ = std::make_shared<CredentialDouble>();
    credentials_->stored = credential("access-1", kNow + 3600);
  }

  std::string base() const { return server_.https_url() + "/backend-api"; }

  void script(Json replies) const { server_.script(Json{{std::string(kRoute), std::move(replies)}}); }

  asio::awaitable<halyn_core::Result<AccumulatedReplyWithItems, InferenceError>> call(
      ModelSchema row = codex_row("openai-codex/gpt-5"), ApiRequest request = user_request()) {
    codex::CodexOptions options;
    options.oauth_issuer = "https://issuer.test";
    options.credentials = credentials_;
    co_return co_await codex::codex_request(*backend_, std::move(options), std::move(row), base(), std::move(request),
                                            [this](const InferenceRetryProgress& p) { progress_.push_back(p); });
  }

  halyn_core::Result<AccumulatedReplyWithItems, InferenceError> run() { return inference_tests::run_awaitable(call()); }

  // The requests the server received, waiting for `count` of them.
  Json requests(int count) const { return server_.requests(count); }

  static std::optional<std::string> header(const Json& request, std::string_view name) {
    for (const Json& pair : request["headers"]) {
      if (halyn_core::to_lowercase(pair[0].get<std::string>()) == name) return pair[1].get<std::string>();
    }
    return std::nullopt;
  }

  halyn_testing::FakeHttp& server_;
  std::unique_ptr<RemoteBackend> backend_;
  std::shared_ptr<CredentialDouble> credentials_;
  std::vector<InferenceRetryProgress> progress_;
};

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
