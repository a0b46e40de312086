// Per-agent answers from the concurrency gate's verdict over a batch of
// parallel agents.
//
// After every agent of a gated batch has finished, the caller analyses and
// gates their operations (halyn/verify/concurrency.hpp), builds a guard with
// `from_gate`, records the decision with `audit`, and asks
// `rejection_reason` for each agent: an agent without a reason may publish
// its private state; one with a reason keeps it unpublished and reports the
// reason. Operation ids are agent names.
//
// Only the gate's dispositions count, never its own `safe` or `abort` flags:
// an abort refuses the whole batch; a need for approval refuses the
// operation its remediation names (a reread or a pinned registry entry its
// `op`, a causal order its `dependent`, serialised writers the first of
// their `ops`, nobody when that list is empty).
//
// Thread-safety: read-only after `from_gate`; may be consulted from several
// tasks at once.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/engine/runtime.hpp"
#include "halyn/verify/concurrency.hpp"

namespace halyn_multi {

// The reasons an agent's commit is refused: the level written L0 to L4 and
// the anomaly summary; the summary alone.
inline constexpr std::string_view kBatchAborted = "concurrency gate aborted the batch at consistency level {}: {}";
inline constexpr std::string_view kCommitRejected =
    "concurrency gate rejected this commit (lost-update/stale generation) \u2014 {}";
// The summary of a report without anomalies.
inline constexpr std::string_view kNoAnomalies = "no anomalies";

class ConcurrencyGuard {
 public:
  static ConcurrencyGuard from_gate(halyn_verify::concurrency::ConcurrencyReport report,
                                    halyn_verify::concurrency::ConcurrencyGate gate);

  const halyn_verify::concurrency::ConcurrencyReport& report() const { return report_; }
  const halyn_verify::concurrency::ConcurrencyGate& gate() const { return gate_; }
  // Ids of the operations whose commit is refused, in byte order.
  const std::set<std::string, std::less<>>& rejected() const { return rejected_; }
  bool batch_aborted() const { return batch_aborted_; }

  // The explanations of the report's anomalies in report order, joined with
  // "; ", or kNoAnomalies.
  std::string anomaly_summary() const;
  // Why `agent` may not commit: every agent when the batch is aborted, else
  // a rejected one (exact match); none when it may.
  std::optional<std::string> rejection_reason(std::string_view agent) const;

  // Appends one admission_gate_decision event with the decision ("reject",
  // "needs_approval" or "allow"), the level, the abort flag and, when there
  // are any, the summary, the anomalies, the blocked ids and the
  // remediations.
  boost::asio::awaitable<void> audit(halyn_engine::executor::SharedEventLog& log) const;

 private:
  halyn_verify::concurrency::ConcurrencyReport report_;
  halyn_verify::concurrency::ConcurrencyGate gate_;
  std::set<std::string, std::less<>> rejected_;
  bool batch_aborted_ = false;
};

}  // namespace halyn_multi
