// The pipeline: one task handed through a fixed chain of agents. It runs the
// agents as a sequential swarm (swarm.hpp: each stage sees the findings of
// the stages before it) and keeps their outputs; the last stage's answer is
// the pipeline's, and only when that stage is usable: an earlier stage's
// answer never stands in for it.
//
// Every run is inside an INFO span "multi.pipeline" (target
// halyn_multi::patterns::pipeline), around the swarm's own.
//
// Thread-safety: read-only while it runs; the pipeline and `infra` are
// borrowed until the operation ends.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/record.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/error.hpp"
#include "halyn/multi/patterns/pattern_outputs.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_multi::patterns {

// Written only, every key always.
struct PipelineResult {
  std::string task;
  // One per stage, in stage order, failed and skipped ones included.
  std::vector<AgentOutput> stages;
  // The last stage's answer when it is usable, else "".
  std::string final_answer;
};

inline const auto& json_record(std::type_identity<PipelineResult>) {
  using namespace halyn_core::json;
  static const Record<PipelineResult> record("PipelineResult", {
      field("task", &PipelineResult::task),
      field("stages", &PipelineResult::stages),
      field("final_answer", &PipelineResult::final_answer),
  });
  return record;
}

struct Pipeline {
  // The stages in execution order; may be empty.
  std::vector<AgentSpec> agents;

  // Fails only with the swarm's error.
  boost::asio::awaitable<std::expected<PipelineResult, MultiError>> run(std::string task,
                                                                         std::shared_ptr<AgentRunner> runner,
                                                                         const SharedInfra& infra,
                                                                         PatternCancel cancel = std::nullopt) const;
  // The run of a pipeline of borrowed stages, which must outlive the
  // operation: a caller holding its agents elsewhere does not copy them.
  static boost::asio::awaitable<std::expected<PipelineResult, MultiError>> run_over(
      std::span<const AgentSpec> agents, std::string task, std::shared_ptr<AgentRunner> runner,
      const SharedInfra& infra, PatternCancel cancel = std::nullopt);
};

}  // namespace halyn_multi::patterns
