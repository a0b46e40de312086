#include <gtest/gtest.h>

#include "halyn/inference/failure.hpp"
#include "halyn/inference/outcome/outcome_tracker.hpp"
#include "halyn/proto/version.hpp"
#include "halyn/testing/manual_clock.hpp"

namespace outcome_tracker_test {

using halyn_inference::InferenceError;
using halyn_inference::outcome::InferenceTask;
using halyn_inference::outcome::OutcomeLedgerEntry;
using halyn_inference::outcome::OutcomeTracker;
using halyn_inference::outcome::UnattributedReason;
using halyn_testing::ManualWallClock;
using std::chrono::seconds;

constexpr std::uint64_t kStart = 1'767'225'600;

TEST(OutcomeTracker, TraceIdsInOneSecond) {
  ManualWallClock clock;
  OutcomeTracker tracker(clock);
  EXPECT_EQ(tracker.record_start("m", InferenceTask::generate, "r"), "t-1767225600-1");
  EXPECT_EQ(tracker.record_start("m", InferenceTask::generate, "r"), "t-1767225600-2");
  EXPECT_EQ(tracker.pending().size(), 2u);
}

TEST(OutcomeTracker, RoutingReasonIsCut) {
  ManualWallClock clock;
  OutcomeTracker tracker(clock);
  const std::string exact(256, 'x');
  const std::string longer = std::string(255, 'y') + "éé" + std::string(43, 'z');
  auto a = tracker.record_start("m", InferenceTask::generate, exact);
  auto b = tracker.record_start("m", InferenceTask::generate, longer);
  EXPECT_EQ(tracker.pending().at(a).routing_reason, exact);
  EXPECT_EQ(tracker.pending().at(b).routing_reason, std::string(255, 'y') + "é…");
}

TEST(OutcomeTracker, FailureClasses) {
  const struct {
    std::string text;
    double quality;
    std::uint64_t observations;
    bool rate_limited;
    std::optional<double> ledger_quality;
  } cases[] = {
      {"api returned 429", 0.05, 1, true, std::nullopt},
      {"used 1429 tokens", 0.05, 1, true, std::nullopt},
      {"RESOURCE_EXHAUSTED", 0.05, 1, true, std::nullopt},
      {"Connection Reset", 0.5, 0, false, std::nullopt},
      {"HTTP 401 Unauthorized", 0.5, 0, false, std::nullopt},
      {"BAD REQUEST: x", 0.5, 0, false, std::nullopt},
      {"garbled output", 0.4, 1, false, 0.0},
  };
  for (const auto& c : cases) {
    ManualWallClock clock;
    OutcomeTracker tracker(clock);
    auto id = tracker.record_start("m", InferenceTask::code, "r");
    tracker.record_failure(id, c.text);
    const auto& p = tracker.profiles().at("m");
    EXPECT_DOUBLE_EQ(p.ema_quality, c.quality) << c.text;
    EXPECT_EQ(p.quality_observations, c.observations) << c.text;
    EXPECT_EQ(p.fail_count, 1u);
    EXPECT_EQ(p.total_calls, 1u);
    const auto* task = p.task_stats_of(InferenceTask::code);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->calls, 0u);
    EXPECT_EQ(task->failures, 1u);
    EXPECT_EQ(task->ema_quality, 0.0);
    EXPECT_EQ(tracker.rate_limited_models().contains("m"), c.rate_limited) << c.text;
    EXPECT_TRUE(tracker.pending().empty());
    ASSERT_EQ(tracker.ledger().size(), 1u);
    EXPECT_EQ(tracker.ledger()[0].success, false);
    EXPECT_EQ(tracker.ledger()[0].quality, c.ledger_quality) << c.text;
    EXPECT_EQ(tracker.ledger()[0].error, c.text);
    EXPECT_TRUE(tracker.dirty());
  }
}

TEST(OutcomeTracker, TwoModelFaults) {
  ManualWallClock clock;
  OutcomeTracker tracker(clock);
  tracker.record_failure(tracker.record_start("m", InferenceTask::generate, ""), "bad output");
  EXPECT_DOUBLE_EQ(tracker.profiles().at("m").ema_quality, 0.4);
  tracker.record_failure(tracker.record_start("m", InferenceTask::generate, ""), "bad output");
  EXPECT_DOUBLE_EQ(tracker.profiles().at("m").ema_quality, 0.32);
  EXPECT_EQ(tracker.profiles().at("m").quality_observations, 2u);
  for (const auto& e : tracker.ledger()) EXPECT_EQ(e.quality, 0.0);
}

TEST(OutcomeTracker, CompletionStaysPendingUntilSwept) {
  ManualWallClock clock;
  OutcomeTracker tracker(clock);
  auto ok = tracker.record_start("m", InferenceTask::generate, "r");
  auto empty = tracker.record_start("m", InferenceTask::generate, "r");
  auto zero_latency = tracker.record_start("m", InferenceTask::generate, "r");
  auto never = tracker.record_start("m", InferenceTask::generate, "r");
  tracker.record_complete(ok, 100, 10, 20);
  tracker.record_complete(empty, 50, 10, 0);
  tracker.record_complete(zero_latency, 0, 10, 5);
  tracker.record_complete("t-0-99", 1, 1, 1);
  const auto& p = tracker.profiles().at("m");
  EXPECT_EQ(p.total_calls, 3u);
  EXPECT_EQ(p.success_count, 2u);
  EXPECT_EQ(p.total_latency_ms, 150u);
  EXPECT_DOUBLE_EQ(p.task_stats_of(InferenceTask::generate)->avg_latency_ms, 50.0);
  EXPECT_TRUE(tracker.ledger().empty());
  EXPECT_EQ(tracker.pending().size(), 4u);
  (void)never;

  tracker.sweep_pending_at(kStart + 300, 300);  // started exactly at T - 300: kept
  EXPECT_EQ(tracker.pending().size(), 4u);
  clock.advance(seconds(301));
  tracker.sweep_pending(300);
  EXPECT_TRUE(tracker.pending().empty());
  ASSERT_EQ(tracker.ledger().size(), 2u);  // zero latency and never completed leave nothing
  EXPECT_EQ(tracker.ledger()[0].trace_id, ok);
  EXPECT_EQ(tracker.ledger()[0].success, true);
  EXPECT_EQ(tracker.ledger()[0].timestamp, kStart + 301);
  EXPECT_EQ(tracker.ledger()[0].error, std::nullopt);
  EXPECT_EQ(tracker.ledger()[1].trace_id, empty);
  EXPECT_EQ(tracker.ledger()[1].success, std::nullopt);
  EXPECT_EQ(tracker.ledger()[1].halyn_version, std::string(halyn_proto::kClientVersion));
}

TEST(OutcomeTracker, FailureAfterCompletionCarriesItsCounts) {
  ManualWallClock clock;
  OutcomeTracker tracker(clock);
  auto id = tracker.record_start("m", InferenceTask::generate, "r");
  tracker.record_complete_cached(id, 40, 1, 2, 3, 4);
  tracker.record_failure(id, "timeout");
  ASSERT_EQ(tracker.ledger().size(), 1u);
  const auto& e = tracker.ledger()[0];
  EXPECT_EQ(e.latency_ms, 40u);
  EXPECT_EQ(e.cache_read_input_tokens, 3u);
  EXPECT_EQ(e.cache_creation_input_tokens, 4u);
  tracker.record_failure(id, "again");
  EXPECT_EQ(tracker.ledger().size(), 1u);
}

TEST(OutcomeTracker, NotModelFaultLeavesProfilesClean) {
  ManualWallClock clock;
  OutcomeTracker tracker(clock);
  auto id = tracker.record_start("m", InferenceTask::generate, "r");
  tracker.record_capability_rejection(id, "no tools");
  EXPECT_FALSE(tracker.dirty());
  EXPECT_TRUE(tracker.profiles().empty());
  ASSERT_EQ(tracker.ledger().size(), 1u);
  EXPECT_EQ(tracker.ledger()[0].attribution, UnattributedReason::capability);
  EXPECT_EQ(tracker.ledger()[0].success, std::nullopt);
  EXPECT_EQ(tracker.ledger()[0].quality, std::nullopt);
}

TEST(OutcomeTracker, BufferKeepsTheNewest5000) {
  ManualWallClock clock;
  OutcomeTracker tracker(clock);
  std::string first;
  for (int i = 0; i < 5001; ++i) {
    auto id = tracker.record_start("m", InferenceTask::generate, "");
    if (i == 0) first = id;
    tracker.record_not_model_fault(id, "x", UnattributedReason::account);
  }
  ASSERT_EQ(tracker.ledger().size(), 5000u);
  EXPECT_NE(tracker.ledger().front().trace_id, first);
  EXPECT_EQ(tracker.ledger().front().trace_id, "t-1767225600-2");
  auto drained = tracker.drain_ledger();
  EXPECT_EQ(drained.size(), 5000u);
  EXPECT_TRUE(tracker.ledger().empty());
}

TEST(OutcomeTracker, ExportFillsQualityPerThousandTokens) {
  ManualWallClock clock;
  OutcomeTracker tracker(clock);
  tracker.record_complete(tracker.record_start("a", InferenceTask::generate, ""), 1, 1500, 500);
  tracker.record_complete(tracker.record_start("b", InferenceTask::generate, ""), 1, 0, 0);
  auto profiles = tracker.export_profiles();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_DOUBLE_EQ(profiles[0].quality_per_1k_tokens, 0.25);
  EXPECT_DOUBLE_EQ(profiles[1].quality_per_1k_tokens, 0.0);
  EXPECT_EQ(tracker.profiles().at("a").quality_per_1k_tokens, 0.0);
}

TEST(RedactError, MasksCredentialsThenCuts) {
  const struct {
    std::string text;
    std::string redacted;
  } cases[] = {
      {"HTTP error: https://x/v1beta/models/g:generateContent?key=AIzaTEST: connect failed",
       "HTTP error: https://x/v1beta/models/g:generateContent?key=REDACTED connect failed"},
      {"sent Authorization: Bearer sk-abc123 to host", "sent Authorization: Bearer [REDACTED] to host"},
      {"https://u:p@h/x", "https://REDACTED@h/x"},
      {"plain", "plain"},
      {std::string(300, 'a'), std::string(256, 'a') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_inference::outcome::redact_error(c.text), c.redacted);
}

TEST(DispatchFailure, ChargedOrAttributed) {
  using halyn_inference::CredentialGap;
  const struct {
    InferenceError error;
    std::optional<UnattributedReason> reason;
  } cases[] = {
      {InferenceError::model_not_found("m"), std::nullopt},
      {InferenceError::transient_remote(503, "x"), std::nullopt},
      {InferenceError::io(halyn_core::os_error(5)), std::nullopt},
      {InferenceError::classify_labels("x"), UnattributedReason::capability},
      {InferenceError::catalog_precondition("x"), UnattributedReason::capability},
      {InferenceError::mode_not_implemented("a", "b", "c"), UnattributedReason::capability},
      {InferenceError::account_rejected("p", 401, "x"), UnattributedReason::account},
      {InferenceError::no_credential("p", "m", "d", CredentialGap::login_absent()), UnattributedReason::account},
      {InferenceError::gateway_no_upstream("p", "m", 503, "x"), UnattributedReason::account},
      {InferenceError::local_admission({}, "x"), UnattributedReason::resource_blocked},
      {InferenceError::content_refused("p", "x", std::nullopt, std::nullopt), UnattributedReason::content_refused},
      {InferenceError::controlled_termination(), UnattributedReason::cancelled},
  };
  for (const auto& c : cases) {
    ManualWallClock clock;
    OutcomeTracker tracker(clock);
    auto id = tracker.record_start("m", InferenceTask::generate, "");
    halyn_inference::record_dispatch_failure(tracker, id, c.error);
    ASSERT_EQ(tracker.ledger().size(), 1u) << c.error.message;
    EXPECT_EQ(tracker.ledger()[0].attribution, c.reason) << c.error.message;
    EXPECT_EQ(tracker.ledger()[0].error, c.error.message);
    EXPECT_EQ(tracker.profiles().contains("m"), !c.reason.has_value());
  }
}

}  // namespace outcome_tracker_test
