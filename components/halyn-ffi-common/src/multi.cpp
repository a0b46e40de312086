#include "halyn/ffi_common/multi.hpp"

#include <utility>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/ffi_common/json_io.hpp"
#include "halyn/multi/patterns/map_reduce.hpp"
#include "halyn/multi/patterns/pipeline.hpp"
#include "halyn/multi/patterns/spawn_subtask.hpp"
#include "halyn/multi/patterns/supervisor.hpp"
#include "halyn/multi/patterns/swarm.hpp"
#include "halyn/multi/patterns/tournament.hpp"
#include "halyn/multi/patterns/vote.hpp"

namespace halyn_ffi_common::multi {

namespace multi_impl {

using halyn_multi::AgentSpec;

// The mappers of one map-reduce run at work at once.
constexpr std::uint64_t kMapReduceConcurrency = 5;

// An argument read through from_json, its error kept as the runner's.
template <class T>
halyn_core::Result<T, MultiRunnerError> argument(std::string_view role, std::string_view text) {
  auto value = from_json<T>(role, text);
  if (!value) return halyn_core::fail(MultiRunnerErrc::invalid_json, value.error().message);
  return std::move(*value);
}

template <class T>
halyn_core::Result<std::optional<T>, MultiRunnerError> optional_argument(std::string_view role,
                                                                         const std::optional<std::string>& text) {
  if (!text) return std::optional<T>();
  HALYN_ASSIGN_OR_RETURN(T value, argument<T>(role, *text));
  return std::optional<T>(std::move(value));
}

halyn_core::Result<halyn_multi::patterns::SwarmMode, MultiRunnerError> read_mode(const std::string& mode) {
  // The mode is a bare word, quoted as it stands with nothing escaped: a
  // quote or a backslash in it makes malformed JSON, which is reported as
  // such before any variant is looked at.
  const std::string quoted = "\"" + mode + "\"";
  if (auto syntax = halyn_core::json::parse(quoted); !syntax) {
    return halyn_core::fail(MultiRunnerErrc::invalid_mode, mode, syntax.error().message);
  }
  auto read = halyn_core::json::read<halyn_multi::patterns::SwarmMode>(quoted);
  if (!read) return halyn_core::fail(MultiRunnerErrc::invalid_mode, mode, read.error().message);
  return *read;
}

template <class Record>
halyn_core::Result<std::string, MultiRunnerError> written(const Record& record) {
  auto text = to_json(record);
  if (!text) return halyn_core::fail(MultiRunnerErrc::unwritable, text.error().message);
  return std::move(*text);
}

}  // namespace multi_impl

BridgeError wrap_error(std::type_identity<BridgeErrc>, const MultiRunnerError& e) {
  BridgeError error(BridgeErrc::runtime_error, e.message);
  error.keep_cause(e);
  return error;
}

halyn_core::Result<halyn_multi::SharedInfra, MultiRunnerError> infra_with_budget(
    const std::optional<std::string>& budget_json) {
  auto infra = halyn_multi::SharedInfra::make().with_concurrency_gating();
  if (!budget_json) return infra;
  HALYN_ASSIGN_OR_RETURN(auto limits, multi_impl::argument<halyn_multi::BudgetLimits>(kBudgetRole, *budget_json));
  return std::move(infra).with_budget(std::move(limits));
}

BridgeOutcome<std::string> run_swarm(std::string mode, std::string agents_json, std::string task,
                                     std::shared_ptr<halyn_multi::AgentRunner> runner,
                                     std::optional<std::string> synthesizer_json,
                                     std::optional<std::string> budget_json) {
  using namespace multi_impl;
  namespace patterns = halyn_multi::patterns;
  HALYN_CO_ASSIGN_OR_RETURN(auto agents, argument<std::vector<AgentSpec>>(kAgentsRole, agents_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto swarm_mode, read_mode(mode));
  HALYN_CO_ASSIGN_OR_RETURN(auto synthesizer, optional_argument<AgentSpec>(kSynthesizerRole, synthesizer_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto infra, infra_with_budget(budget_json));

  auto swarm = patterns::Swarm::make(std::move(agents), swarm_mode);
  if (synthesizer) swarm = std::move(swarm).with_synthesizer(std::move(*synthesizer));
  auto result = co_await swarm.run(std::move(task), std::move(runner), infra);
  if (!result) co_return halyn_core::fail(MultiRunnerErrc::swarm_failed, result.error().message);
  co_return written(*result);
}

BridgeOutcome<std::string> run_pipeline(std::string stages_json, std::string task,
                                        std::shared_ptr<halyn_multi::AgentRunner> runner,
                                        std::optional<std::string> budget_json) {
  using namespace multi_impl;
  HALYN_CO_ASSIGN_OR_RETURN(auto stages, argument<std::vector<AgentSpec>>(kStagesRole, stages_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto infra, infra_with_budget(budget_json));

  const halyn_multi::patterns::Pipeline pipeline{std::move(stages)};
  auto result = co_await pipeline.run(std::move(task), std::move(runner), infra);
  if (!result) co_return halyn_core::fail(MultiRunnerErrc::pipeline_failed, result.error().message);
  co_return written(*result);
}

BridgeOutcome<std::string> run_vote(std::string agents_json, std::string task,
                                    std::shared_ptr<halyn_multi::AgentRunner> runner,
                                    std::optional<std::string> synthesizer_json,
                                    std::optional<std::string> budget_json) {
  using namespace multi_impl;
  HALYN_CO_ASSIGN_OR_RETURN(auto agents, argument<std::vector<AgentSpec>>(kAgentsRole, agents_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto synthesizer, optional_argument<AgentSpec>(kSynthesizerRole, synthesizer_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto infra, infra_with_budget(budget_json));

  halyn_multi::patterns::Vote vote{.agents = std::move(agents)};
  if (synthesizer) vote = std::move(vote).with_synthesizer(std::move(*synthesizer));
  auto result = co_await vote.run(std::move(task), std::move(runner), infra);
  if (!result) co_return halyn_core::fail(MultiRunnerErrc::vote_failed, result.error().message);
  co_return written(*result);
}

BridgeOutcome<std::string> run_supervisor(std::string workers_json, std::string supervisor_json, std::string task,
                                          std::uint32_t max_rounds, std::shared_ptr<halyn_multi::AgentRunner> runner,
                                          std::optional<std::string> budget_json) {
  using namespace multi_impl;
  HALYN_CO_ASSIGN_OR_RETURN(auto workers, argument<std::vector<AgentSpec>>(kWorkersRole, workers_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto supervisor, argument<AgentSpec>(kSupervisorRole, supervisor_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto infra, infra_with_budget(budget_json));

  const halyn_multi::patterns::Supervisor pattern{std::move(workers), std::move(supervisor), max_rounds};
  auto result = co_await pattern.run(std::move(task), std::move(runner), infra);
  if (!result) co_return halyn_core::fail(MultiRunnerErrc::supervisor_failed, result.error().message);
  co_return written(*result);
}

BridgeOutcome<std::string> run_tournament(std::string competitors_json, std::string judge_json, std::string task,
                                          std::shared_ptr<halyn_multi::AgentRunner> runner,
                                          std::optional<std::string> budget_json) {
  using namespace multi_impl;
  HALYN_CO_ASSIGN_OR_RETURN(auto competitors, argument<std::vector<AgentSpec>>(kCompetitorsRole, competitors_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto judge, argument<AgentSpec>(kJudgeRole, judge_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto infra, infra_with_budget(budget_json));

  const halyn_multi::patterns::Tournament tournament{std::move(competitors), std::move(judge)};
  auto result = co_await tournament.run(std::move(task), std::move(runner), infra);
  co_return written(result);
}

BridgeOutcome<std::string> run_map_reduce(std::string mapper_json, std::string reducer_json, std::string task,
                                          std::string items_json, std::shared_ptr<halyn_multi::AgentRunner> runner,
                                          std::optional<std::string> budget_json) {
  using namespace multi_impl;
  HALYN_CO_ASSIGN_OR_RETURN(auto mapper, argument<AgentSpec>(kMapperRole, mapper_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto reducer, argument<AgentSpec>(kReducerRole, reducer_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto items, argument<std::vector<std::string>>(kItemsRole, items_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto infra, infra_with_budget(budget_json));

  const halyn_multi::patterns::MapReduce pattern{std::move(mapper), std::move(reducer), kMapReduceConcurrency};
  auto result = co_await pattern.run(std::move(task), std::move(items), std::move(runner), infra);
  co_return written(result);
}

BridgeOutcome<std::string> run_subtask(std::string main_json, std::string task,
                                       std::shared_ptr<halyn_multi::AgentRunner> runner,
                                       std::optional<std::string> budget_json) {
  using namespace multi_impl;
  HALYN_CO_ASSIGN_OR_RETURN(auto main_agent, argument<AgentSpec>(kMainAgentRole, main_json));
  HALYN_CO_ASSIGN_OR_RETURN(auto infra, infra_with_budget(budget_json));

  const auto pattern = halyn_multi::patterns::SpawnSubtask::make(std::move(main_agent));
  auto result = co_await pattern.run(std::move(task), std::move(runner), infra);
  if (!result) co_return halyn_core::fail(MultiRunnerErrc::spawn_subtask_failed, result.error().message);
  co_return written(*result);
}

}  // namespace halyn_ffi_common::multi
