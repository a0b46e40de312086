#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <barrier>
#include <set>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/inference/adaptive_router/adaptive_router.hpp"
#include "halyn/inference/adaptive_router/random.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "routing_rows.hpp"

namespace adaptive_router_test {

using halyn_inference::adaptive_router::AdaptiveRouter;
using halyn_inference::adaptive_router::AdaptiveRouterSettings;
using halyn_inference::adaptive_router::AdaptiveRoutingDecision;
using halyn_inference::adaptive_router::InferenceTask;
using halyn_inference::adaptive_router::no_code_symbol_parser;
using halyn_inference::adaptive_router::OpenRouterGateway;
using halyn_inference::adaptive_router::RouteRequest;
using halyn_inference::adaptive_router::RouterExclusion;
using halyn_inference::adaptive_router::RouterExclusionKind;
using halyn_inference::adaptive_router::RoutingStrategy;
using halyn_inference::adaptive_router::RoutingWorkload;
using halyn_inference::adaptive_router::seed_thread_random_generator;
using halyn_inference::adaptive_router::SharedCircuitBreakers;
using halyn_inference::adaptive_router::TaskComplexity;
using halyn_inference::intent::IntentHint;
using halyn_inference::intent::TaskHint;
using halyn_inference::outcome::OutcomeTracker;
using halyn_inference::registry::UnifiedRegistry;
using halyn_inference::breakers::CircuitBreakerRegistry;
using halyn_inference::schema::ModelCapability;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using routing_rows::record_calls;
using routing_rows::record_failures;
using routing_rows::Row;

constexpr std::string_view kTarget = "halyn_inference::adaptive_router";
constexpr std::uint64_t kNow = 1'767'225'600;

// 24 words without markers or keywords: Medium.
const std::string kMediumPrompt =
    "please write a short friendly note to the team about the picnic on friday near the river with food and music "
    "for everyone here";

class ScriptedGateway final : public OpenRouterGateway {
 public:
  bool source = false;
  bool credential_source_in_effect() const override { return source; }
  bool is_managed_gateway_row(const ModelSchema&) const override { return false; }
};

// Every capability the prompts of these tests can ask for, so that rows
// differ only in what a case is about.
Row capable(std::string id) {
  Row row(std::move(id));
  row.capabilities({ModelCapability::generate, ModelCapability::code, ModelCapability::reasoning,
                    ModelCapability::tool_use});
  return row;
}

class AdaptiveRouting : public ::testing::Test {
 protected:
  AdaptiveRouting() { seed_thread_random_generator(5); }

  AdaptiveRoutingDecision route(const std::vector<ModelSchema>& rows, RouteRequest request = {},
                                std::optional<IntentHint> hint = std::nullopt) {
    registry = UnifiedRegistry("/nonexistent/models", "/nonexistent/state", rows);
    this->hint = std::move(hint);
    if (request.prompt.empty()) request.prompt = kMediumPrompt;
    request.registry = &registry;
    request.tracker = &tracker;
    request.intent = this->hint ? &*this->hint : nullptr;
    const AdaptiveRouter router(settings, breakers, no_code_symbol_parser(), gateway);
    return router.route_with_exclusion_observer(request, [&](RouterExclusion e) { exclusions.push_back(e); });
  }

  std::vector<std::string> candidate_ids(const AdaptiveRoutingDecision& decision) const {
    std::vector<std::string> ids;
    for (const auto& c : decision.candidates) ids.push_back(c.model_id);
    return ids;
  }

  halyn_testing::ManualWallClock clock;
  std::shared_ptr<SharedCircuitBreakers> breakers =
      std::make_shared<SharedCircuitBreakers>(CircuitBreakerRegistry(60, 1, clock));
  AdaptiveRouterSettings settings;
  ScriptedGateway gateway;
  OutcomeTracker tracker;
  UnifiedRegistry registry;
  std::optional<IntentHint> hint;
  std::vector<RouterExclusion> exclusions;
  halyn_core::log::ScopedCapture capture;
};

TEST_F(AdaptiveRouting, TheHintSetsTheWorkload) {
  struct Case {
    const char* name;
    IntentHint hint;
    RoutingWorkload requested;
    std::string workload;
  };
  const auto hint = [](bool high_stakes, bool fast, bool quality, bool local) {
    IntentHint h;
    h.high_stakes = high_stakes;
    h.prefer_fast = fast;
    h.prefer_quality = quality;
    h.prefer_local = local;
    return h;
  };
  const Case cases[] = {
      {"high stakes over prefer_fast", hint(true, true, false, false), RoutingWorkload::batch, "Quality"},
      {"prefer_fast over prefer_quality", hint(false, true, true, false), RoutingWorkload::batch, "Fastest"},
      {"prefer_quality", hint(false, false, true, true), RoutingWorkload::batch, "Quality"},
      {"prefer_local", hint(false, false, false, true), RoutingWorkload::batch, "LocalPreferred"},
      {"no preference: the request's", hint(false, false, false, false), RoutingWorkload::batch, "Batch"},
  };
  for (const auto& c : cases) {
    capture.sink().clear();
    RouteRequest request;
    request.workload = c.requested;
    route({capable("a")}, request, c.hint);
    const auto scoring = capture.sink().find(kTarget, "route scoring");
    ASSERT_EQ(scoring.size(), 1u) << c.name;
    EXPECT_EQ(*scoring[0].field("workload"), c.workload) << c.name;
  }
}

TEST_F(AdaptiveRouting, SeveralStepsWithToolsRequireMultipleToolCalls) {
  ModelSchema multi = capable("multi");
  multi.capabilities.push_back(ModelCapability::multi_tool_call);
  struct Case {
    const char* name;
    std::string prompt;
    bool has_tools;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"two numbered items with tools", "Steps: 1. rename the file 2. update the index", true, {"multi"}},
      {"numbered with parentheses", "1) rename the file 2) update the index", true, {"multi"}},
      {"without tools nothing is required", "Steps: 1. rename the file 2. update the index", false,
       {"multi", "single"}},
      {"one numbered item", "Steps: 1. rename the file and stop", true, {"multi", "single"}},
      {"one bullet verb", "- add a line to the file", true, {"multi", "single"}},
      {"two bullet verbs", "- add a line\n- fix the header", true, {"multi"}},
      {"a multi-part phrase", "Rename the file and also update the index", true, {"multi"}},
  };
  for (const auto& c : cases) {
    RouteRequest request;
    request.prompt = c.prompt;
    request.has_tools = c.has_tools;
    auto decision = route({multi, capable("single")}, request);
    auto ids = candidate_ids(decision);
    std::sort(ids.begin(), ids.end());
    auto expected = c.candidates;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected) << c.name;
  }
}

TEST_F(AdaptiveRouting, MultipleToolCallsAreDroppedWhenNoRowOffersThem) {
  RouteRequest request;
  request.prompt = "Steps: 1. rename the file 2. update the index";
  request.has_tools = true;
  const auto routed = route({capable("single")}, request);
  EXPECT_EQ(routed.model_id, "single");

  // A later cold start keeps the shortened list: the rate-limited row lacks
  // multiple tool calls and is still the capable cold start, and only the
  // relaxed pass got as far as the rate limit.
  record_failures(tracker, "single", InferenceTask::generate, 1, "api returned 429");
  const auto cold = route({capable("single")}, request);
  EXPECT_EQ(cold.model_id, "single");
  EXPECT_EQ(cold.reason, "Simple task → single (capability-satisfying cold start)");
  EXPECT_EQ(exclusions.size(), 1u);
}

TEST_F(AdaptiveRouting, ReadinessIsRequiredOnlyWhileSomeRowIsReady) {
  IntentHint ready;
  ready.require_ready = true;
  EXPECT_EQ(candidate_ids(route({capable("a"), capable("b")}, {}, ready)), (std::vector<std::string>{"a", "b"}))
      << "no row is ready: the second pass ignores readiness";
  ModelSchema b = capable("b").ready();
  EXPECT_EQ(candidate_ids(route({capable("a"), b}, {}, ready)), (std::vector<std::string>{"b"}));
}

TEST_F(AdaptiveRouting, ExclusionsThatLeaveNothing) {
  ModelSchema named = capable("vendor/model-x:q4").name("Model-X");
  IntentHint loose;
  loose.exclude_models = {"model-x"};
  const auto kept = route({named}, {}, loose);
  EXPECT_EQ(kept.model_id, "vendor/model-x:q4");
  const auto debug = capture.sink().find(kTarget, "model exclusion left no candidates; keeping full set");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(*debug[0].field("exclude_set"), halyn_core::json::Json::array({"model-x", "vendor/model-x:q4"}));

  IntentHint strict = loose;
  strict.strict_exclusions = true;
  const auto refused = route({named}, {}, strict);
  EXPECT_EQ(refused.model_id, "");
  EXPECT_EQ(refused.model_name, "");
  EXPECT_EQ(refused.reason, "strict model exclusions left no eligible model (2 catalog ids excluded)");
  EXPECT_EQ(refused.confidence, 0.0);
  EXPECT_TRUE(refused.fallbacks.empty());

  IntentHint some = strict;
  const auto other = route({named, capable("other")}, {}, some);
  EXPECT_EQ(other.model_id, "other");
  EXPECT_EQ(candidate_ids(other), (std::vector<std::string>{"other"}));
}

TEST_F(AdaptiveRouting, EligibilityChecksRejectRowsInOrder) {
  ModelSchema unavailable = capable("x").available(false);
  ModelSchema openrouter_off = capable("x").openrouter().available(false);
  ModelSchema vlm = capable("x").tags({"mlx-vlm-cli"});
  ModelSchema big_local = capable("x").local().size(20000);
  ModelSchema sizeless_local = capable("x").local();
  ModelSchema slow = capable("x").latency(5000);
  ModelSchema pricey = capable("x").output_price(20);
  struct Case {
    const char* name;
    ModelSchema row;
    bool openrouter_source;
    std::optional<std::uint64_t> max_latency_ms;
    std::optional<double> max_cost_per_1k;
    std::uint64_t local_budget_mb;
    bool local_models_enabled;
    bool eligible;
  };
  const Case cases[] = {
      {"available", capable("x"), false, {}, {}, 16384, true, true},
      {"not available", unavailable, false, {}, {}, 16384, true, false},
      {"an unavailable OpenRouter row with a credential source", openrouter_off, true, {}, {}, 16384, true, true},
      {"an available OpenRouter row without one", capable("x").openrouter(), false, {}, {}, 16384, true, false},
      {"an mlx-vlm-cli row without vision", vlm, false, {}, {}, 16384, true, false},
      {"a local row at the budget", capable("x").local().size(16384), false, {}, {}, 16384, true, false},
      {"a local row below the budget", capable("x").local().size(16383), false, {}, {}, 16384, true, true},
      {"a local row above the budget", big_local, false, {}, {}, 16384, true, false},
      {"a local row without size and a budget", sizeless_local, false, {}, {}, 16384, true, true},
      {"a local row without size and no budget", sizeless_local, false, {}, {}, 0, true, false},
      {"local models disabled", sizeless_local, false, {}, {}, 16384, false, false},
      {"slower than allowed", slow, false, 4999, {}, 16384, true, false},
      {"as slow as allowed", slow, false, 5000, {}, 16384, true, true},
      {"no latency passes a latency cap", capable("x"), false, 1, {}, 16384, true, true},
      {"dearer than allowed", pricey, false, {}, 0.019, 16384, true, false},
      {"as dear as allowed", pricey, false, {}, 0.02, 16384, true, true},
      {"no price passes a price cap", capable("x"), false, {}, 0.0, 16384, true, true},
  };
  for (const auto& c : cases) {
    gateway.source = c.openrouter_source;
    settings.max_latency_ms = c.max_latency_ms;
    settings.max_cost_per_1k = c.max_cost_per_1k;
    settings.local_ram_budget_mb = c.local_budget_mb;
    settings.local_models_enabled = c.local_models_enabled;
    const auto decision = route({c.row});
    EXPECT_EQ(!decision.candidates.empty(), c.eligible) << c.name << ": " << decision.reason;
  }
}

TEST_F(AdaptiveRouting, RateLimitsAndOpenBreakersAreReportedOncePerPass) {
  ModelSchema multi = capable("m").ready();
  multi.capabilities.push_back(ModelCapability::multi_tool_call);
  record_failures(tracker, "m", InferenceTask::generate, 1, "api returned 429");
  IntentHint ready;
  ready.require_ready = true;
  RouteRequest several;
  several.prompt = "1. rename the file 2. update the index";
  several.has_tools = true;
  struct Case {
    const char* name;
    RouteRequest request;
    std::optional<IntentHint> hint;
    std::size_t passes;
  };
  const Case cases[] = {
      {"one pass", {}, std::nullopt, 1},
      {"readiness retried", {}, ready, 2},
      {"readiness retried, then without multiple tool calls", several, ready, 4},
  };
  for (const auto& c : cases) {
    exclusions.clear();
    route({multi}, c.request, c.hint);
    EXPECT_EQ(exclusions.size(), c.passes) << c.name;
    for (const auto& e : exclusions) {
      EXPECT_EQ(e, (RouterExclusion{std::nullopt, "m", RouterExclusionKind::rate_limited})) << c.name;
    }
  }

  exclusions.clear();
  breakers->registry.record_failure("open");
  const auto decision = route({capable("open")});
  EXPECT_EQ(exclusions, (std::vector<RouterExclusion>{{kNow + 60, "open", RouterExclusionKind::circuit_open}}));
  const auto skipped = capture.sink().find(kTarget, "skipped by circuit breaker");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(*skipped[0].field("model"), "open");
  EXPECT_EQ(*skipped[0].field("until"), kNow + 60);
  EXPECT_EQ(decision.reason, "Medium task → open (capability-satisfying cold start)");

  // After the cool-down the breaker lets this call's row through as its probe.
  clock.advance(std::chrono::seconds(60));
  exclusions.clear();
  EXPECT_EQ(route({capable("open")}).candidates.size(), 1u);
  EXPECT_TRUE(exclusions.empty());
}

TEST_F(AdaptiveRouting, RowsTooSmallForThePromptGoLastOrForceCompaction) {
  RouteRequest request;
  request.estimated_total_tokens = 40000;
  request.estimated_input_tokens = 36000;
  request.max_output_tokens = 4000;
  const auto overflow = route({capable("small").context(32768)}, request);
  EXPECT_TRUE(overflow.compaction_needed);
  EXPECT_EQ(overflow.context_window, 32768u);
  EXPECT_TRUE(overflow.reason.ends_with(" [compaction needed: 40000→32768tok]")) << overflow.reason;
  const auto info = capture.sink().find(kTarget, "no model fits full prompt — compaction will be needed");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].level, halyn_core::log::Level::info);
  EXPECT_EQ(*info[0].field("prompt_tokens"), 40000);
  EXPECT_EQ(*info[0].field("candidates"), 1);

  const auto split = route({capable("big").context(65536), capable("small").context(32768),
                            capable("unbounded"), capable("tiny").context(8192)},
                           request);
  EXPECT_FALSE(split.compaction_needed);
  auto scored = candidate_ids(split);
  std::sort(scored.begin(), scored.end());
  EXPECT_EQ(scored, (std::vector<std::string>{"big", "unbounded"}));
  ASSERT_EQ(split.fallbacks.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(split.fallbacks.end() - 2, split.fallbacks.end()),
            (std::vector<std::string>{"small", "tiny"}));
  EXPECT_TRUE(split.reason.find("(quality: ") != std::string::npos);
  EXPECT_TRUE(split.reason.find(", 2 candidates)") != std::string::npos) << split.reason;
}

TEST_F(AdaptiveRouting, TheOutcomeFirstBandAndTheQualityChoice) {
  // Reliabilities 0.72, 0.70 and 0.60 (benchmark scores without a frontier
  // reference, as they are): exactly 0.02 apart is inside the band. "c" is
  // fast and free, and so scores best.
  const std::vector<ModelSchema> rows = {capable("a").benchmark("uncharted", 0.72).latency(10000).output_price(100),
                                         capable("b").benchmark("uncharted", 0.70).latency(10000).output_price(100),
                                         capable("c").benchmark("uncharted", 0.60).latency(0).output_price(0)};
  RouteRequest request;
  request.workload = RoutingWorkload::quality;
  const auto decision = route(rows, request);
  const auto band = capture.sink().find(kTarget, "outcome-first: selection restricted to reliability band");
  ASSERT_EQ(band.size(), 1u);
  EXPECT_EQ(*band[0].field("band_size"), 2);
  EXPECT_EQ(*band[0].field("band"), 0.02);
  EXPECT_EQ(*band[0].field("task"), "Generate");
  // The best score within the band; the band's fallbacks come first.
  EXPECT_EQ(decision.model_id, "a");
  EXPECT_EQ(decision.strategy, RoutingStrategy::schema_based);
  EXPECT_EQ(decision.fallbacks, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(candidate_ids(decision), (std::vector<std::string>{"c", "a", "b"}));
  const std::map<std::string, double> reliabilities = {{"a", 0.72}, {"b", 0.70}, {"c", 0.60}};
  for (const auto& c : decision.candidates) {
    EXPECT_EQ(c.in_band, c.model_id != "c") << c.model_id;
    EXPECT_EQ(c.selected, c.model_id == "a") << c.model_id;
    EXPECT_NEAR(c.reliability, reliabilities.at(c.model_id), 1e-12) << c.model_id;
  }

  // Equal top scores under workload quality: the later one in score order.
  const auto tie = route({capable("first").latency(2000), capable("second").latency(2000)}, request);
  EXPECT_EQ(tie.model_id, "second");
  EXPECT_EQ(tie.reason, "Medium task → second via SchemaBased (quality: 0.60, 2 candidates)");

  // Interactive with a Generate task forms no band: every candidate is in it.
  capture.sink().clear();
  const auto interactive = route(rows);
  EXPECT_TRUE(capture.sink().find(kTarget, "outcome-first: selection restricted to reliability band").empty());
  for (const auto& c : interactive.candidates) EXPECT_TRUE(c.in_band) << c.model_id;
}

TEST_F(AdaptiveRouting, ColdStarts) {
  struct Case {
    const char* name;
    std::vector<ModelSchema> rows;
    std::string prompt;
    bool needs_vision;
    bool quality_first;
    std::string model_id;
    std::string reason;
    double confidence;
    std::uint64_t context_window;
  };
  ModelSchema vision = capable("vision").capabilities({ModelCapability::vision});
  ModelSchema unsure = capable("vision-community").capabilities({ModelCapability::vision}).community().available(false);
  ModelSchema offline = capable("offline").available(false);
  ModelSchema limited = capable("limited").local().size(500).latency(10);
  ModelSchema qwen = capable("qwen/qwen3-1.7b").name("qwen3-1.7B").local().context(40960).available(false);
  const std::string code_prompt = "fix the crash";
  const Case cases[] = {
      {"nothing usable: the default by complexity", {offline}, kMediumPrompt, false, false, "Qwen3-1.7B",
       "Medium task → Qwen3-1.7B (cold start, no candidates)", 0.5, 0},
      {"the default resolved by name", {offline, qwen}, kMediumPrompt, false, false, "qwen/qwen3-1.7b",
       "Medium task → Qwen3-1.7B (cold start, no candidates)", 0.5, 40960},
      {"the Code default", {offline}, code_prompt, false, false, "Qwen3-4B",
       "Code task → Qwen3-4B (cold start, no candidates)", 0.5, 0},
      {"the Complex default is configured", {offline}, "design it", false, false, "Big-Model",
       "Complex task → Big-Model (cold start, no candidates)", 0.5, 0},
      {"vision: a trusted usable remote", {vision}, kMediumPrompt, true, false, "vision",
       "Medium task → vision (cold start, vision fallback)", 0.5, 0},
      {"vision: else any row not excluded", {unsure}, kMediumPrompt, true, false,
       "vision-community", "Medium task → vision-community (cold start, vision fallback)", 0.5, 0},
      {"a local row outside the latency cap", {limited}, kMediumPrompt, false, false, "limited",
       "Medium task → limited (capability-satisfying local cold start)", 0.3, 0},
      {"quality first: a trusted remote", {limited, capable("remote").latency(1)}, kMediumPrompt, false, true,
       "remote", "Medium task → remote (quality-first cold start)", 0.6, 0},
  };
  for (const auto& c : cases) {
    settings.complex_default_model = "Big-Model";
    settings.quality_first_bootstrap = c.quality_first;
    // Latency caps hold no cold start back: with a cap of 0 ms every row
    // that declares a latency is ineligible.
    settings.max_latency_ms = 0;
    settings.local_ram_budget_mb = 1000;
    RouteRequest request;
    request.prompt = c.prompt;
    request.needs_vision = c.needs_vision;
    std::vector<ModelSchema> rows = c.rows;
    const auto decision = route(rows, request);
    EXPECT_EQ(decision.model_id, c.model_id) << c.name;
    EXPECT_EQ(decision.reason, c.reason) << c.name;
    EXPECT_NEAR(decision.confidence, c.confidence, 1e-12) << c.name;
    EXPECT_EQ(decision.context_window, c.context_window) << c.name;
    EXPECT_EQ(decision.strategy, RoutingStrategy::schema_based) << c.name;
    EXPECT_TRUE(decision.fallbacks.empty() && decision.candidates.empty()) << c.name;
  }

  IntentHint strict;
  strict.exclude_models = {"offline"};
  strict.strict_exclusions = true;
  EXPECT_EQ(route({offline}, {}, strict).reason,
            "strict model exclusions left no eligible model (1 catalog ids excluded)");
}

TEST_F(AdaptiveRouting, TierSuffixesOfGatewayRows) {
  gateway.source = true;
  ModelSchema cheap = capable("cheap").openrouter().tags({"openrouter", "cheap"});
  cheap.cost.input_per_mtok = 0.1;
  cheap.cost.output_per_mtok = 0.4;
  RouteRequest request;
  request.estimated_input_tokens = 1200;
  request.estimated_total_tokens = 5296;
  request.max_output_tokens = 4096;
  EXPECT_TRUE(route({cheap}, request).reason.ends_with(
      ", low-cost tier ($0.100/MTok input, $0.400/MTok output at 1200 prompt tokens))"))
      << route({cheap}, request).reason;
  EXPECT_TRUE(route({capable("top").openrouter().tags({"openrouter", "frontier"})}).reason.ends_with(
      "1 candidates, frontier quality tier)"));
  EXPECT_TRUE(route({capable("plain").tags({"frontier"})}).reason.ends_with("1 candidates)"));
}

TEST_F(AdaptiveRouting, QualityFirstBootstrapPrefersTrustedRemotesUntilALocalModelIsProven) {
  settings.quality_first_bootstrap = true;
  settings.bootstrap_min_calls = 3;
  settings.bootstrap_quality_threshold = 0.5;
  const std::vector<ModelSchema> rows = {capable("local").local().size(100), capable("remote"),
                                         capable("other").provider("mistral")};
  EXPECT_EQ(candidate_ids(route(rows)), (std::vector<std::string>{"remote"}));

  record_calls(tracker, "local", InferenceTask::generate, 3, 100);  // ema_quality stays 0.5
  EXPECT_EQ(candidate_ids(route(rows)), (std::vector<std::string>{"local"}));

  RouteRequest batch;
  batch.workload = RoutingWorkload::batch;
  EXPECT_EQ(candidate_ids(route(rows, batch)).size(), 3u) << "only latency-sensitive workloads bootstrap";
}

TEST_F(AdaptiveRouting, TheTaskComesFromTheHintElseFromTheComplexity) {
  ModelSchema all = capable("all");
  all.capabilities.push_back(ModelCapability::classify);
  struct Case {
    std::optional<TaskHint> task;
    std::string prompt;
    TaskComplexity complexity;
    InferenceTask expected;
  };
  const Case cases[] = {
      {TaskHint::chat, "fix it", TaskComplexity::code, InferenceTask::generate},
      {TaskHint::classify, "hello", TaskComplexity::simple, InferenceTask::classify},
      {TaskHint::reasoning, "hello", TaskComplexity::simple, InferenceTask::reasoning},
      {TaskHint::code, "hello", TaskComplexity::simple, InferenceTask::code},
      {std::nullopt, "hello", TaskComplexity::simple, InferenceTask::generate},
      {std::nullopt, kMediumPrompt, TaskComplexity::medium, InferenceTask::generate},
      {std::nullopt, "fix it", TaskComplexity::code, InferenceTask::code},
      {std::nullopt, "design it", TaskComplexity::complex, InferenceTask::reasoning},
  };
  for (const auto& c : cases) {
    IntentHint hint;
    hint.task = c.task;
    RouteRequest request;
    request.prompt = c.prompt;
    const auto decision = route({all}, request, hint);
    EXPECT_EQ(decision.task, c.expected) << c.prompt;
    EXPECT_EQ(decision.complexity, c.complexity) << c.prompt;
    EXPECT_EQ(decision.model_id, "all") << c.prompt;
  }
}

// Routing calls on several threads share one router, one registry snapshot,
// one read-only tracker and the breakers. All threads start together at a
// barrier, so their calls overlap by construction; each sees the open
// breaker once per call and its own generator's draws.
TEST_F(AdaptiveRouting, ConcurrentCallsShareTheBreakersUnderTheirLock) {
  registry = UnifiedRegistry("/m", "/s", {capable("open"), capable("a"), capable("b"), capable("c")});
  breakers->registry.record_failure("open");
  record_calls(tracker, "a", InferenceTask::generate, 12, 300);
  const AdaptiveRouter router(settings, breakers, no_code_symbol_parser(), gateway);
  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  std::barrier start(kThreads);
  std::vector<std::vector<RouterExclusion>> seen(kThreads);
  std::vector<std::vector<std::string>> chosen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RouteRequest request;
      request.prompt = kMediumPrompt;
      request.registry = &registry;
      request.tracker = &tracker;
      start.arrive_and_wait();
      for (int call = 0; call < kCalls; ++call) {
        const auto decision =
            router.route_with_exclusion_observer(request, [&](RouterExclusion e) { seen[t].push_back(e); });
        chosen[t].push_back(decision.model_id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kCalls)) << t;
    for (const auto& e : seen[t]) EXPECT_EQ(e.kind, RouterExclusionKind::circuit_open);
    for (const auto& id : chosen[t]) EXPECT_TRUE(id == "a" || id == "b" || id == "c") << id;
  }
}

TEST(AdaptiveRouterExcludeSet, HoldsEachEntryAndTheIdItNames) {
  const UnifiedRegistry registry("/m", "/s", {Row("vendor/a").name("Alpha"), Row("b")});
  IntentHint hint;
  hint.exclude_models = {"ALPHA", "b", "missing", "b"};
  EXPECT_EQ(AdaptiveRouter::build_exclude_set(&hint, registry),
            (std::set<std::string, std::less<>>{"ALPHA", "b", "missing", "vendor/a"}));
  EXPECT_TRUE(AdaptiveRouter::build_exclude_set(nullptr, registry).empty());
}

}  // namespace adaptive_router_test
