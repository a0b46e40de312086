// Map-reduce: one mapper agent per item, at most `max_concurrent` of them at
// work at once, then one reducer over their answers.
//
// Every item is admitted and its mapper task started before any result is
// collected: a copy of the mapper named "{mapper}_{i}", on a fresh runtime
// with its tools registered and a fresh mailbox, on the task
// "{task}\n\nProcess this item: {item}". A mapper holds one of the
// semaphore's permits exactly while it runs. Results are collected as they
// come and put back in item order; a refused item is its budget-skipped
// output, a runner error or a task that threw an error output of the
// mapper's name ("join error: {}" for the latter). The reducer (unchanged,
// no tools) gets "Original task: {}\n\nResults from {n} sub-agents:\n{lines}
// \n\nCombine these into a single coherent result.", the lines "- [{name}]
// {answer}" of the usable outputs (300 bytes each), n counting every item;
// refused, the lines themselves are the reduced answer; failed, "".
//
// `max_concurrent` 0 runs the mappers one at a time; a value above the
// semaphore's largest count is clamped to it.
//
// Cancellation: once the token is raised no mapper or reducer starts; while
// results are collected, every mapper still running or waiting for a
// permit is cancelled, and it is reported cancelled; the reduced answer is
// then the lines of what finished, as when the reducer is refused.
//
// Every run is inside an INFO span "multi.map_reduce" (target
// halyn_multi::patterns::map_reduce). Thread-safety: read-only while it
// runs; the record and `infra` are borrowed until the operation ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/record.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/patterns/pattern_outputs.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_multi::patterns {

// Written only, every key always.
struct MapReduceResult {
  std::string task;
  // One per item, in item order.
  std::vector<AgentOutput> map_outputs;
  std::string reduced_answer;
};

inline const auto& json_record(std::type_identity<MapReduceResult>) {
  using namespace halyn_core::json;
  static const Record<MapReduceResult> record("MapReduceResult", {
      field("task", &MapReduceResult::task),
      field("map_outputs", &MapReduceResult::map_outputs),
      field("reduced_answer", &MapReduceResult::reduced_answer),
  });
  return record;
}

inline constexpr std::size_t kResultLineBytes = 300;

struct MapReduce {
  AgentSpec mapper;
  AgentSpec reducer;
  std::uint64_t max_concurrent = 5;

  // Never fails: failures are in the outputs.
  boost::asio::awaitable<MapReduceResult> run(std::string task, std::vector<std::string> items,
                                              std::shared_ptr<AgentRunner> runner, const SharedInfra& infra,
                                              PatternCancel cancel = std::nullopt) const;
};

}  // namespace halyn_multi::patterns
