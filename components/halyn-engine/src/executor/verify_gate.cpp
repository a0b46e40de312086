#include "halyn/engine/verify_gate.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "halyn/core/record.hpp"
#include "run_path.hpp"
#include "halyn/verify/transaction.hpp"

namespace halyn_engine::verify_gate {
namespace {

// Findings the run itself settles: the loop guard, preconditions checked as
// each action starts, and dependencies that earlier actions may yet produce.
// They are recognised by the verifier's fixed message texts.
constexpr std::array<std::string_view, 3> kSettledAtRunTime = {
    "repeated identical tool call",
    "precondition will fail",
    "not available at this point",
};

}  // namespace

bool is_blocking_issue(const halyn_verify::VerifyIssue& issue) {
  if (issue.severity != halyn_verify::Severity::error) return false;
  for (std::string_view settled : kSettledAtRunTime) {
    if (issue.message.find(settled) != std::string::npos) return false;
  }
  return true;
}

std::vector<halyn_verify::VerifyIssue> blocking_errors(const halyn_ir::ActionProposal& proposal,
                                                       const halyn_state::StateMap& snapshot,
                                                       const halyn_verify::ToolSchemas& tool_schemas,
                                                       std::size_t max_actions) {
  halyn_verify::VerifyResult result =
      tool_schemas.empty() ? halyn_verify::verify(proposal, &snapshot, nullptr, max_actions)
                           : halyn_verify::verify_with_schemas(proposal, &snapshot, &tool_schemas, max_actions);
  std::vector<halyn_verify::VerifyIssue> blocking;
  if (result.valid) return blocking;
  for (halyn_verify::VerifyIssue& issue : result.issues) {
    if (is_blocking_issue(issue)) blocking.push_back(std::move(issue));
  }
  return blocking;
}

}  // namespace halyn_engine::verify_gate

namespace halyn_engine::executor {

boost::asio::awaitable<std::set<std::string, std::less<>>> transaction_precheck(
    Runtime& runtime, const halyn_ir::ActionProposal& proposal) {
  const bool strict = *co_await runtime.services()->strict_transactions->read();
  co_return co_await transaction_precheck(runtime, proposal, strict);
}

boost::asio::awaitable<std::set<std::string, std::less<>>> transaction_precheck(
    Runtime& runtime, const halyn_ir::ActionProposal& proposal, bool strict) {
  std::set<std::string, std::less<>> involved;
  if (!strict) co_return involved;

  const auto [values, versions] = runtime.services()->state->versioned_snapshot();
  halyn_verify::transaction::TransactionReport report =
      halyn_verify::transaction::check_transaction(proposal, versions, &values);
  if (report.consistent) co_return involved;

  // One hold, so that a run's conflicts stand together in the log.
  auto log = co_await runtime.services()->event_log->lock();
  for (halyn_verify::transaction::TransactionConflict& conflict : report.conflicts) {
    involved.insert(conflict.actions.begin(), conflict.actions.end());
    std::optional<std::string> first_action;
    if (!conflict.actions.empty()) first_action = conflict.actions.front();
    halyn_core::json::Json actions = halyn_core::json::Json::array();
    for (std::string& id : conflict.actions) actions.push_back(std::move(id));
    log->append(halyn_eventlog::EventKind::transaction_conflict, {std::move(first_action), proposal.id},
                {{"kind", std::string(halyn_core::json::enum_text(conflict.kind))},
                 {"key", std::move(conflict.key)},
                 {"actions", std::move(actions)},
                 {"explanation", std::move(conflict.explanation)},
                 {"resolution", std::move(conflict.resolution)}});
  }
  co_return involved;
}

}  // namespace halyn_engine::executor
