#include "halyn/multi/concurrency.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/runtime.hpp"

namespace concurrency_test {

namespace json = halyn_core::json;
namespace cc = halyn_verify::concurrency;
using halyn_multi::ConcurrencyGuard;

cc::AnomalyFinding finding(std::string explanation) {
  cc::AnomalyFinding found;
  found.key = "k";
  found.ops = {"w1", "w2"};
  found.explanation = std::move(explanation);
  return found;
}

cc::ConcurrencyReport report_of(cc::ConsistencyLevel level, std::vector<std::string> explanations) {
  cc::ConcurrencyReport report;
  report.level = level;
  for (auto& explanation : explanations) report.anomalies.push_back(finding(std::move(explanation)));
  return report;
}

cc::GatedRemediation gated(cc::Remediation remediation, cc::Disposition disposition) {
  cc::GatedRemediation entry;
  entry.remediation = std::move(remediation);
  entry.disposition = disposition;
  return entry;
}

cc::ConcurrencyGate gate_of(std::vector<cc::GatedRemediation> remediations) {
  cc::ConcurrencyGate gate;
  gate.remediations = std::move(remediations);
  return gate;
}

cc::Remediation reread(std::string op) { return cc::RereadAndRegenerate{std::move(op), "k"}; }

// The data of the one event the guard's audit appends.
std::string audited(const ConcurrencyGuard& guard) {
  halyn_engine::executor::SharedEventLog log;
  halyn_core::block_on(guard.audit(log));
  auto held = log.try_lock();
  const auto& events = (*held)->events();
  EXPECT_EQ(events.size(), 1u);
  if (events.size() != 1) return "";
  EXPECT_EQ(events.front().kind, halyn_eventlog::EventKind::admission_gate_decision);
  EXPECT_FALSE(events.front().action_id);
  EXPECT_FALSE(events.front().proposal_id);
  return json::write(events.front().data);
}

TEST(ConcurrencyGuard, ApprovalHoldsBackTheOperationItsRemediationNames) {
  struct Case {
    const char* name;
    cc::Remediation remediation;
    std::vector<std::string> rejected;
  };
  const Case cases[] = {
      {"reread", reread("w1"), {"w1"}},
      {"pinned registry entry", cc::PinToolRegistry{"w1", "search"}, {"w1"}},
      {"causal order", cc::EnforceCausalOrder{"w2", "w1"}, {"w2"}},
      {"serialised writers", cc::SerializeWriters{{"w3", "w1"}, "k"}, {"w3"}},
      {"serialised writers without ops", cc::SerializeWriters{{}, "k"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto guard = ConcurrencyGuard::from_gate(report_of(cc::ConsistencyLevel::l1, {"a"}),
                                             gate_of({gated(c.remediation, cc::Disposition::require_approval)}));
    EXPECT_EQ(std::vector<std::string>(guard.rejected().begin(), guard.rejected().end()), c.rejected);
    EXPECT_FALSE(guard.batch_aborted());
    for (const char* agent : {"w1", "w2", "w3"}) {
      const bool held_back = std::find(c.rejected.begin(), c.rejected.end(), agent) != c.rejected.end();
      EXPECT_EQ(guard.rejection_reason(agent).has_value(), held_back) << agent;
    }
  }
}

TEST(ConcurrencyGuard, OnlyDispositionsCount) {
  auto gate = gate_of({gated(reread("w1"), cc::Disposition::auto_remediate)});
  gate.safe = false;
  gate.abort = true;
  auto guard = ConcurrencyGuard::from_gate(report_of(cc::ConsistencyLevel::l0, {"a"}), gate);
  EXPECT_FALSE(guard.batch_aborted());
  EXPECT_TRUE(guard.rejected().empty());
  EXPECT_FALSE(guard.rejection_reason("w1"));
}

TEST(ConcurrencyGuard, AnAbortRefusesEveryAgent) {
  auto guard = ConcurrencyGuard::from_gate(
      report_of(cc::ConsistencyLevel::l0, {"a", "b"}),
      gate_of({gated(reread("w1"), cc::Disposition::require_approval), gated(reread("w2"), cc::Disposition::abort)}));
  EXPECT_TRUE(guard.batch_aborted());
  for (const char* agent : {"w1", "w2", "never seen"}) {
    EXPECT_EQ(guard.rejection_reason(agent), "concurrency gate aborted the batch at consistency level L0: a; b")
        << agent;
  }
}

TEST(ConcurrencyGuard, ARejectedAgentIsToldTheSummary) {
  auto guard = ConcurrencyGuard::from_gate(report_of(cc::ConsistencyLevel::l1, {"a", "b"}),
                                           gate_of({gated(reread("w1"), cc::Disposition::require_approval)}));
  EXPECT_EQ(guard.anomaly_summary(), "a; b");
  EXPECT_EQ(guard.rejection_reason("w1"),
            "concurrency gate rejected this commit (lost-update/stale generation) \xE2\x80\x94 a; b");
  EXPECT_FALSE(guard.rejection_reason("w2"));
  EXPECT_FALSE(guard.rejection_reason("w1 "));
}

TEST(ConcurrencyGuard, EmptyVerdictLetsEveryoneCommit) {
  auto guard = ConcurrencyGuard::from_gate(cc::ConcurrencyReport{}, cc::ConcurrencyGate{});
  EXPECT_EQ(guard.anomaly_summary(), "no anomalies");
  EXPECT_FALSE(guard.rejection_reason("w1"));
  EXPECT_EQ(audited(guard), R"({"abort":false,"decision":"allow","gate":"concurrency","level":"l4",)"
                            R"("phase":"commit_barrier"})");
}

TEST(ConcurrencyGuard, AuditRecordsTheDecisionAndWhatLedToIt) {
  auto rejected = ConcurrencyGuard::from_gate(
      report_of(cc::ConsistencyLevel::l1, {"a"}),
      gate_of({gated(reread("w2"), cc::Disposition::require_approval),
               gated(reread("w10"), cc::Disposition::require_approval)}));
  EXPECT_EQ(audited(rejected),
            R"({"abort":false,"anomalies":[{"anomaly":"stale_generation","explanation":"a","key":"k",)"
            R"("ops":["w1","w2"]}],"blocked":["w10","w2"],"decision":"needs_approval","gate":"concurrency",)"
            R"("level":"l1","phase":"commit_barrier","reason":"a","remediations":[)"
            R"({"anomaly":"stale_generation","disposition":"require_approval",)"
            R"("remediation":{"key":"k","kind":"reread_and_regenerate","op":"w2"}},)"
            R"({"anomaly":"stale_generation","disposition":"require_approval",)"
            R"("remediation":{"key":"k","kind":"reread_and_regenerate","op":"w10"}}]})");

  auto aborted = ConcurrencyGuard::from_gate(report_of(cc::ConsistencyLevel::l0, {}),
                                             gate_of({gated(reread("w1"), cc::Disposition::abort)}));
  const std::string data = audited(aborted);
  EXPECT_NE(data.find(R"("abort":true,)"), std::string::npos) << data;
  EXPECT_NE(data.find(R"("decision":"reject",)"), std::string::npos) << data;
  EXPECT_EQ(data.find("blocked"), std::string::npos) << data;
  EXPECT_EQ(data.find("reason"), std::string::npos) << data;
}

}  // namespace concurrency_test
