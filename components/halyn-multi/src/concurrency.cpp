#include "halyn/multi/concurrency.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "halyn/eventlog/event.hpp"

namespace halyn_multi {
namespace {

namespace concurrency = halyn_verify::concurrency;
namespace json = halyn_core::json;

// The operation a remediation that needs approval holds back, if any.
const std::string* held_back_op(const concurrency::Remediation& remediation) {
  struct Visit {
    const std::string* operator()(const concurrency::RereadAndRegenerate& r) const { return &r.op; }
    const std::string* operator()(const concurrency::PinToolRegistry& r) const { return &r.op; }
    const std::string* operator()(const concurrency::EnforceCausalOrder& r) const { return &r.dependent; }
    const std::string* operator()(const concurrency::SerializeWriters& r) const {
      return r.ops.empty() ? nullptr : &r.ops.front();
    }
  };
  return std::visit(Visit{}, static_cast<const concurrency::Remediation::variant&>(remediation));
}

std::string_view level_in_capitals(concurrency::ConsistencyLevel level) {
  switch (level) {
    case concurrency::ConsistencyLevel::l0: return "L0";
    case concurrency::ConsistencyLevel::l1: return "L1";
    case concurrency::ConsistencyLevel::l2: return "L2";
    case concurrency::ConsistencyLevel::l3: return "L3";
    case concurrency::ConsistencyLevel::l4: return "L4";
  }
  return "";
}

}  // namespace

ConcurrencyGuard ConcurrencyGuard::from_gate(concurrency::ConcurrencyReport report, concurrency::ConcurrencyGate gate) {
  ConcurrencyGuard guard;
  for (const auto& gated : gate.remediations) {
    switch (gated.disposition) {
      case concurrency::Disposition::auto_remediate: break;
      case concurrency::Disposition::require_approval:
        if (const std::string* op = held_back_op(gated.remediation)) guard.rejected_.insert(*op);
        break;
      case concurrency::Disposition::abort: guard.batch_aborted_ = true; break;
    }
  }
  guard.report_ = std::move(report);
  guard.gate_ = std::move(gate);
  return guard;
}

std::string ConcurrencyGuard::anomaly_summary() const {
  if (report_.anomalies.empty()) return std::string(kNoAnomalies);
  std::string summary;
  for (const auto& finding : report_.anomalies) {
    if (!summary.empty()) summary += "; ";
    summary += finding.explanation;
  }
  return summary;
}

std::optional<std::string> ConcurrencyGuard::rejection_reason(std::string_view agent) const {
  if (batch_aborted_) {
    return fmt::format(fmt::runtime(kBatchAborted), level_in_capitals(report_.level), anomaly_summary());
  }
  if (rejected_.contains(agent)) return fmt::format(fmt::runtime(kCommitRejected), anomaly_summary());
  return std::nullopt;
}

boost::asio::awaitable<void> ConcurrencyGuard::audit(halyn_engine::executor::SharedEventLog& log) const {
  halyn_eventlog::EventData data;
  data.insert_or_assign("gate", json::Json("concurrency"));
  data.insert_or_assign("phase", json::Json("commit_barrier"));
  const char* decision = batch_aborted_ ? "reject" : !rejected_.empty() ? "needs_approval" : "allow";
  data.insert_or_assign("decision", json::Json(decision));
  data.insert_or_assign("level", json::to_value(report_.level));
  data.insert_or_assign("abort", json::Json(batch_aborted_));
  if (!report_.anomalies.empty()) {
    data.insert_or_assign("reason", json::Json(anomaly_summary()));
    data.insert_or_assign("anomalies", json::to_value(report_.anomalies));
  }
  if (!rejected_.empty()) {
    json::Json blocked = json::Json::array();
    for (const std::string& id : rejected_) blocked.push_back(id);
    data.insert_or_assign("blocked", std::move(blocked));
  }
  if (!gate_.remediations.empty()) data.insert_or_assign("remediations", json::to_value(gate_.remediations));

  auto held = co_await log.lock();
  held->append(halyn_eventlog::EventKind::admission_gate_decision, {}, std::move(data));
}

}  // namespace halyn_multi
