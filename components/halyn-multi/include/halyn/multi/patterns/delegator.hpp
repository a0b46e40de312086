// The delegator pattern: one coordinator agent that hands pieces of its work
// to named specialists with the tool "delegate".
//
// `Delegator::run` gives the coordinator a runtime over the run's services
// holding "delegate" (by name only: the coordinator's own prompt tells it to
// pass "specialist" and "subtask" as strings) and its own tools, served by a
// `DelegatingExecutor`. Each call runs the named specialist as configured
// (its own tools, whatever the coordinator holds) on the subtask, admitted
// under the run's budget, and answers its answer as the tool's output; a
// specialist called twice is two agents. Every call that got past the
// parameter checks is recorded, in the order the calls finish.
//
// The coordinator itself is neither admitted nor charged; its specialists
// are.
//
// Thread-safety: the executor may serve concurrent calls of one coordinator;
// the records are behind an asynchronous mutex held for one append.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/engine/tool_executor.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/error.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_multi::patterns {

inline constexpr std::string_view kDelegateTool = "delegate";

// Specialists by exact name, iterated in ascending byte order.
using Specialists = std::map<std::string, AgentSpec, std::less<>>;

// One delegation that passed the parameter checks; no JSON form.
struct DelegationRecord {
  // As requested.
  std::string specialist;
  std::string subtask;
  // The specialist's answer, or why it did not run or failed.
  std::string result;
  // True only when the runner returned an output.
  bool success = false;
};

// No JSON form; callers read the fields.
struct DelegatorResult {
  std::string task;
  // The coordinator's answer.
  std::string final_answer;
  std::vector<DelegationRecord> delegations;
};

using DelegationRecords = halyn_core::AsyncLocked<std::vector<DelegationRecord>>;

class DelegatingExecutor final : public halyn_engine::ToolExecutor {
 public:
  DelegatingExecutor(Specialists specialists, std::shared_ptr<AgentRunner> runner, RunServices services,
                     std::shared_ptr<DelegationRecords> records);

  // {"specialist": name, "subtask": text}. Refuses another tool and a
  // missing or non-text parameter ("specialist" tested first), recording
  // nothing; otherwise answers, as a JSON string, "Unknown specialist '{}'.
  // Available: {}", the budget's refusal, "specialist '{}' failed: {}" or
  // the specialist's answer, and records it.
  halyn_engine::ToolAnswer<halyn_core::json::Json> execute(halyn_ir::ToolInvocation call) override;

 private:
  const Specialists specialists_;
  const std::shared_ptr<AgentRunner> runner_;
  const RunServices services_;
  const std::shared_ptr<DelegationRecords> records_;
};

struct Delegator {
  AgentSpec coordinator;
  Specialists specialists;

  // Runs the coordinator on `task` through `runner` with the tool
  // installed; fails with "agent '{}' failed: {}" for the coordinator when
  // its run fails. This object and `infra` are borrowed until the operation
  // ends.
  boost::asio::awaitable<std::expected<DelegatorResult, MultiError>> run(std::string task,
                                                                          std::shared_ptr<AgentRunner> runner,
                                                                          const SharedInfra& infra) const;
};

}  // namespace halyn_multi::patterns
