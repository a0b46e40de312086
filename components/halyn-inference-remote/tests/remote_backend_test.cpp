// The remote backend object: endpoint resolution, retry admission against
// the caller's deadline, the shared client cell, and the request authority
// with its credential errors, renewal outcomes and expiry warnings. The
// authority cases run on stand-in sources and a key pool with its own
// resolver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/inference/remote/remote_deadline.hpp"
#include "halyn/inference/remote/backend.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "remote_test_support.hpp"
#include "run_awaitable.hpp"

namespace remote_backend_test {

using halyn_auth::context::ContextCredentialErrc;
using halyn_auth::context::ContextCredentialError;
using halyn_auth::credential_read::CredentialReadErrc;
using halyn_auth::credential_read::CredentialReadError;
using halyn_auth::credential_read::ResolvedOstrelCredential;
using halyn_context::WorkContext;
using halyn_core::SecretText;
using halyn_inference::InferenceError;
using halyn_inference::remote::BoundCredentialRefresh;
using halyn_inference::remote::RemoteBackend;
using halyn_inference::remote::RequestAuthority;
using halyn_inference::schema::ApiProtocol;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_inference::schema::ProprietaryAuth;
using halyn_testing::ScopedEnv;
using namespace std::chrono_literals;

using remote_test_support::backend_over;
using remote_test_support::credential;
using remote_test_support::pkce;
using remote_test_support::proprietary;
using remote_test_support::remote_api;
using remote_test_support::row_of;
using remote_test_support::StandInSources;

halyn_core::Result<RequestAuthority, InferenceError> authority_of(const RemoteBackend& backend, const ModelSchema& row) {
  return inference_tests::run_awaitable(backend.resolve_request_authority(row));
}

TEST(ExtractRemoteEndpoint, EverySourceKind) {
  struct Case {
    const char* name;
    ModelSource source;
    const char* test_mode;  // HALYN_OPENROUTER_TEST_MODE
    std::optional<std::pair<std::string, ApiProtocol>> endpoint;
  };
  ModelSource::Ollama ollama;
  ollama.host = "http://localhost:11434";
  const Case cases[] = {
      {"remote api", remote_api("https://api.x", ApiProtocol::anthropic), "1", std::pair("https://api.x", ApiProtocol::anthropic)},
      {"openrouter in test mode", remote_api("https://or.x", ApiProtocol::open_router), "1",
       std::pair("http://127.0.0.1:9/or", ApiProtocol::open_router)},
      {"openrouter with another test mode", remote_api("https://or.x", ApiProtocol::open_router), "true",
       std::pair("https://or.x", ApiProtocol::open_router)},
      {"openrouter without test mode", remote_api("https://or.x", ApiProtocol::open_router), nullptr,
       std::pair("https://or.x", ApiProtocol::open_router)},
      {"vllm-mlx", ModelSource::VllmMlx{"http://127.0.0.1:8000", "served"}, nullptr,
       std::pair("http://127.0.0.1:8000", ApiProtocol::open_ai_compat)},
      {"ollama", ollama, nullptr, std::pair("http://localhost:11434", ApiProtocol::open_ai_compat)},
      {"subscription", proprietary("openai-codex", ProprietaryAuth::ChatGptSubscription{}), nullptr,
       std::pair("https://row.example", ApiProtocol::open_ai_responses)},
      {"maker sign-in", proprietary("ostrel", pkce()), nullptr, std::pair("https://row.example", ApiProtocol::open_ai_compat)},
      {"key variable", proprietary("p", ProprietaryAuth::ApiKeyEnv{"K"}), nullptr,
       std::pair("https://row.example", ApiProtocol::open_ai_compat)},
      {"local", ModelSource::Local{"r", "f", "t"}, nullptr, std::nullopt},
      {"mlx", ModelSource::Mlx{"r", std::nullopt}, nullptr, std::nullopt},
      {"whisper", ModelSource::WhisperCpp{"base"}, nullptr, std::nullopt},
  };
  ScopedEnv base{"OPENROUTER_API_BASE", "http://127.0.0.1:9/or"};
  for (const Case& c : cases) {
    ScopedEnv mode{"HALYN_OPENROUTER_TEST_MODE", c.test_mode};
    auto resolved = halyn_inference::remote::extract_remote_endpoint(row_of("m", "p", c.source));
    if (!c.endpoint) {
      ASSERT_FALSE(resolved) << c.name;
      EXPECT_EQ(resolved.error().message, "inference failed: model m is not remote") << c.name;
      continue;
    }
    ASSERT_TRUE(resolved) << c.name;
    EXPECT_EQ(resolved->endpoint, c.endpoint->first) << c.name;
    EXPECT_EQ(resolved->protocol, c.endpoint->second) << c.name;
  }
}

boost::asio::awaitable<halyn_core::Result<void, InferenceError>> admit(std::chrono::nanoseconds delay,
                                                                       const halyn_core::MonotonicClock* clock) {
  co_return halyn_inference::remote::deadline_permits_retry(delay, *clock);
}

TEST(DeadlinePermitsRetry, TheRemainingTimeMustExceedTheDelayAndFiveSeconds) {
  struct Case {
    std::uint32_t scale;
    std::uint64_t budget_ms;
    std::chrono::nanoseconds remaining;
    std::chrono::nanoseconds delay;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {1, 10000, 8500ms, 3s, std::nullopt},
      {1, 10000, 8000ms, 3s,
       "deadline exceeded: the caller's 10000 ms infer deadline elapsed after 2000 ms; last attempt: remaining "
       "deadline cannot fit another retry attempt"},
      {1, 10000, -5s, 0s,
       "deadline exceeded: the caller's 10000 ms infer deadline elapsed after 10000 ms; last attempt: remaining "
       "deadline cannot fit another retry attempt"},
      {1000, 10, 8500us, 3s, std::nullopt},
      {1000, 10, 8ms, 3s,
       "deadline exceeded: the caller's 10 ms infer deadline elapsed after 2 ms; last attempt: remaining deadline "
       "cannot fit another retry attempt"},
  };
  for (const Case& c : cases) {
    halyn_inference::remote::ScopedTimeScale scale(c.scale);
    halyn_testing::ManualClock clock;
    halyn_inference::remote::RemoteDeadline deadline{c.budget_ms, clock.now() + c.remaining};
    auto admitted = inference_tests::run_awaitable(
        halyn_inference::remote::kRemoteDeadline.scoped(deadline, admit(c.delay, &clock)));
    ASSERT_EQ(admitted.has_value(), !c.refusal) << c.remaining.count();
    if (c.refusal) {
      EXPECT_EQ(admitted.error().message, *c.refusal);
    }
  }
  halyn_testing::ManualClock clock;
  EXPECT_TRUE(inference_tests::run_awaitable(admit(std::chrono::hours(24), &clock)));
}

TEST(SharedClientCell, ConcurrentFirstBindersShareOneBuildAndAFailedBuildFillsNothing) {
  std::atomic<int> builds{0};
  std::atomic<bool> fail_next{true};
  auto client = std::make_shared<halyn_http::HttpClient>();
  RemoteBackend::Options options;
  options.sources = std::make_shared<StandInSources>();
  options.build_shared_client = [&]() -> halyn_core::Result<halyn_http::DegradedClient, InferenceError> {
    ++builds;
    if (fail_next.exchange(false)) return std::unexpected(InferenceError::inference_failed("no client"));
    return halyn_http::DegradedClient{client, halyn_http::Degradation{"r", "h", false}};
  };
  const RemoteBackend backend(std::move(options));
  const WorkContext context{"https://api.ostrel.example", "acct", "org"};
  auto failed = backend.with_work_context(context);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "inference failed: no client");

  constexpr int kBinders = 8;
  std::latch start(kBinders);
  std::vector<std::shared_ptr<halyn_http::HttpClient>> seen(kBinders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kBinders; ++i) {
    threads.emplace_back([&, i] {
      RemoteBackend copy = backend;
      start.arrive_and_wait();
      auto bound = copy.with_work_context(context);
      if (bound) seen[i] = bound->client();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(builds.load(), 2);  // the failed one and one more
  for (const auto& each : seen) EXPECT_EQ(each, client);
  auto bound = backend.with_work_context(context);
  ASSERT_TRUE(bound);
  EXPECT_TRUE(bound->degradation());
  auto unbound = bound->with_work_context(std::nullopt);
  ASSERT_TRUE(unbound);
  EXPECT_EQ(unbound->work_context(), std::nullopt);
  EXPECT_EQ(bound->key_pool(), backend.key_pool());
}

TEST(RequestAuthority, EachRowKindGivesItsAuthorityOrItsMessage) {
  struct Case {
    const char* name;
    ModelSchema row;
    std::function<void(StandInSources&)> given;
    std::map<std::string, std::string> pool_keys;
    std::optional<WorkContext> context;
    std::string endpoint;  // of the authority, when it resolves
    std::string key;
    std::string key_id;
    std::string error;  // the display text, when it fails
  };
  const WorkContext with_org{"https://org.example", "acct", "org-1"};
  const WorkContext without_org{"https://org.example", "acct", std::nullopt};
  auto nothing = [](StandInSources&) {};
  const Case cases[] = {
      {"openrouter env key", row_of("openrouter/x", "openrouter", remote_api("https://or.x", ApiProtocol::open_router)),
       [](StandInSources& s) {
         s.openrouter = halyn_inference::openrouter::ResolvedCredential{SecretText("sk-or"),
                                                                         halyn_inference::openrouter::CredentialSource::environment};
       },
       {}, std::nullopt, "https://or.x", "sk-or", "OPENROUTER_API_KEY:env", ""},
      {"openrouter oauth key", row_of("openrouter/x", "openrouter", remote_api("https://or.x", ApiProtocol::open_router)),
       [](StandInSources& s) {
         s.openrouter = halyn_inference::openrouter::ResolvedCredential{SecretText("sk-o"),
                                                                         halyn_inference::openrouter::CredentialSource::oauth};
       },
       {}, std::nullopt, "https://or.x", "sk-o", "OPENROUTER_API_KEY:oauth", ""},
      {"openrouter without key", row_of("openrouter/x", "openrouter", remote_api("https://or.x", ApiProtocol::open_router)),
       nothing, {}, std::nullopt, "", "", "",
       "inference failed: OpenRouter requires a key \u2014 run `halyn keys set openrouter` or connect your OpenRouter "
       "account in HalynHost"},
      {"pooled key of the second variable", row_of("p/m", "p", remote_api("https://api.x", ApiProtocol::anthropic, "A", {"B"})),
       nothing, {{"B", "key-b"}}, std::nullopt, "https://api.x", "key-b", "B", ""},
      {"pooled key nowhere", row_of("p/m", "p", remote_api("https://api.x", ApiProtocol::anthropic, "A", {"B"})), nothing,
       {}, std::nullopt, "", "", "",
       "inference failed: no API keys available for endpoint https://api.x (checked env vars: [\"A\", \"B\"])"},
      {"ollama", row_of("o/m", "ollama", ModelSource::Ollama{"tag", "http://localhost:11434"}), nothing, {}, std::nullopt,
       "http://localhost:11434", "", "", ""},
      {"vllm-mlx", row_of("v/m", "vllm", ModelSource::VllmMlx{"http://127.0.0.1:8000", "s"}), nothing, {}, std::nullopt,
       "http://127.0.0.1:8000", "", "", ""},
      {"proprietary key variable", row_of("p/m", "p", proprietary("p", ProprietaryAuth::ApiKeyEnv{"K"})),
       [](StandInSources& s) { s.named["K"] = "k-value"; }, {}, std::nullopt, "https://row.example", "k-value", "", ""},
      {"proprietary bearer variable unset", row_of("p/m", "p", proprietary("p", ProprietaryAuth::BearerTokenEnv{"T"})),
       nothing, {}, std::nullopt, "", "", "",
       "no credential for proprietary provider 'p' (model p/m): set $T for provider 'p'"},
      {"subscription for openai-codex", row_of("c/m", "openai-codex", proprietary("OpenAI-Codex", ProprietaryAuth::ChatGptSubscription{})),
       nothing, {}, std::nullopt, "https://row.example", "", "", ""},
      {"subscription for another provider", row_of("c/m", "openai", proprietary("openai-codex", ProprietaryAuth::ChatGptSubscription{})),
       nothing, {}, std::nullopt, "", "", "",
       "inference failed: ChatGPT subscription credentials are supported only for provider 'openai-codex'; refusing "
       "model c/m from provider 'openai-codex'"},
      {"maker sign-in for another provider", row_of("x/m", "ostrel", proprietary("other", pkce())), nothing, {},
       std::nullopt, "", "", "",
       "inference failed: OAuth2 PKCE credentials are supported only for provider 'ostrel'; refusing model x/m from "
       "proprietary provider 'other'"},
      {"maker sign-in unbound", row_of("ostrel/m", "Ostrel", proprietary("ostrel", pkce())),
       [](StandInSources& s) { s.maker = std::optional(credential("https://signed.example", "bearer")); }, {},
       std::nullopt, "https://signed.example", "bearer", "", ""},
      {"maker sign-in signed out", row_of("ostrel/m", "ostrel", proprietary("ostrel", pkce())), nothing, {}, std::nullopt,
       "", "", "",
       "no credential for proprietary provider 'ostrel' (model ostrel/m): no account is signed in. Run `halyn auth "
       "login`"},
      {"maker sign-in unreadable", row_of("ostrel/m", "ostrel", proprietary("ostrel", pkce())),
       [](StandInSources& s) { s.maker = std::unexpected(CredentialReadError(CredentialReadErrc::access_denied, "denied by user")); },
       {}, std::nullopt, "", "", "",
       "no credential for proprietary provider 'ostrel' (model ostrel/m): Keychain access was denied. Explicitly "
       "retry Keychain access when you are ready (denied by user)"},
      {"bound without organisation", row_of("ostrel/m", "ostrel", proprietary("ostrel", pkce())), nothing, {},
       without_org, "", "", "", "inference failed: Ostrel managed inference requires an explicit organization context"},
      {"bound with organisation", row_of("ostrel/m", "ostrel", proprietary("ostrel", pkce())),
       [](StandInSources& s) { s.context = credential("https://org.example", "org-bearer"); }, {}, with_org,
       "https://org.example", "org-bearer", "", ""},
      {"bound, context signed out", row_of("ostrel/m", "ostrel", proprietary("ostrel", pkce())), nothing, {}, with_org,
       "", "", "",
       "no credential for proprietary provider 'ostrel' (model ostrel/m): Original work-context credentials "
       "unavailable: this context's account is no longer signed in"},
      {"bound, membership denied", row_of("ostrel/m", "ostrel", proprietary("ostrel", pkce())),
       [](StandInSources& s) {
         s.context = std::unexpected(ContextCredentialError(
             ContextCredentialErrc::membership_denied,
             "membership in this context's organization was denied; other contexts remain available"));
       },
       {}, with_org, "", "", "",
       "inference failed: Original work-context credentials unavailable: membership in this context's organization "
       "was denied; other contexts remain available"},
      {"a local row", row_of("l/m", "local", ModelSource::Local{"r", "f", "t"}), nothing, {}, std::nullopt, "", "", "",
       "inference failed: model l/m is not remote"},
  };
  for (const Case& c : cases) {
    auto sources = std::make_shared<StandInSources>();
    c.given(*sources);
    auto bound = backend_over(sources, c.pool_keys).with_work_context(c.context);
    ASSERT_TRUE(bound) << c.name;
    auto authority = authority_of(*bound, c.row);
    if (!c.error.empty()) {
      ASSERT_FALSE(authority) << c.name;
      EXPECT_EQ(authority.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(authority) << c.name << ": " << authority.error().message;
    EXPECT_EQ(authority->endpoint, c.endpoint) << c.name;
    EXPECT_EQ(authority->api_key.reveal(), c.key) << c.name;
    EXPECT_EQ(authority->key_id, c.key_id) << c.name;
  }
}

TEST(RequestAuthority, TheMissingKeyAndCredentialErrorsCarryTheirKinds) {
  auto sources = std::make_shared<StandInSources>();
  auto backend = backend_over(sources);
  auto pooled = authority_of(backend, row_of("p/m", "p", remote_api("https://api.x", ApiProtocol::anthropic, "A", {"B", "C"})));
  ASSERT_FALSE(pooled);
  EXPECT_EQ(pooled.error().kind, halyn_inference::InferenceErrc::missing_api_keys);
  EXPECT_EQ(pooled.error().env_vars, (std::vector<std::string>{"A", "B", "C"}));
  auto variable = authority_of(backend, row_of("p/m", "p", proprietary("p", ProprietaryAuth::ApiKeyEnv{"K"})));
  ASSERT_FALSE(variable);
  EXPECT_EQ(variable.error().gap, halyn_inference::CredentialGap::env_var_missing("K"));
  auto bound = backend.with_work_context(WorkContext{"https://org.example", "acct", std::nullopt});
  ASSERT_TRUE(bound);
  ASSERT_FALSE(authority_of(*bound, row_of("ostrel/m", "ostrel", proprietary("ostrel", pkce()))));
  EXPECT_EQ(sources->credential_reads.load(), 0);  // refused before any credential read
}

TEST(RequestAuthority, APooledRowIsRegisteredAgainWithItsOwnVariableWhenItHasAValueNow) {
  auto sources = std::make_shared<StandInSources>();
  sources->named["A"] = "late-key";
  // The pool finds A only once asked a second time: it had no value when the
  // row was first registered.
  auto asked = std::make_shared<std::atomic<int>>(0);
  RemoteBackend::Options options;
  options.sources = sources;
  options.key_pool = std::make_shared<halyn_inference::key_pool::KeyPool>(
      [asked](std::string_view name) -> std::optional<SecretText> {
        if (name == "A" && asked->fetch_add(1) > 0) return SecretText("late-key");
        return std::nullopt;
      });
  const RemoteBackend backend(std::move(options));
  auto authority = authority_of(backend, row_of("p/m", "p", remote_api("https://api.x", ApiProtocol::anthropic, "A", {"B"})));
  ASSERT_TRUE(authority) << authority.error().message;
  EXPECT_EQ(authority->api_key.reveal(), "late-key");
  EXPECT_EQ(authority->key_id, "A");
}

TEST(RefreshedBoundAuthority, OneResultPerOutcome) {
  using Kind = BoundCredentialRefresh::Kind;
  const InferenceError triggering = InferenceError::inference_failed("ostrel managed inference failed with HTTP 401");
  struct Case {
    BoundCredentialRefresh refresh;
    bool bound;
    std::string result;  // "base token" or the error's display text
  };
  BoundCredentialRefresh refreshed{Kind::refreshed, credential("https://new.example", "fresh"), "", std::nullopt};
  const Case cases[] = {
      {refreshed, false, "https://new.example fresh"},
      {{Kind::failed, std::nullopt, "grant refused", std::nullopt}, true,
       "inference failed: Original work-context credential renewal failed: grant refused"},
      {{Kind::failed, std::nullopt, "helper gone", CredentialReadErrc::timed_out}, false,
       "no credential for proprietary provider 'ostrel' (model m): the bounded Keychain helper timed out. Unlock the "
       "login keychain, then explicitly retry Keychain access (helper gone)"},
      {{Kind::keep_original, std::nullopt, "", std::nullopt}, false, triggering.message},
      {{Kind::override_rejected, std::nullopt, "", std::nullopt}, false,
       "inference failed: the OSTREL_ACCESS_TOKEN override was rejected; replace or remove the override before "
       "retrying"},
      {{Kind::sign_in_expired, std::nullopt, "", std::nullopt}, false,
       "no credential for proprietary provider 'ostrel' (model m): Your Ostrel sign-in has expired. Sign in again to "
       "continue."},
      {{Kind::signed_out, std::nullopt, "", std::nullopt}, true,
       "no credential for proprietary provider 'ostrel' (model m): no account is signed in. Run `halyn auth login`"},
  };
  auto backend = backend_over(std::make_shared<StandInSources>());
  for (const Case& c : cases) {
    auto bound = backend.with_work_context(c.bound ? std::optional(WorkContext{"https://org.example", "a", "o"}) : std::nullopt);
    ASSERT_TRUE(bound);
    auto result = bound->refreshed_bound_authority(c.refresh, "m", triggering);
    EXPECT_EQ(result ? result->first + " " + result->second.reveal() : result.error().message, c.result);
  }
  auto expired = backend.refreshed_bound_authority({Kind::sign_in_expired, std::nullopt, "", std::nullopt}, "m", triggering);
  ASSERT_FALSE(expired);
  EXPECT_TRUE(halyn_inference::remote::is_auth_rejection(expired.error()));
}

TEST(RefreshBoundCredentials, TheRenewalOutcomesMapOntoTheRefreshKinds) {
  using Kind = BoundCredentialRefresh::Kind;
  namespace read = halyn_auth::credential_read;
  struct Case {
    const char* name;
    bool bound;
    std::function<void(StandInSources&)> given;
    Kind kind;
  };
  const Case cases[] = {
      {"renewed", false, [](StandInSources& s) { s.renewal = read::CredentialReadCompletion(read::Resolved{credential("b", "t")}); },
       Kind::refreshed},
      {"cooling down", false,
       [](StandInSources& s) { s.renewal = std::unexpected(CredentialReadError(CredentialReadErrc::cooling_down, "x")); },
       Kind::keep_original},
      {"unreadable", false,
       [](StandInSources& s) { s.renewal = std::unexpected(CredentialReadError(CredentialReadErrc::unreadable, "x")); },
       Kind::failed},
      {"signed out", false, [](StandInSources& s) { s.renewal = read::CredentialReadCompletion(read::SignedOut{}); },
       Kind::signed_out},
      {"signed out after the rejection", false,
       [](StandInSources& s) { s.renewal = read::CredentialReadCompletion(read::SignedOutAfterRejection{}); }, Kind::signed_out},
      {"sign-in expired", false, [](StandInSources& s) { s.renewal = read::CredentialReadCompletion(read::SignInExpired{}); },
       Kind::sign_in_expired},
      {"deferred", false, [](StandInSources& s) { s.renewal = read::CredentialReadCompletion(read::RefreshDeferred{}); },
       Kind::keep_original},
      {"override", false, [](StandInSources& s) { s.renewal = read::CredentialReadCompletion(read::OverrideRejected{}); },
       Kind::override_rejected},
      {"context renewed", true, [](StandInSources& s) { s.context = credential("b", "t"); }, Kind::refreshed},
      {"context signed out", true, [](StandInSources&) {}, Kind::signed_out},
      {"context needs sign-in", true,
       [](StandInSources& s) {
         s.context = std::unexpected(ContextCredentialError(ContextCredentialErrc::sign_in_required, "x"));
       },
       Kind::sign_in_expired},
      {"context account changed", true,
       [](StandInSources& s) {
         s.context = std::unexpected(ContextCredentialError(ContextCredentialErrc::account_changed, "changed"));
       },
       Kind::failed},
  };
  for (const Case& c : cases) {
    auto sources = std::make_shared<StandInSources>();
    c.given(*sources);
    auto bound = backend_over(sources).with_work_context(
        c.bound ? std::optional(WorkContext{"https://org.example", "a", "o"}) : std::nullopt);
    ASSERT_TRUE(bound);
    auto outcome = inference_tests::run_awaitable(bound->refresh_bound_credentials(SecretText("old")));
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
  }
}

TEST(VerifyBoundAuthority, TrailingSlashesOnlyAndTheOrganisation) {
  auto backend = backend_over(std::make_shared<StandInSources>());
  EXPECT_TRUE(backend.verify_bound_authority("https://anything.example"));
  auto bound = backend.with_work_context(WorkContext{"https://org.example", "a", "org-1"});
  ASSERT_TRUE(bound);
  const std::string differs = "inference failed: Ostrel authority differs from the immutable work context";
  struct Case {
    std::string api_base;
    bool passes;
  };
  const Case cases[] = {{"https://org.example", true},
                        {"https://org.example///", true},
                        {"https://Org.example", false},
                        {"https://org.example/v1", false},
                        {"https://org.exampl", false}};
  for (const Case& c : cases) {
    auto verified = bound->verify_bound_authority(c.api_base);
    EXPECT_EQ(verified.has_value(), c.passes) << c.api_base;
    if (!verified) {
      EXPECT_EQ(verified.error().message, differs);
    }
  }
  EXPECT_TRUE(bound->verify_bound_org("https://org.example/", "org-1"));
  auto other_org = bound->verify_bound_org("https://org.example", "org-2");
  ASSERT_FALSE(other_org);
  EXPECT_EQ(other_org.error().message,
            "inference failed: Ostrel organization lookup differs from the immutable work context");
  auto slashed = backend.with_work_context(WorkContext{"https://org.example/", "a", "org-1"});
  ASSERT_TRUE(slashed);
  for (std::string base : {"https://org.example", "https://org.example/", "https://org.example//"}) {
    EXPECT_FALSE(slashed->verify_bound_authority(base)) << base;
  }
}

TEST(TokenExpiryWarning, OneCheckPerFiveMinutesAndOneWarningPerExpiry) {
  halyn_inference::remote::reset_token_expiry_warnings();
  halyn_testing::ManualWallClock wall;
  halyn_testing::ManualClock steady;
  halyn_core::log::ScopedCapture capture;
  const auto now_unix = [&] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(wall.now().time_since_epoch()).count());
  };
  auto warned = [&] {
    std::vector<std::string> messages;
    for (const auto& event : capture.sink().events()) {
      if (event.target == "halyn_inference::auth") messages.push_back(event.message);
    }
    return messages;
  };
  const auto text = [](int minutes) {
    return "Ostrel token expires in " + std::to_string(minutes) +
           "m \u2014 an operation longer than that will fail partway unless it can resume. Re-authenticate with "
           "`halyn auth login` first if you are starting a long run.";
  };
  const std::uint64_t first = now_unix() + 899;
  halyn_inference::remote::warn_if_token_expires_soon(first, wall, steady);
  EXPECT_EQ(warned(), std::vector<std::string>{text(14)});
  ASSERT_FALSE(capture.sink().events().empty());
  EXPECT_EQ(*capture.sink().events().back().field("remaining_secs"), 899);

  steady.advance(10s);
  wall.advance(10s);
  halyn_inference::remote::warn_if_token_expires_soon(first, wall, steady);  // within the check throttle
  steady.advance(301s);
  wall.advance(301s);
  halyn_inference::remote::warn_if_token_expires_soon(first, wall, steady);  // the same expiry
  EXPECT_EQ(warned().size(), 1u);

  steady.advance(301s);
  halyn_inference::remote::warn_if_token_expires_soon(now_unix() + 890, wall, steady);  // renewed, 301 s or more later
  EXPECT_EQ(warned().size(), 2u);
  EXPECT_EQ(warned().back(), text(14));

  halyn_inference::remote::reset_token_expiry_warnings();
  halyn_inference::remote::warn_if_token_expires_soon(now_unix() - 50, wall, steady);
  EXPECT_EQ(warned().back(), text(0));
  EXPECT_EQ(*capture.sink().events().back().field("remaining_secs"), 0);
  halyn_inference::remote::reset_token_expiry_warnings();
}

}  // namespace remote_backend_test
