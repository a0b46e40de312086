// How one agent run ended.
//
// An `AgentOutcome` is a status, a short summary, the evidence entries that
// support the status, the run's counters and the moment it was made. It
// arrives as JSON inside an agent's output (json::read<AgentOutcome>), or is
// built by `give_up` when the coordination budget refuses to start an agent;
// it is carried and reported unchanged, and nothing branches on it. An
// outcome is a plain value that grows only through `with_evidence`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/record.hpp"

namespace halyn_ir {

enum class OutcomeStatus { success, partial_success, give_up, timeout, failure, done };

inline const auto& json_enum(std::type_identity<OutcomeStatus>) {
  static const halyn_core::json::Enumeration<OutcomeStatus> e({{OutcomeStatus::success, "success"},
                                                                {OutcomeStatus::partial_success, "partial_success"},
                                                                {OutcomeStatus::give_up, "give_up"},
                                                                {OutcomeStatus::timeout, "timeout"},
                                                                {OutcomeStatus::failure, "failure"},
                                                                {OutcomeStatus::done, "done"}});
  return e;
}

enum class EvidenceKind { self_assessment, tool_result, state_change, external_verification, stop_reason, evaluator };

inline const auto& json_enum(std::type_identity<EvidenceKind>) {
  static const halyn_core::json::Enumeration<EvidenceKind> e(
      {{EvidenceKind::self_assessment, "self_assessment"},
       {EvidenceKind::tool_result, "tool_result"},
       {EvidenceKind::state_change, "state_change"},
       {EvidenceKind::external_verification, "external_verification"},
       {EvidenceKind::stop_reason, "stop_reason"},
       {EvidenceKind::evaluator, "evaluator"}});
  return e;
}

// One statement supporting an outcome's status. JSON "data" is always
// written, as null when there is none; the array form needs all three values.
struct Evidence {
  EvidenceKind kind = EvidenceKind::self_assessment;
  std::string description;
  std::optional<halyn_core::json::Json> data;
};

struct OutcomeMetrics {
  std::uint32_t turns = 0;
  std::uint32_t tool_calls = 0;
  // Written as null when not finite.
  double duration_ms = 0.0;
  std::uint32_t retries = 0;
  std::uint32_t actions_succeeded = 0;
  std::uint32_t actions_failed = 0;
};

inline const auto& json_record(std::type_identity<OutcomeMetrics>) {
  using namespace halyn_core::json;
  static const Record<OutcomeMetrics> r("OutcomeMetrics", {
      field("turns", &OutcomeMetrics::turns).or_default(),
      field("tool_calls", &OutcomeMetrics::tool_calls).or_default(),
      field("duration_ms", &OutcomeMetrics::duration_ms).or_default(),
      field("retries", &OutcomeMetrics::retries).or_default(),
      field("actions_succeeded", &OutcomeMetrics::actions_succeeded).or_default(),
      field("actions_failed", &OutcomeMetrics::actions_failed).or_default(),
  });
  return r;
}

// The current UTC time at the clock's full precision: the timestamp of an
// outcome read without one.
halyn_core::DateTime default_outcome_timestamp();

struct AgentOutcome {
  OutcomeStatus status = OutcomeStatus::done;
  std::string summary;
  // In the order the entries were added.
  std::vector<Evidence> evidence;
  OutcomeMetrics metrics;
  halyn_core::DateTime timestamp;
};

// The record of Evidence, with the array form's need for all three values.
struct EvidenceCodec {
  static halyn_core::json::Status read(halyn_core::json::Reader& r, Evidence& out);
  static void write(halyn_core::json::Writer& w, const Evidence& value);
};

inline EvidenceCodec json_codec(std::type_identity<Evidence>) { return {}; }

inline const auto& json_record(std::type_identity<AgentOutcome>) {
  using namespace halyn_core::json;
  static const Record<AgentOutcome> r("AgentOutcome", {
      field("status", &AgentOutcome::status),
      field("summary", &AgentOutcome::summary).or_default(),
      field("evidence", &AgentOutcome::evidence).or_default(),
      field("metrics", &AgentOutcome::metrics).or_default(),
      field("timestamp", &AgentOutcome::timestamp).or_else(default_outcome_timestamp),
  });
  return r;
}

// Status give_up, `reason` as summary, one self_assessment entry whose
// description is `reason`, zero metrics, the current time.
AgentOutcome give_up(std::string reason);

// `outcome` with `evidence` appended at the end.
AgentOutcome with_evidence(AgentOutcome outcome, Evidence evidence);

}  // namespace halyn_ir
