// A chain of workflows: the static check of every member, then one run
// after another over the carried state.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "halyn/workflow/engine.hpp"
#include "halyn/workflow/result.hpp"
#include "halyn/workflow/verify.hpp"

namespace halyn_workflow {

namespace {

// The messages of the issues whose severity is exactly "error", in order.
std::vector<std::string> chain_error_messages(const std::vector<WorkflowIssue>& issues) {
  std::vector<std::string> messages;
  for (const auto& issue : issues) {
    if (issue.severity == "error") messages.push_back(issue.message);
  }
  return messages;
}

}  // namespace

boost::asio::awaitable<halyn_core::Result<WorkflowChainResult, WorkflowError>> WorkflowEngine::run_chain(
    const std::vector<Workflow>& members, halyn_core::json::JsonMap initial) const {
  if (members.empty()) co_return halyn_core::fail(WorkflowErrc::empty_chain);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto checked = verify_workflow(members[i]);
    if (checked.valid) continue;
    co_return halyn_core::fail(WorkflowErrc::chain_unverified, i, members[i].id,
                               fmt::format("{}", fmt::join(chain_error_messages(checked.issues), "; ")));
  }
  WorkflowChainResult chain;
  halyn_core::json::JsonMap carried = initial;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Workflow& member = members[i];
    auto result = co_await run_with_state(member, carried);
    if (!result) {
      chain.status = WorkflowStatus::failed;
      chain.failed_at_index = i;
      chain.error = fmt::format(messages::kChainMemberFailed, member.id, result.error().message);
      break;
    }
    // A result its caller could not write out ends the chain here, so no
    // later member runs for a chain that can only fail.
    if (auto writable = check_writable(*result); !writable) {
      co_return halyn_core::fail(WorkflowErrc::chain_member_unwritable, writable.error().message);
    }
    const WorkflowStatus status = result->status;
    if (status == WorkflowStatus::completed) {
      carried = initial;
      for (const auto& [key, entry] : result->final_state) carried.insert_or_assign(key, entry);
      chain.results.push_back(std::move(*result));
      continue;
    }
    chain.results.push_back(std::move(*result));
    chain.status = status;
    if (status == WorkflowStatus::paused) chain.paused_at_index = i;
    break;
  }
  co_return chain;
}

}  // namespace halyn_workflow
