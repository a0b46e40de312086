// The fleet: every agent of a list started at once, each on a task of its
// own (its metadata "task" when that is a string, else ""), each run to its
// end or to an optional time limit.
//
// Every admitted agent gets a fresh runtime (no tools) and is registered
// under its name in one mailbox directory the fleet's agents share, from
// before its task starts until its run ends (a second agent of the same
// name replaces the first's entry, and the first to end removes it). With
// `timeout_secs`, an agent still running that many seconds after its call
// to the runner began is abandoned and reported as "Timed out after {}s"
// (error "timeout", `duration_ms` the limit in milliseconds); a limit too
// far away to be represented is no limit. Outputs come in start order, then
// the budget-skipped ones in list order; a runner error is an output named
// "unknown" with its text, a task that threw one with "Task join error: {}".
// The fleet defines no messages of its own.
//
// Cancellation: once the token is raised no further agent starts; agents
// already running run on to their own end, unwaited (their outputs are
// dropped and they are reported cancelled).
//
// Every run is inside an INFO span "multi.fleet" (target
// halyn_multi::patterns::fleet). Thread-safety: read-only while it runs; the
// record and `infra` are borrowed until the operation ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/multi/agent.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/patterns/pattern_outputs.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_multi::patterns {

inline constexpr std::string_view kTimedOut = "Timed out after {}s";
inline constexpr std::string_view kTimeoutError = "timeout";
inline constexpr std::string_view kUnknownAgent = "unknown";
inline constexpr std::string_view kTaskJoinError = "Task join error: {}";

// No JSON form; the workflow engine reads the fields.
struct FleetResult {
  std::vector<AgentOutput> outputs;
  // Of the whole run, in whole milliseconds.
  double duration_ms = 0.0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
};

struct Fleet {
  std::vector<AgentSpec> agents;
  std::optional<std::uint64_t> timeout_secs;

  // Never fails.
  boost::asio::awaitable<FleetResult> run(std::shared_ptr<AgentRunner> runner, const SharedInfra& infra,
                                          PatternCancel cancel = std::nullopt) const;
};

}  // namespace halyn_multi::patterns
