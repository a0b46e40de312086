// The engine's memory of how each model has behaved.
//
// Every tracked call opens a pending outcome (`record_start`); the pipeline
// then completes it, fails it or marks it as not the model's fault. From these
// the tracker keeps one `ModelProfile` per model id, read by the router, and a
// bounded buffer (5,000, the oldest dropped) of ledger entries, one per
// finished call, which the engine's auto-save drains into the ledger file.
//
// A completion does not finish a call: it is counted in the profile at once
// but stays pending until a sweep older than the maximum age writes its
// ledger entry (stamped with the sweep time); an outcome never completed is
// dropped silently by the sweep. Failures are classed on their text: a rate
// limit ("429" or "RESOURCE_EXHAUSTED", case-sensitive, anywhere), a
// transport, server or access failure, a bad request (no quality change for
// either), else a model fault (quality decays by 0.8).
//
// Error and routing texts pass through `redact_error` before they are kept:
// URL credentials and bearer tokens never reach the ledger.
//
// Times are Unix seconds on the injected wall clock (0 before the epoch).
// Thread-safety: none of its own; the engine keeps the tracker behind an
// asynchronous read-write lock, recording under the write side.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/fs.hpp"

namespace halyn_inference::outcome {

enum class InferenceTask : std::uint8_t { generate, embed, classify, code, reasoning };
// "generate", "embed", "classify", "code", "reasoning".
std::string_view task_wire_name(InferenceTask task);

enum class UnattributedReason : std::uint8_t {
  capability,
  account,
  resource_blocked,
  content_refused,
  cancelled,
  unregistered,
};

struct InferenceOutcome {
  std::string trace_id;
  std::string model_id;
  InferenceTask task = InferenceTask::generate;
  std::string routing_reason;
  std::uint64_t latency_ms = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  std::uint64_t started_at = 0;
  bool success_counted = false;
};

struct TaskStats {
  std::uint64_t calls = 0;  // completions only
  std::uint64_t successes = 0;
  std::uint64_t failures = 0;
  double avg_latency_ms = 0.0;
  double ema_quality = 0.0;
  std::uint64_t prior_sample_size = 0;
  std::uint64_t quality_observations = 0;
  friend bool operator==(const TaskStats&, const TaskStats&) = default;
};

struct ModelProfile {
  std::string model_id;
  std::uint64_t total_calls = 0;
  std::uint64_t success_count = 0;
  std::uint64_t fail_count = 0;
  std::uint64_t total_latency_ms = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_cache_read_input_tokens = 0;
  std::uint64_t total_cache_creation_input_tokens = 0;
  std::map<std::string, TaskStats> task_stats;
  double ema_quality = 0.5;
  std::uint64_t prior_sample_size = 0;
  std::uint64_t quality_observations = 0;
  // Filled in on exported copies only.
  double quality_per_1k_tokens = 0.0;
  std::uint64_t updated_at = 0;

  static ModelProfile make(std::string model_id, std::uint64_t now);
  const TaskStats* task_stats_of(InferenceTask task) const;
  friend bool operator==(const ModelProfile&, const ModelProfile&) = default;
};

struct OutcomeLedgerEntry {
  std::string trace_id;
  std::string model_id;
  InferenceTask task = InferenceTask::generate;
  std::string routing_reason;
  std::uint64_t latency_ms = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  std::optional<bool> success;
  std::optional<double> quality;
  std::optional<std::string> error;
  std::optional<std::string> project_id;
  std::optional<std::string> intent;
  std::optional<UnattributedReason> attribution;
  std::optional<std::string> halyn_version;
  std::uint64_t timestamp = 0;
  friend bool operator==(const OutcomeLedgerEntry&, const OutcomeLedgerEntry&) = default;
};

// The ledger line of `entry`: compact JSON in field order, cache counts left
// out when 0, absent optionals left out; no line feed.
std::string ledger_line(const OutcomeLedgerEntry& entry);
// The profiles document: a two-space pretty JSON array.
std::string profiles_document(const std::vector<ModelProfile>& profiles);

// `text` with URL credentials and bearer tokens masked, nothing cut: the
// form of an error text in a log event.
std::string redact_secrets(std::string_view text);

// `redact_secrets(text)` cut to 256 characters plus "…".
std::string redact_error(std::string_view text);

class OutcomeTracker {
 public:
  static constexpr std::size_t kLedgerCapacity = 5000;

  explicit OutcomeTracker(const halyn_core::WallClock& clock = halyn_core::system_clock_source()) : clock_(&clock) {}

  std::string record_start(std::string_view model_id, InferenceTask task, std::string_view routing_reason);
  void record_complete(std::string_view trace_id, std::uint64_t latency_ms, std::uint64_t input_tokens,
                       std::uint64_t output_tokens);
  void record_complete_cached(std::string_view trace_id, std::uint64_t latency_ms, std::uint64_t input_tokens,
                              std::uint64_t output_tokens, std::uint64_t cache_read_input_tokens,
                              std::uint64_t cache_creation_input_tokens);
  void record_failure(std::string_view trace_id, std::string_view error_text);
  void record_not_model_fault(std::string_view trace_id, std::string_view error_text, UnattributedReason reason);
  void record_capability_rejection(std::string_view trace_id, std::string_view error_text);
  void sweep_pending(std::uint64_t max_age_secs);
  void sweep_pending_at(std::uint64_t now, std::uint64_t max_age_secs);
  std::vector<OutcomeLedgerEntry> drain_ledger();
  std::vector<ModelProfile> export_profiles() const;

  // Writes the profiles document through "<path stem>.json.tmp", renamed over
  // `path`; the parent directories are made first.
  halyn_core::FsResult<void> save_to_file(halyn_core::FileSystem& fs, const std::filesystem::path& path) const;
  // Saves only when profiles changed since the last successful save; answers
  // whether it wrote. A failed save leaves the tracker dirty.
  halyn_core::FsResult<bool> save_if_dirty(halyn_core::FileSystem& fs, const std::filesystem::path& path);

  const std::map<std::string, ModelProfile, std::less<>>& profiles() const { return profiles_; }
  const std::map<std::string, InferenceOutcome, std::less<>>& pending() const { return pending_; }
  const std::set<std::string, std::less<>>& rate_limited_models() const { return rate_limited_models_; }
  const std::deque<OutcomeLedgerEntry>& ledger() const { return ledger_; }
  bool dirty() const { return dirty_; }

 private:
  std::uint64_t now() const;
  ModelProfile& profile_for(const std::string& model_id);
  void push_ledger(OutcomeLedgerEntry entry);
  OutcomeLedgerEntry entry_from(const InferenceOutcome& outcome) const;

  std::deque<OutcomeLedgerEntry> ledger_;
  std::map<std::string, ModelProfile, std::less<>> profiles_;
  std::map<std::string, InferenceOutcome, std::less<>> pending_;
  std::set<std::string, std::less<>> rate_limited_models_;
  std::uint64_t trace_counter_ = 0;
  bool dirty_ = false;
  const halyn_core::WallClock* clock_;
};

}  // namespace halyn_inference::outcome
