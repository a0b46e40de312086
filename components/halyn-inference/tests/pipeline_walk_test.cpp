// The generate pipeline end to end over scripted parts: a candidate dispatch
// that answers in the order it is called, the recording admission, scripted
// credentials, a host runner and an in-memory registry with its snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/inference/admission/local_admission.hpp"
#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/offload/controlled_termination.hpp"
#include "halyn/inference/host_runner/runner.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "engine/engine_services.hpp"
#include "engine_world.hpp"
#include "fake_local_model.hpp"
#include "recording_admission.hpp"
#include "routing_rows.hpp"
#include "run_awaitable.hpp"
#include "scripted_inference_runner.hpp"

namespace pipeline_walk_test {

using halyn_core::log::Level;
using halyn_core::log::ScopedCapture;
using halyn_inference::CandidateAttempt;
using halyn_inference::CandidateDispatch;
using halyn_inference::CandidateOutput;
using halyn_inference::FallbackReason;
using halyn_inference::GenerateOutcome;
using halyn_inference::InferenceEngine;
using halyn_inference::InferenceErrc;
using halyn_inference::InferenceError;
using halyn_inference::schema::ModelCapability;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_inference::tasks::generate::GenerateRequest;
using inference_tests::RecordingAdmission;
using inference_tests::ScriptedInferenceRunner;
using routing_rows::Row;

constexpr std::string_view kTarget = "halyn_inference";

using DispatchAnswer = halyn_core::Result<CandidateOutput, InferenceError>;

CandidateOutput reply(std::string text) {
  CandidateOutput out;
  out.text = std::move(text);
  return out;
}

DispatchAnswer failure(InferenceError error) { return std::unexpected(std::move(error)); }

// Answers each dispatch with the next scripted answer, in call order (none
// left: a reply naming the model), and remembers what each dispatch saw.
class ScriptedDispatch final : public CandidateDispatch {
 public:
  struct Seen {
    std::string candidate;
    std::string model_id;
    GenerateRequest request;
  };

  void script(std::vector<DispatchAnswer> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  // Runs before each dispatch answers (the test's hook into the walk).
  void on_dispatch(std::function<void()> hook) { hook_ = std::move(hook); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> candidates() const {
    std::vector<std::string> out;
    for (const auto& s : seen()) out.push_back(s.candidate);
    return out;
  }

  boost::asio::awaitable<halyn_core::Result<std::shared_ptr<halyn_inference::admission::LocalLoadReservation>,
                                            InferenceError>>
  reserve_local(InferenceEngine& engine, const ModelSchema& row, std::uint64_t needed_tokens) override {
    auto reserved = engine.services().local_admission->reserve(row, needed_tokens);
    if (!reserved) co_return std::unexpected(halyn_inference::from_local_admission(std::move(reserved.error())));
    co_return std::shared_ptr<halyn_inference::admission::LocalLoadReservation>(std::move(*reserved));
  }

  boost::asio::awaitable<DispatchAnswer> dispatch(InferenceEngine&, const CandidateAttempt& attempt) override {
    if (hook_) hook_();
    std::lock_guard lock(mutex_);
    seen_.push_back({std::string(attempt.candidate), attempt.row.id, attempt.request.clone()});
    if (answers_.empty()) co_return reply("served by " + attempt.row.id);
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    co_return answer;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<DispatchAnswer> answers_;
  std::vector<Seen> seen_;
  std::function<void()> hook_;
};

ModelSchema delegated_row(std::string id) { return Row(std::move(id)).source(ModelSource::Delegated{}); }

// A local row whose weights and tokenizer are on disk.
ModelSchema installed_local_row(const engine_world::World& base, std::string id) {
  base.install_local(id);
  return Row(std::move(id)).local().size(100);
}

// The credential store cannot be read.
class UnreadableStore final : public halyn_inference::CredentialViews {
 public:
  halyn_auth::authority_hint::CredentialAuthorityHint credential_authority_hint() const override {
    return halyn_auth::authority_hint::CredentialAuthorityHint::unknown();
  }
  boost::asio::awaitable<halyn_core::Result<std::optional<halyn_auth::credential_read::ResolvedOstrelCredential>,
                                            halyn_auth::credential_read::CredentialReadError>>
  resolve_credential() const override {
    co_return halyn_core::fail(halyn_auth::credential_read::CredentialReadErrc::unreadable, "keychain is locked");
  }
  boost::asio::awaitable<halyn_auth::context::ContextCredentialResult> resolve_context_credential(
      const halyn_context::WorkContext&) const override {
    co_return halyn_core::fail(halyn_auth::context::ContextCredentialErrc::signed_out);
  }
};

struct Options {
  std::optional<std::string> default_model;
  halyn_inference::LaneDefaults lane_pins;
  bool signed_in = true;
  bool store_unreadable = false;
};

// An engine over `rows` with the scripted parts; one per test.
class World {
 public:
  explicit World(std::vector<ModelSchema> rows, Options options = {})
      : World([&](const engine_world::World&) { return std::move(rows); }, std::move(options)) {}

  // Rows made once the models directory exists (for installed local rows).
  World(const std::function<std::vector<ModelSchema>(const engine_world::World& base)>& make_rows, Options options) {
    if (options.signed_in) {
      base_.credentials->signed_in = halyn_auth::credential_read::ResolvedOstrelCredential{
          halyn_core::SecretText("token"), "https://api.ostrel.example", 0};
    }
    engine = base_.engine(make_rows(base_), [&](halyn_inference::InferenceEngineBuilder& builder) {
      builder.breaker_policy(100, 60)
          .candidate_dispatch(dispatch)
          .local_admission(admission)
          .lane_defaults(options.lane_pins);
      if (options.store_unreadable) builder.credentials(std::make_shared<UnreadableStore>());
    });
    engine->services().config.default_model = options.default_model;
  }
  ~World() { halyn_inference::host_runner::clear_inference_runner(); }

  GenerateOutcome generate(GenerateRequest request) {
    auto snapshot = engine->catalog_snapshot();
    EXPECT_TRUE(snapshot.has_value());
    return generate_bound_to(std::move(request), *snapshot);
  }

  GenerateOutcome generate_bound_to(GenerateRequest request, const halyn_inference::catalog_identity::CatalogSnapshot& snapshot) {
    return inference_tests::run_awaitable(engine->with_pinned_registry(
        halyn_inference::detail::generate_pass(*engine, std::move(request), snapshot, ignore_exclusion_, ignore_retry_)));
  }

  std::uint32_t breaker_failures(std::string_view id) const {
    auto& breakers = *engine->services().router.circuit_breakers();
    std::lock_guard lock(breakers.lock);
    return breakers.registry.get_or_create(id).failures;
  }

  halyn_inference::outcome::ModelProfile profile(std::string_view id) const {
    auto tracker = engine->services().outcomes->try_read();
    EXPECT_TRUE(tracker.has_value());
    auto it = (*tracker)->profiles().find(id);
    return it == (*tracker)->profiles().end() ? halyn_inference::outcome::ModelProfile{} : it->second;
  }

  engine_world::World base_{.memory = engine_world::FixedFreeMemory{1u << 20}};
  halyn_testing::ScopedEnv key_{"KEY", "sk-test"};
  std::shared_ptr<ScriptedDispatch> dispatch = std::make_shared<ScriptedDispatch>();
  std::shared_ptr<RecordingAdmission> admission = std::make_shared<RecordingAdmission>();
  std::shared_ptr<InferenceEngine> engine;
  halyn_inference::adaptive_router::ExclusionObserver ignore_exclusion_ = [](auto) {};
  halyn_inference::remote::RetryObserver ignore_retry_ = [](const auto&) {};
};

GenerateRequest named(std::string model, std::string prompt = "hello") {
  GenerateRequest request;
  request.prompt = std::move(prompt);
  request.model = std::move(model);
  return request;
}

GenerateRequest routed(std::string prompt = "hello") {
  GenerateRequest request;
  request.prompt = std::move(prompt);
  return request;
}

std::string marked(std::string_view id) { return std::string(halyn_inference::kExactModelIdMarker) + std::string(id); }

// ---- Before the chain ----

TEST(BeforeTheChain, RefusalsAndMissingModels) {
  ModelSchema tarvic = Row("ostrel/decide").provider("ostrel");
  ModelSource::Proprietary proprietary;
  proprietary.provider = "ostrel";
  proprietary.auth = halyn_inference::schema::ProprietaryAuth::ApiKeyEnv{"KEY"};
  proprietary.protocol.wire = halyn_inference::schema::ProprietaryWire::tarvic;
  tarvic.source = proprietary;
  World world({tarvic, Row("org/real").name("Known")});
  const std::string kTarvic =
      "mode generate not implemented on backend ostrel-tarvic: a Tarvic model returns typed decisions, not text; use "
      "classify";
  struct Case {
    std::string name;
    std::string model;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Tarvic by id", "ostrel/decide", kTarvic},
      {"Tarvic by marked id", marked("ostrel/decide"), kTarvic},
      {"marked id is no name", marked("Known"), "model not found: Known"},
      {"unknown name", "nobody", "model not found: nobody"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = world.generate(named(c.model));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, c.error);
  }
  EXPECT_TRUE(world.dispatch->seen().empty());
}

TEST(BeforeTheChain, MarkedIdForcesStrictAndServesTheId) {
  World world({Row("org/real").name("Known")});
  auto outcome = world.generate(named(marked("org/real")));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_EQ(world.dispatch->seen().size(), 1u);
  EXPECT_TRUE(world.dispatch->seen()[0].request.params.strict_model);
  EXPECT_EQ(outcome->model_used, "org/real");
}

TEST(BeforeTheChain, NameInOtherCaseIsAcceptedAsWritten) {
  World world({Row("org/m1").name("My-Model")});
  auto outcome = world.generate(named("my-model"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(world.dispatch->candidates(), std::vector<std::string>{"my-model"});
  EXPECT_EQ(outcome->model_used, "My-Model");
  EXPECT_EQ(outcome->model_identity.model_id, "org/m1");
}

TEST(BeforeTheChain, CatalogPreconditions) {
  World world({Row("m")});
  auto snapshot = world.engine->catalog_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  const std::string digest = snapshot->model_by_exact_id("m")->row_digest;

  GenerateRequest revision = named("m");
  revision.expected_catalog_revision = "R1";
  auto by_revision = world.generate(std::move(revision));
  ASSERT_FALSE(by_revision.has_value());
  EXPECT_EQ(by_revision.error().message,
            "catalog precondition mismatch: expected catalog revision R1, got " + snapshot->revision);

  GenerateRequest row = named("m");
  row.expected_row_digest = "D";
  auto by_row = world.generate(std::move(row));
  ASSERT_FALSE(by_row.has_value());
  EXPECT_EQ(by_row.error().message, "catalog precondition mismatch: expected row digest D for `m`, got " + digest);
  EXPECT_TRUE(world.dispatch->seen().empty());
}

TEST(BeforeTheChain, PinsAndExclusions) {
  const halyn_inference::LaneDefaults pins = {{"pinned", std::nullopt, halyn_inference::InferenceLane::chat}};
  auto chat = [](std::vector<std::string> excluded) {
    GenerateRequest request = routed();
    request.intent.emplace();
    request.intent->task = halyn_inference::intent::TaskHint::chat;
    request.intent->exclude_models = std::move(excluded);
    return request;
  };
  struct Case {
    std::string name;
    Options options;
    GenerateRequest request;
    std::string expected_first;  // empty: anything but the excluded pin
  };
  std::vector<Case> cases;
  cases.push_back({"lane pin", {.lane_pins = pins}, chat({}), "pinned"});
  cases.push_back({"lane pin before the default", {.default_model = "dflt", .lane_pins = pins}, chat({}), "pinned"});
  cases.push_back({"default without a lane pin", {.default_model = "dflt"}, routed(), "dflt"});
  cases.push_back({"excluded lane pin", {.lane_pins = pins}, chat({"pinned"}), ""});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world({Row("pinned"), Row("dflt"), Row("other")}, c.options);
    auto outcome = world.generate(std::move(c.request));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    auto first = world.dispatch->candidates().at(0);
    if (c.expected_first.empty()) {
      EXPECT_NE(first, "pinned");
    } else {
      EXPECT_EQ(first, c.expected_first);
    }
  }
}

TEST(BeforeTheChain, StrictExclusionsLeavingNothing) {
  World world({Row("a"), Row("b")});
  GenerateRequest request = routed();
  request.intent.emplace();
  request.intent->exclude_models = {"a", "b"};
  request.intent->strict_exclusions = true;
  auto outcome = world.generate(std::move(request));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, InferenceErrc::no_eligible_model);
  EXPECT_EQ(outcome.error().message, "no eligible model remains after required exclusions: a, b");
}

TEST(BeforeTheChain, ThinkingBudgetOfTheWorkingRequest) {
  ModelSchema thinking = Row("thinker");
  thinking.supported_params = {halyn_inference::schema::GenerateParam::extended_thinking};
  World world({thinking, Row("plain")});
  struct Case {
    std::string name;
    std::string model;
    std::optional<halyn_inference::intent::TaskHint> task;
    std::uint64_t budget;
  };
  const std::vector<Case> cases = {
      {"code intent", "thinker", halyn_inference::intent::TaskHint::code, 24000},
      {"chat intent, simple prompt", "thinker", halyn_inference::intent::TaskHint::chat, 0},
      {"row without extended thinking", "plain", halyn_inference::intent::TaskHint::code, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCapture capture;
    GenerateRequest request = named(c.model);
    request.intent.emplace();
    request.intent->task = c.task;
    ASSERT_TRUE(world.generate(std::move(request)).has_value());
    EXPECT_EQ(world.dispatch->seen().back().request.params.budget_tokens, c.budget);
    auto events = capture.sink().find(kTarget, "auto-enabled extended thinking");
    EXPECT_EQ(events.size(), c.budget != 0 ? 1u : 0u);
  }
}

TEST(BeforeTheChain, OversizedPromptIsLoggedAndStillDispatched) {
  World world({Row("small").context(10)});
  ScopedCapture capture;
  auto outcome = world.generate(named("small", std::string(400, 'x')));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  auto events = capture.sink().find(kTarget, "prompt exceeds model context window — compaction or truncation needed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("context_window"), 10);
  EXPECT_EQ(world.dispatch->seen().size(), 1u);
}

TEST(BeforeTheChain, SignInTextOnlyForAnOstrelRoute) {
  struct Case {
    std::string name;
    std::optional<std::string> default_model;
    bool store_unreadable;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"signed out, no Ostrel candidate", "remote", false, "inference failed: API returned 500: down"},
      {"signed out, Ostrel candidate", "hosted", false,
       "inference failed: Ostrel login is absent — run `halyn auth login` before retrying; fallback then failed: API "
       "returned 500: down"},
      {"unreadable store, Ostrel candidate", "hosted", true,
       "inference failed: Ostrel keychain is locked — unlock or grant access to the credential store, then retry; "
       "fallback then failed: API returned 500: down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world({Row("remote"), Row("hosted").provider("ostrel")},
                {.default_model = c.default_model, .signed_in = false, .store_unreadable = c.store_unreadable});
    world.dispatch->script({failure(InferenceError::inference_failed("API returned 500: down")),
                            failure(InferenceError::inference_failed("API returned 500: down"))});
    auto outcome = world.generate(routed());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, c.error);
  }
}

// ---- The walk ----

TEST(Walk, BreakerChargesOfTheFailedPrimary) {
  struct Case {
    std::string name;
    InferenceError error;
    std::uint32_t failures;
  };
  const std::vector<Case> cases = {
      {"400", InferenceError::inference_failed("API returned 400: bad request"), 2},
      {"429", InferenceError::inference_failed("API returned 429: slow down"), 1},
      {"account rejection", InferenceError::account_rejected("openai", 401, "revoked"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world({Row("r1"), Row("r2")});
    world.dispatch->script({failure(c.error)});
    auto outcome = world.generate(routed());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    auto tried = world.dispatch->seen();
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(world.breaker_failures(tried[0].model_id), c.failures);
    EXPECT_EQ(world.breaker_failures(tried[1].model_id), 0u);
  }
}

TEST(Walk, EveryCandidateToolGatedEndsWithTheGateError) {
  World world({Row("no-tools")});
  GenerateRequest request = named("no-tools");
  request.tools = std::vector<halyn_core::json::Json>{halyn_core::json::Json::parse(R"({"function":{"name":"f"}})")};
  auto outcome = world.generate(std::move(request));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, InferenceErrc::mode_not_implemented);
  EXPECT_TRUE(outcome.error().message.starts_with("mode tool_use not implemented on backend remote: "));
  EXPECT_TRUE(world.dispatch->seen().empty());
}

TEST(Walk, DoneToolInstructionReachesTheDispatch) {
  World world({Row("m").capabilities({ModelCapability::generate, ModelCapability::tool_use})});
  GenerateRequest request = named("m");
  request.context = "ctx";
  request.tools = std::vector<halyn_core::json::Json>{halyn_core::json::Json::parse(R"({"function":{"name":"done"}})")};
  ASSERT_TRUE(world.generate(std::move(request)).has_value());
  auto context = world.dispatch->seen().at(0).request.context.value_or("");
  EXPECT_TRUE(context.starts_with("ctx\n\nIMPORTANT: When calling the `done` tool")) << context;
}

TEST(Walk, LocalAdmissionRefusals) {
  const std::string kDisabled =
      "Local model loading is disabled by the 0 GB allocation. Increase Local Models RAM in Settings, or choose a "
      "remote model. Downloads remain available.";
  {
    SCOPED_TRACE("named local model");
    World world({Row("tiny").local()});
    world.admission->script_reserves({RecordingAdmission::Verdict::disabled_by_policy});
    auto outcome = world.generate(named("tiny"));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, InferenceErrc::local_admission);
    EXPECT_EQ(outcome.error().message, kDisabled);
    EXPECT_TRUE(world.dispatch->seen().empty());
  }
  {
    SCOPED_TRACE("adaptive local candidate");
    // The quality workload ranks by score alone: the large local row first,
    // the community remote row after it.
    World world({Row("tiny").local().size(8000), Row("remote").community()});
    world.admission->script_reserves({RecordingAdmission::Verdict::disabled_by_policy});
    GenerateRequest request = routed();
    request.intent.emplace();
    request.intent->prefer_quality = true;
    ScopedCapture capture;
    auto outcome = world.generate(std::move(request));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    auto warns = capture.sink().find(kTarget, "adaptive local candidate blocked by resource policy; trying next route");
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(*warns[0].field("model"), "tiny");
    ASSERT_FALSE(outcome->fallbacks.empty());
    EXPECT_EQ(outcome->fallbacks[0].model, "tiny");
    EXPECT_EQ(world.dispatch->candidates(), std::vector<std::string>{"remote"});
  }
}

TEST(Walk, DelegatedRunner) {
  using halyn_inference::host_runner::RunnerErrc;
  using halyn_inference::host_runner::RunnerResult;
  struct Case {
    std::string name;
    ScriptedInferenceRunner::Answer answer;
    std::optional<std::string> text;  // none: the call fails
    std::uint64_t fail_count;
  };
  const std::vector<Case> cases = {
      {"returned text when the stream is empty", RunnerResult{"a  b\nc", {}}, "a  b\nc", 0},
      {"declined", halyn_core::fail(RunnerErrc::declined, "busy"), std::nullopt, 0},
      {"failed", halyn_core::fail(RunnerErrc::failed, "crashed"), std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world({delegated_row("host")});
    halyn_inference::host_runner::register_inference_runner(
        std::make_shared<ScriptedInferenceRunner>(std::vector<halyn_inference::stream::StreamEvent>{}, c.answer));
    auto outcome = world.generate(named("host"));
    auto profile = world.profile("host");
    EXPECT_EQ(profile.fail_count, c.fail_count);
    EXPECT_EQ(world.breaker_failures("host"), 0u);
    if (!c.text) {
      ASSERT_FALSE(outcome.has_value());
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->text, *c.text);
    EXPECT_EQ(profile.total_output_tokens, 3u);
    EXPECT_TRUE(outcome->bounding_boxes.empty());
  }
}

TEST(Walk, DelegatedWithoutARunnerIsSkipped) {
  World world({delegated_row("host")});
  auto outcome = world.generate(named("host"));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(outcome.error().message.find(
                "model declares ModelSource::Delegated but no inference runner is registered"),
            std::string::npos)
      << outcome.error().message;
  EXPECT_EQ(world.breaker_failures("host"), 0u);
  EXPECT_EQ(world.profile("host").fail_count, 0u);
}

// A runner whose run throws: the call goes on to the next candidate.
class ThrowingRunner final : public halyn_inference::host_runner::InferenceRunner {
 public:
  boost::asio::awaitable<ScriptedInferenceRunner::Answer> generate(GenerateRequest,
                                                                   halyn_inference::host_runner::EventEmitter) override {
    throw std::runtime_error("boom");
    co_return ScriptedInferenceRunner::Answer{};
  }
};

TEST(Walk, PanickingRunnerIsAFailedCandidate) {
  World world({delegated_row("host")});
  halyn_inference::host_runner::register_inference_runner(std::make_shared<ThrowingRunner>());
  auto outcome = world.generate(named("host"));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "inference failed: runner task panicked: boom");
  EXPECT_EQ(world.profile("host").fail_count, 1u);
}

std::vector<ModelSchema> remote_and_installed(const engine_world::World& base) {
  return {Row("remote"), Row("ollama-m").source(ModelSource::Ollama{"m", "http://localhost:11434"}),
          installed_local_row(base, "tiny")};
}

TEST(Walk, InstalledLocalModelServesAsLastResort) {
  World world(remote_and_installed, {});
  world.dispatch->script({failure(InferenceError::inference_failed("API returned 500: down"))});
  ScopedCapture capture;
  auto outcome = world.generate(named("remote"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(world.dispatch->candidates(), (std::vector<std::string>{"remote", "tiny"}));
  EXPECT_TRUE(outcome->local_last_resort);
  EXPECT_EQ(outcome->fallbacks, (std::vector<halyn_inference::FallbackFrom>{{"remote", FallbackReason::other}}));
  EXPECT_EQ(capture.sink().find(kTarget, "on-device last-resort model served inference turn").size(), 1u);
}

TEST(Walk, StrictRequestGetsNoLastResort) {
  World world(remote_and_installed, {});
  world.dispatch->script({failure(InferenceError::inference_failed("API returned 500: down"))});
  ScopedCapture capture;
  GenerateRequest request = named("remote");
  request.params.strict_model = true;
  auto outcome = world.generate(std::move(request));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "inference failed: API returned 500: down");
  auto events = capture.sink().find(
      kTarget, "strict_model set — not degrading to on-device; a remote failure will surface as an error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("model"), "remote");
}

TEST(Walk, SourceWithoutDispatchFailsAndTheWalkGoesOn) {
  World world(remote_and_installed, {});
  auto outcome = world.generate(named("ollama-m"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(world.dispatch->candidates(), std::vector<std::string>{"tiny"});
  EXPECT_EQ(outcome->fallbacks, (std::vector<halyn_inference::FallbackFrom>{{"ollama-m", FallbackReason::other}}));
  EXPECT_EQ(world.breaker_failures("ollama-m"), 0u);
  EXPECT_EQ(world.profile("ollama-m").fail_count, 0u);
}

TEST(Walk, FallbacksInOrderAndTheFirstAuthRejection) {
  World world({Row("r1"), Row("r2"), Row("r3")});
  world.dispatch->script({failure(InferenceError::inference_failed("HTTP 401 Unauthorized")),
                          failure(InferenceError::inference_failed("API returned 500: down"))});
  auto outcome = world.generate(routed());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  auto tried = world.dispatch->candidates();
  ASSERT_EQ(tried.size(), 3u);
  ASSERT_EQ(outcome->fallbacks.size(), 2u);
  EXPECT_EQ(outcome->fallbacks[0], (halyn_inference::FallbackFrom{tried[0], FallbackReason::other}));
  EXPECT_EQ(outcome->fallbacks[1], (halyn_inference::FallbackFrom{tried[1], FallbackReason::other}));
  EXPECT_EQ(outcome->auth_dead_lane, tried[0]);
  EXPECT_EQ(outcome->model_used, tried[2]);
}

TEST(Walk, ContentRefusalEndsTheChain) {
  World world({Row("r1"), Row("r2")});
  world.dispatch->script({failure(InferenceError::content_refused("openai", "no", std::nullopt, std::nullopt))});
  auto outcome = world.generate(routed());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, InferenceErrc::content_refused);
  EXPECT_EQ(world.dispatch->seen().size(), 1u);
}

TEST(Walk, TerminationBetweenCandidates) {
  World world({Row("r1"), Row("r2")});
  auto flag = std::make_shared<std::atomic<bool>>(false);
  halyn_inference::offload::TerminationFlagScope scope(flag);
  world.dispatch->on_dispatch([flag] { flag->store(true); });
  world.dispatch->script({failure(InferenceError::inference_failed("API returned 500: down"))});
  auto outcome = world.generate(routed());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "controlled inference termination confirmed");
  EXPECT_EQ(world.dispatch->seen().size(), 1u);
}

TEST(Walk, FailureWarningCarriesNoKey) {
  World world({Row("r1"), Row("r2")});
  world.dispatch->script({failure(InferenceError::inference_failed(
      "API returned 401: key rejected for https://api.example/v1?key=sk-live-123 (Bearer sk-live-456)"))});
  ScopedCapture capture;
  ASSERT_TRUE(world.generate(routed()).has_value());
  auto warns = capture.sink().find(kTarget, "model failed, trying next fallback immediately");
  ASSERT_EQ(warns.size(), 1u);
  const std::string text = warns[0].field("error")->get<std::string>();
  EXPECT_EQ(text.find("sk-live"), std::string::npos) << text;
  EXPECT_NE(text.find("API returned 401"), std::string::npos) << text;
  EXPECT_EQ(*warns[0].field("remaining"), 1);
}

TEST(Walk, DelegatedStreamWinsOverTheReturnedText) {
  using halyn_inference::stream::StreamEvent;
  World world({delegated_row("host")});
  halyn_inference::host_runner::register_inference_runner(std::make_shared<ScriptedInferenceRunner>(
      std::vector<StreamEvent>{StreamEvent::TextDelta{"streamed "}, StreamEvent::TextDelta{"text"},
                               StreamEvent::StopReason{"end_turn"}},
      halyn_inference::host_runner::RunnerResult{"returned", {}}));
  auto outcome = world.generate(named("host"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->text, "streamed text");
  EXPECT_EQ(outcome->stop_reason, "end_turn");
  EXPECT_EQ(world.profile("host").total_output_tokens, 2u);
}

TEST(Walk, SuccessRecordsTheTrackerFiguresAndTheSpan) {
  struct Case {
    std::string name;
    CandidateOutput output;
    std::uint64_t input_tokens;
    std::uint64_t output_tokens;
  };
  CandidateOutput with_usage = reply("one two three");
  with_usage.usage = halyn_inference::protocol::ApiUsage{.input_tokens = 40, .output_tokens = 7};
  with_usage.time_to_first_token_ms = 12;
  const std::vector<Case> cases = {
      {"usage reported", with_usage, 40, 7},
      {"no usage: words of the text", reply("one two three"), 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world({Row("org/m").name("Shown")});
    world.dispatch->script({c.output});
    ScopedCapture capture;
    auto outcome = world.generate(named("org/m"));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    auto profile = world.profile("org/m");
    EXPECT_EQ(profile.total_output_tokens, c.output_tokens);
    if (c.input_tokens != 0) EXPECT_EQ(profile.total_input_tokens, c.input_tokens);
    EXPECT_GT(profile.total_input_tokens, 0u);
    auto spans = capture.sink().find_spans(kTarget, "inference.generate");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].declared,
              (std::vector<std::string>{"model", "max_tokens", "prompt_tokens", "completion_tokens", "latency_ms",
                                        "ttft_ms", "gen_ai.operation.name", "gen_ai.request.model",
                                        "gen_ai.response.model", "gen_ai.request.max_tokens",
                                        "gen_ai.request.temperature", "gen_ai.usage.input_tokens",
                                        "gen_ai.usage.output_tokens"}));
    EXPECT_EQ(*spans[0].field("model"), "Shown");
    EXPECT_EQ(*spans[0].field("gen_ai.operation.name"), "chat");
    EXPECT_EQ(*spans[0].field("gen_ai.request.model"), "org/m");
    EXPECT_EQ(spans[0].field("gen_ai.usage.output_tokens") != nullptr, c.output.usage.has_value());
  }
}

TEST(Walk, LocalReplyToolCallsAreParsedFromTheText) {
  World world({Row("tiny").local().capabilities({ModelCapability::generate, ModelCapability::tool_use})});
  world.dispatch->script({reply(R"(Looking. <tool_call>{"name": "search", "arguments": {"q": "x"}}</tool_call>)")});
  GenerateRequest request = named("tiny");
  request.tools = std::vector<halyn_core::json::Json>{halyn_core::json::Json::parse(R"({"function":{"name":"search"}})")};
  auto outcome = world.generate(std::move(request));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_EQ(outcome->tool_calls.size(), 1u);
  EXPECT_EQ(outcome->tool_calls[0].name, "search");
  EXPECT_EQ(outcome->text, "Looking.");
}

TEST(Walk, FailedInProcessModelIsEvicted) {
  World world({Row("tiny").local(), Row("remote")});
  auto load = [&]() -> boost::asio::awaitable<void> {
    auto backends = co_await world.engine->services().local_backends->write();
    (*backends)["tiny"] = std::make_shared<inference_tests::FakeLocalModel>();
  };
  inference_tests::run_awaitable(load());
  world.dispatch->script({failure(InferenceError::device("lost"))});
  GenerateRequest request = named("tiny");
  auto outcome = world.generate(std::move(request));
  ASSERT_FALSE(outcome.has_value());
  auto backends = world.engine->services().local_backends->try_read();
  ASSERT_TRUE(backends.has_value());
  EXPECT_FALSE((*backends)->contains("tiny"));
  auto journal = world.admission->journal();
  EXPECT_NE(std::ranges::find(journal, "evict tiny"), journal.end());
}

TEST(Walk, ServedModelAbsentFromTheBoundSnapshot) {
  World world({Row("m")});
  auto other = halyn_inference::catalog_identity::CatalogSnapshot::create({Row("elsewhere")});
  ASSERT_TRUE(other.has_value());
  auto outcome = world.generate_bound_to(named("m"), *other);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message,
            "inference failed: resolved model `m` was absent from the catalog snapshot bound to this request");
}

// Many calls at once on the runtime's workers, over one engine and one host
// runner: each is served and recorded once.
TEST(WalkConcurrency, ConcurrentCallsAllSucceed) {
  constexpr int kCalls = 64;
  World world({delegated_row("host")});
  halyn_inference::host_runner::register_inference_runner(std::make_shared<ScriptedInferenceRunner>(
      std::vector<halyn_inference::stream::StreamEvent>{halyn_inference::stream::StreamEvent::TextDelta{"hi"}},
      halyn_inference::host_runner::RunnerResult{"", {}}));
  auto snapshot = world.engine->catalog_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  std::latch done(kCalls);
  std::atomic<int> served{0};
  auto engine = world.engine;
  for (int i = 0; i < kCalls; ++i) {
    boost::asio::co_spawn(
        halyn_core::runtime().executor(),
        [&]() -> boost::asio::awaitable<void> {
          GenerateRequest request = named("host");
          auto outcome = co_await engine->with_pinned_registry(halyn_inference::detail::generate_pass(
              *engine, std::move(request), *snapshot, world.ignore_exclusion_, world.ignore_retry_));
          if (outcome && outcome->text == "hi") served.fetch_add(1);
        },
        [&](std::exception_ptr) { done.count_down(); });
  }
  done.wait();
  EXPECT_EQ(served.load(), kCalls);
  auto profile = world.profile("host");
  EXPECT_EQ(profile.total_calls, static_cast<std::uint64_t>(kCalls));
  EXPECT_EQ(profile.success_count, static_cast<std::uint64_t>(kCalls));
}

}  // namespace pipeline_walk_test
