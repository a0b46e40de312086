#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/inference/adaptive_router/random.hpp"
#include "halyn/inference/adaptive_router/scoring.hpp"
#include "routing_rows.hpp"

namespace router_scoring_test {

using halyn_inference::adaptive_router::compute_frontier_refs;
using halyn_inference::adaptive_router::FrontierRefs;
using halyn_inference::adaptive_router::InferenceTask;
using halyn_inference::adaptive_router::is_trusted_quality_remote;
using halyn_inference::adaptive_router::OpenRouterGateway;
using halyn_inference::adaptive_router::reliability;
using halyn_inference::adaptive_router::RoutingStrategy;
using halyn_inference::adaptive_router::RoutingWorkload;
using halyn_inference::adaptive_router::schema_quality_estimate;
using halyn_inference::adaptive_router::score_candidates_context_aware;
using halyn_inference::adaptive_router::score_model;
using halyn_inference::adaptive_router::ScoredModel;
using halyn_inference::adaptive_router::ScoringSettings;
using halyn_inference::adaptive_router::seed_thread_random_generator;
using halyn_inference::adaptive_router::select_with_thompson_sampling;
using halyn_inference::adaptive_router::TokenCounts;
using halyn_inference::outcome::OutcomeTracker;
using halyn_inference::schema::ModelCapability;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using routing_rows::pointers;
using routing_rows::record_calls;
using routing_rows::record_failures;
using routing_rows::Row;

constexpr std::string_view kTarget = "halyn_inference::adaptive_router";
constexpr double kTolerance = 1e-9;

class ScriptedGateway final : public OpenRouterGateway {
 public:
  bool credential_source_in_effect() const override { return false; }
  bool is_managed_gateway_row(const ModelSchema& row) const override { return row.id == "managed"; }
};

TEST(RouterScoring, ScoresRowsByQualitySpeedCostAndBonuses) {
  const ModelSource::VllmMlx vllm{"http://127.0.0.1:8000", "served"};
  const ModelSource::ManagedVllmMlx managed{"org/repo", std::nullopt};
  const ModelSource::Mlx mlx{"org/repo", std::nullopt};
  struct Case {
    const char* name;
    ModelSchema row;
    InferenceTask task;
    RoutingWorkload workload;
    TokenCounts tokens;
    bool local_models_enabled;
    double score;
  };
  const auto I = RoutingWorkload::interactive;
  const auto G = InferenceTask::generate;
  const Case cases[] = {
      // remote rows: quality 0.6, speed 0.3 without latency, cost 0.5 without price
      {"a curated remote row without data", Row("r"), G, I, {}, true, 0.45 * 0.6 + 0.40 * 0.3 + 0.15 * 0.5},
      {"latency 2000 ms: speed 0.8", Row("r").latency(2000), G, I, {}, true, 0.27 + 0.40 * 0.8 + 0.075},
      {"10 USD/MTok output, no tokens: 0.01 per 1k", Row("r").output_price(10), G, I, {}, true,
       0.27 + 0.12 + 0.15 * 0.9},
      {"with tokens the estimated cost per 1k", Row("r").output_price(10).input_price(20), G, I, {1000, 1000, 0, 0},
       true, 0.27 + 0.12 + 0.15 * 0.85},
      {"the code weights", Row("r"), InferenceTask::code, I, {}, true, 0.62 * 0.6 + 0.28 * 0.3 + 0.10 * 0.5},
      {"low latency and private", Row("r").tags({"private", "low_latency"}), G, I, {}, true, 0.465 + 0.12},
      {"vllm-mlx", Row("r").source(vllm), G, I, {}, true, 0.465 + 0.2},
      {"vllm-mlx under workload quality: no bonus", Row("r").source(vllm), G, RoutingWorkload::quality, {}, true,
       0.85 * 0.6 + 0.05 * 0.3 + 0.10 * 0.5},
      // local rows: quality 0.35 without size, speed 0.5 without throughput, cost 1
      {"local at 40 tokens/s: speed 0.5", Row("l").local().throughput(40), G, I, {}, true,
       0.45 * 0.35 + 0.40 * 0.5 + 0.15},
      {"moe local at 40 tokens/s: 4, speed 0", Row("l").local().throughput(40).tags({"moe"}), G, I, {}, true,
       0.45 * 0.35 + 0.15},
      {"moe mlx at 400 tokens/s: 200, speed 0.9", Row("l").source(mlx).throughput(400).tags({"moe"}), G, I, {}, true,
       0.45 * 0.35 + 0.40 * 0.9 + 0.15},
      {"moe with a declared latency keeps its throughput",
       Row("l").local().throughput(400).latency(9999).tags({"moe"}), G, I, {}, true,
       0.45 * 0.35 + 0.40 * 0.95 + 0.15},
      {"zero throughput", Row("l").local().throughput(0), G, I, {}, true, 0.45 * 0.35 + 0.15},
      {"local under background: both local bonuses", Row("l").local(), G, RoutingWorkload::background, {}, true,
       0.65 * 0.35 + 0.05 * 0.5 + 0.30 + 0.15 + 0.15},
      {"local models disabled: the workload bonus only", Row("l").local(), G, RoutingWorkload::background, {},
       false, 0.65 * 0.35 + 0.05 * 0.5 + 0.30 + 0.15},
      {"local under workload quality: no bonus", Row("l").local(), G, RoutingWorkload::quality, {}, true,
       0.85 * 0.35 + 0.05 * 0.5 + 0.10},
      {"managed vllm-mlx under batch: three bonuses", Row("l").source(managed), G, RoutingWorkload::batch, {}, true,
       0.60 * 0.35 + 0.15 * 0.5 + 0.25 + 0.15 + 0.08 + 0.2},
      {"local_preferred: no source bonus", Row("l").local(), G, RoutingWorkload::local_preferred, {}, true,
       0.55 * 0.35 + 0.20 * 0.5 + 0.25 + 0.2},
  };
  const OutcomeTracker tracker;
  for (const auto& c : cases) {
    const ScoringSettings settings{10, c.local_models_enabled};
    EXPECT_NEAR(score_model(c.row, c.task, tracker, c.workload, c.tokens, settings), c.score, kTolerance) << c.name;
  }
}

TEST(RouterScoring, TheLocalBonusSuppressionIsLoggedForLatencySensitiveWorkloads) {
  const OutcomeTracker tracker;
  struct Case {
    RoutingWorkload workload;
    bool local_models_enabled;
    std::size_t events;
  };
  const Case cases[] = {{RoutingWorkload::interactive, true, 1}, {RoutingWorkload::fastest, true, 1},
                        {RoutingWorkload::interactive, false, 0}, {RoutingWorkload::batch, true, 0},
                        {RoutingWorkload::quality, true, 0}};
  for (const auto& c : cases) {
    halyn_core::log::ScopedCapture capture;
    score_model(Row("l").local(), InferenceTask::generate, tracker, c.workload, {}, {10, c.local_models_enabled});
    score_model(Row("r"), InferenceTask::generate, tracker, c.workload, {}, {10, c.local_models_enabled});
    const auto events = capture.sink().find(
        kTarget,
        "LOCAL_BONUS suppressed: no GPU backend on this host (Intel Mac or halyn_skip_mlx) for a latency-sensitive "
        "workload; cloud models will rank higher");
    ASSERT_EQ(events.size(), c.events);
    if (c.events == 1) {
      EXPECT_EQ(*events[0].field("model"), "l");
    }
  }
}

TEST(RouterScoring, ObservedLatencyReplacesThePriorOverTheTrustedCalls) {
  struct Case {
    const char* name;
    int calls;
    std::uint64_t latency_ms;
    InferenceTask recorded_task;
    double speed;
  };
  const Case cases[] = {
      {"no profile: the prior", 0, 0, InferenceTask::generate, 0.3},
      {"5 of 10 calls: half prior, half observed", 5, 2000, InferenceTask::generate, 0.5 * 0.3 + 0.5 * 0.8},
      {"10 calls: observed", 10, 2000, InferenceTask::generate, 0.8},
      {"calls of another task: the profile's mean latency", 5, 4000, InferenceTask::code, 0.5 * 0.3 + 0.5 * 0.6},
  };
  for (const auto& c : cases) {
    OutcomeTracker tracker;
    record_calls(tracker, "r", c.recorded_task, c.calls, c.latency_ms);
    const double score = score_model(Row("r"), InferenceTask::generate, tracker, RoutingWorkload::interactive, {},
                                     {10, true});
    EXPECT_NEAR(score, 0.27 + 0.40 * c.speed + 0.075, kTolerance) << c.name;
  }
}

TEST(RouterScoring, TheContextTermRewardsRoomAndPunishesOverflow) {
  const std::vector<ModelSchema> candidates = {Row("no window"), Row("2048").context(2048), Row("4096").context(4096),
                                               Row("8192").context(8192), Row("64k").context(65536)};
  const OutcomeTracker tracker;
  const auto scored = score_candidates_context_aware(pointers(candidates), InferenceTask::generate,
                                                     RoutingWorkload::interactive, {}, 4096, tracker, {10, true});
  const std::vector<std::pair<std::string, double>> expected = {
      {"64k", 0.465 + 0.1}, {"8192", 0.465 + 0.1 / 3}, {"no window", 0.465}, {"4096", 0.465}, {"2048", 0.465 - 0.15}};
  ASSERT_EQ(scored.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(scored[i].model_id, expected[i].first) << i;
    EXPECT_NEAR(scored[i].score, expected[i].second, kTolerance) << i;
  }
  const auto without_total = score_candidates_context_aware(pointers(candidates), InferenceTask::generate,
                                                            RoutingWorkload::interactive, {}, 0, tracker, {10, true});
  for (const auto& entry : without_total) EXPECT_NEAR(entry.score, 0.465, kTolerance) << entry.model_id;
  EXPECT_EQ(without_total.front().model_id, "no window");  // equal scores keep candidate order
}

TEST(RouterScoring, AScoreThatIsNotANumberSortsWithoutHarm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<ModelSchema> candidates = {Row("nan").benchmark("uncharted", nan), Row("low").latency(9000),
                                               Row("high").latency(100)};
  const OutcomeTracker tracker;
  const auto scored = score_candidates_context_aware(pointers(candidates), InferenceTask::generate,
                                                     RoutingWorkload::interactive, {}, 0, tracker, {10, true});
  ASSERT_EQ(scored.size(), 3u);
  // "nan" neither precedes nor follows anything, so it keeps its place at
  // the front; "high" still outranks "low".
  EXPECT_EQ(scored[0].model_id, "nan");
  EXPECT_EQ(scored[1].model_id, "high");
  EXPECT_EQ(scored[2].model_id, "low");
  EXPECT_TRUE(std::isnan(scored[0].score));
}

TEST(RouterScoring, QualityEstimatesFromBenchmarksSizeAndTrust) {
  struct Case {
    const char* name;
    ModelSchema row;
    double quality;
    bool warned;
  };
  const Case cases[] = {
      {"at the frontier reference", Row("r").benchmark("halyn-judged", 1.0), 0.92, false},
      {"twice the reference", Row("r").benchmark("halyn-judged", 2.0), 0.92, true},
      {"half the reference", Row("r").benchmark("halyn-judged", 0.5), 0.66, false},
      {"below zero", Row("r").benchmark("halyn-judged", -1.0), 0.4, false},
      {"the mean of the benchmarks", Row("r").benchmark("halyn-judged", 1.0).benchmark("tau-bench-airline", 0.325),
       (0.92 + 0.66) / 2, false},
      {"local without a reference: clamped to 0.6", Row("l").local().benchmark("uncharted", 0.9), 0.6, false},
      {"local without a reference: clamped to 0.3", Row("l").local().benchmark("uncharted", 0.1), 0.3, false},
      {"remote without a reference: clamped to 0.92", Row("r").benchmark("uncharted", 0.99), 0.92, false},
      {"remote without a reference: clamped to 0.4", Row("r").benchmark("uncharted", 0.1), 0.4, false},
      {"local, no size", Row("l").local(), 0.35, false},
      {"local, size 0", Row("l").local().size(0), 0.35, false},
      {"local, 999 MB", Row("l").local().size(999), 0.3, false},
      {"local, 1000 MB", Row("l").local().size(1000), 0.38, false},
      {"local, 2999 MB", Row("l").local().size(2999), 0.45, false},
      {"local, 5999 MB", Row("l").local().size(5999), 0.52, false},
      {"local, 6000 MB", Row("l").local().size(6000), 0.6, false},
      {"ollama is judged by size", Row("o").source(ModelSource::Ollama{"tag"}).size(2500), 0.45, false},
      {"community remote", Row("r").community().tags({"openrouter", "frontier"}), 0.48, false},
      {"openrouter frontier", Row("r").tags({"openrouter", "frontier"}), 0.85, false},
      {"openrouter balanced", Row("r").tags({"openrouter", "balanced"}), 0.72, false},
      {"openrouter", Row("r").tags({"openrouter"}), 0.6, false},
      {"frontier without openrouter", Row("r").tags({"frontier"}), 0.6, false},
      {"codex", Row("c").source(ModelSource::CodexCli{"gpt"}), 0.6, false},
  };
  // The references of a catalog whose frontier rows carry these two.
  const FrontierRefs refs = {{"halyn-judged", 1.0}, {"tau-bench-airline", 0.65}};
  for (const auto& c : cases) {
    halyn_core::log::ScopedCapture capture;
    EXPECT_NEAR(schema_quality_estimate(c.row, refs), c.quality, kTolerance) << c.name;
    const auto warnings = capture.sink().find(
        kTarget,
        "model scores ABOVE the catalog frontier_ref — re-anchor candidate: update builtin_catalog.json so this "
        "benchmark's champion calibrates the quality tier");
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.name;
    if (c.warned) {
      EXPECT_EQ(*warnings[0].field("benchmark"), "halyn-judged");
      EXPECT_EQ(*warnings[0].field("score"), 2.0);
      EXPECT_EQ(*warnings[0].field("frontier_ref"), 1.0);
      EXPECT_EQ(*warnings[0].field("model"), "r");
    }
  }
}

TEST(RouterScoring, FrontierReferencesNeedAFrontierCarrier) {
  const std::vector<ModelSchema> rows = {
      Row("a").benchmark("shared", 0.7).benchmark("orphan", 0.9),
      Row("b").tags({"frontier"}).benchmark("shared", 0.5).benchmark("negative", -2.0),
      Row("c").benchmark("shared", 0.8),
  };
  halyn_core::log::ScopedCapture capture;
  const FrontierRefs refs = compute_frontier_refs(rows);
  EXPECT_EQ(refs, (FrontierRefs{{"negative", 0.0}, {"shared", 0.8}}));
  const auto warnings = capture.sink().find(
      kTarget,
      "benchmark has no frontier-class carrier in the catalog — refusing to self-anchor (uncalibrated clamp). Add a "
      "frontier-tagged model that carries it, or an explicit reference, before it can calibrate the quality tier");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("benchmark"), "orphan");
}

// The shipped catalog anchors its two benchmarks on a frontier-tagged row, so
// neither falls back to the uncalibrated clamp.
TEST(RouterScoring, TheBuiltInCatalogAnchorsBothOfItsBenchmarks) {
  EXPECT_EQ(halyn_inference::adaptive_router::benchmark_frontier_refs(),
            (FrontierRefs{{"halyn-judged", 1.0}, {"tau-bench-airline", 0.65}}));
}

TEST(RouterScoring, ReliabilityBlendsTheEstimateWithTheTasksObservations) {
  OutcomeTracker tracker;
  // One model fault: the code statistics fall to 0, the profile to 0.4,
  // each with one observation (n = 2, a third of the way).
  record_failures(tracker, "r", InferenceTask::code, 1, "garbled output");
  EXPECT_NEAR(reliability(Row("r"), InferenceTask::code, tracker), 0.6 - 0.6 / 3, kTolerance);
  EXPECT_NEAR(reliability(Row("r"), InferenceTask::generate, tracker), 0.6 - 0.2 / 3, kTolerance);
  EXPECT_NEAR(reliability(Row("other"), InferenceTask::code, tracker), 0.6, kTolerance);
}

TEST(RouterScoring, TrustedQualityRemotesAreCuratedKnownProvidersWithoutSpeech) {
  const ScriptedGateway gateway;
  struct Case {
    const char* name;
    ModelSchema row;
    bool trusted;
  };
  const Case cases[] = {
      {"curated openai", Row("r"), true},
      {"anthropic", Row("r").provider("anthropic"), true},
      {"google", Row("r").provider("google"), true},
      {"openrouter", Row("r").provider("openrouter"), true},
      {"another provider", Row("r").provider("mistral"), false},
      {"a managed gateway row of another provider", Row("managed").provider("ostrel"), true},
      {"community", Row("r").community(), false},
      {"codex", Row("r").source(ModelSource::CodexCli{"gpt"}), true},
      {"a local row", Row("r").local(), false},
      {"ollama", Row("r").source(ModelSource::Ollama{"tag"}), false},
      {"speech to text", Row("r").capabilities({ModelCapability::generate, ModelCapability::speech_to_text}), false},
      {"text to speech", Row("r").capabilities({ModelCapability::text_to_speech}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trusted_quality_remote(c.row, gateway), c.trusted) << c.name;
}

TEST(ThompsonSampling, DrawsOneEntryAndNamesHowItWasKnown) {
  struct Case {
    const char* name;
    int calls;
    RoutingStrategy strategy;
  };
  const Case cases[] = {
      {"no profile", 0, RoutingStrategy::schema_based},
      {"3 of 10 calls", 3, RoutingStrategy::exploration},
      {"10 calls", 10, RoutingStrategy::profile_based},
  };
  for (const auto& c : cases) {
    OutcomeTracker tracker;
    record_calls(tracker, "only", InferenceTask::generate, c.calls, 100);
    seed_thread_random_generator(7);
    const auto [id, strategy] = select_with_thompson_sampling(10, {{"only", 0.7}}, tracker, 4.0);
    EXPECT_EQ(id, "only") << c.name;
    EXPECT_EQ(strategy, c.strategy) << c.name;
  }
  const OutcomeTracker empty;
  EXPECT_EQ(select_with_thompson_sampling(10, {}, empty, 4.0),
            (std::pair<std::string, RoutingStrategy>{"", RoutingStrategy::schema_based}));
}

TEST(ThompsonSampling, TheSameSeedGivesTheSameChoiceAndBetterEvidenceWinsMoreOften) {
  OutcomeTracker tracker;
  record_calls(tracker, "proven", InferenceTask::generate, 40, 100);
  record_failures(tracker, "failing", InferenceTask::generate, 40, "garbled output");
  const std::vector<ScoredModel> scored = {{"failing", 0.5}, {"fresh", 0.5}, {"proven", 0.5}};
  std::map<std::string, int> wins;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    seed_thread_random_generator(seed);
    const auto first = select_with_thompson_sampling(10, scored, tracker, 4.0);
    seed_thread_random_generator(seed);
    EXPECT_EQ(select_with_thompson_sampling(10, scored, tracker, 4.0), first) << seed;
    ++wins[first.first];
  }
  // Beta(42, 2) against Beta(2, 2) and Beta(2, 42): the proven model wins
  // nearly always, the failing one never.
  EXPECT_GT(wins["proven"], 150);
  EXPECT_EQ(wins["failing"], 0);
}

}  // namespace router_scoring_test
