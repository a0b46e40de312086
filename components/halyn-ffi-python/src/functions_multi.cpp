// The multi-agent pattern functions: each picks the agent callable with the
// interpreter lock held, before any JSON is looked at, then runs its
// pattern runner with the lock released. A runner's failure text is raised
// as RuntimeError unchanged; an agent function's KeyboardInterrupt or
// SystemExit as itself (run_agents).
#include <cstdint>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/multi.hpp"
#include "machinery/docs.hpp"
#include "machinery/py_agent_runner.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace runners = halyn_ffi_common::multi;

const auto kRunSwarm = function(lock_released_by_body, "run_swarm", arg<std::string>("mode"),
                                arg<std::string>("agents_json"), arg<std::string>("task"), opt<py::object>("agent_fn"),
                                opt<std::string>("synthesizer_json"), opt<std::string>("budget_json"));
const auto kRunPipeline =
    function(lock_released_by_body, "run_pipeline", arg<std::string>("stages_json"),
             arg<std::string>("task"), opt<py::object>("agent_fn"), opt<std::string>("budget_json"));
const auto kRunSupervisor =
    function(lock_released_by_body, "run_supervisor", arg<std::string>("workers_json"),
             arg<std::string>("supervisor_json"), arg<std::string>("task"), arg<std::uint32_t>("max_rounds"),
             opt<py::object>("agent_fn"), opt<std::string>("budget_json"));
const auto kRunMapReduce =
    function(lock_released_by_body, "run_map_reduce", arg<std::string>("mapper_json"), arg<std::string>("reducer_json"),
             arg<std::string>("task"), arg<std::string>("items_json"), opt<py::object>("agent_fn"),
             opt<std::string>("budget_json"));
const auto kRunVote = function(lock_released_by_body, "run_vote", arg<std::string>("agents_json"),
                               arg<std::string>("task"), opt<py::object>("agent_fn"),
                               opt<std::string>("synthesizer_json"), opt<std::string>("budget_json"));
const auto kRunSubtask =
    function(lock_released_by_body, "run_subtask", arg<std::string>("main_json"),
             arg<std::string>("task"), opt<py::object>("agent_fn"), opt<std::string>("budget_json"));
const auto kRunTournament = function(lock_released_by_body, "run_tournament", arg<std::string>("competitors_json"),
                                     arg<std::string>("judge_json"), arg<std::string>("task"),
                                     opt<py::object>("agent_fn"), opt<std::string>("budget_json"));

// The runner of the call's agent_fn, else of the registered one.
std::shared_ptr<PyAgentRunner> runner_of(const std::optional<py::object>& agent_fn) {
  return resolve_agent_runner(agent_fn ? std::optional<py::handle>(*agent_fn) : std::nullopt);
}

}  // namespace

void bind_pattern_functions(py::module_& m) {
  def_function(m, kRunSwarm, kNoDescription,
               [](std::string mode, std::string agents_json, std::string task, std::optional<py::object> agent_fn,
                  std::optional<std::string> synthesizer_json, std::optional<std::string> budget_json) {
                 auto runner = runner_of(agent_fn);
                 auto body = runners::run_swarm(std::move(mode), std::move(agents_json), std::move(task), runner,
                                                std::move(synthesizer_json), std::move(budget_json));
                 return run_agents(*runner, std::move(body));
               });
  def_function(m, kRunPipeline, kNoDescription,
               [](std::string stages_json, std::string task, std::optional<py::object> agent_fn,
                  std::optional<std::string> budget_json) {
                 auto runner = runner_of(agent_fn);
                 auto body = runners::run_pipeline(std::move(stages_json), std::move(task), runner,
                                                   std::move(budget_json));
                 return run_agents(*runner, std::move(body));
               });
  def_function(m, kRunSupervisor, kNoDescription,
               [](std::string workers_json, std::string supervisor_json, std::string task, std::uint32_t max_rounds,
                  std::optional<py::object> agent_fn, std::optional<std::string> budget_json) {
                 auto runner = runner_of(agent_fn);
                 auto body = runners::run_supervisor(std::move(workers_json), std::move(supervisor_json),
                                                     std::move(task), max_rounds, runner, std::move(budget_json));
                 return run_agents(*runner, std::move(body));
               });
  def_function(m, kRunMapReduce, kNoDescription,
               [](std::string mapper_json, std::string reducer_json, std::string task, std::string items_json,
                  std::optional<py::object> agent_fn, std::optional<std::string> budget_json) {
                 auto runner = runner_of(agent_fn);
                 auto body = runners::run_map_reduce(std::move(mapper_json), std::move(reducer_json), std::move(task),
                                                     std::move(items_json), runner, std::move(budget_json));
                 return run_agents(*runner, std::move(body));
               });
  def_function(m, kRunVote, kNoDescription,
               [](std::string agents_json, std::string task, std::optional<py::object> agent_fn,
                  std::optional<std::string> synthesizer_json, std::optional<std::string> budget_json) {
                 auto runner = runner_of(agent_fn);
                 auto body = runners::run_vote(std::move(agents_json), std::move(task), runner,
                                               std::move(synthesizer_json), std::move(budget_json));
                 return run_agents(*runner, std::move(body));
               });
  def_function(m, kRunTournament,
               "Rank the competitors' answers to the task by single elimination: a judge agent compares two "
               "answers per match and the winner goes on. Returns the TournamentResult JSON: the candidates, "
               "every match with its rationale, the winner and the ranking.",
               [](std::string competitors_json, std::string judge_json, std::string task,
                  std::optional<py::object> agent_fn, std::optional<std::string> budget_json) {
                 auto runner = runner_of(agent_fn);
                 auto body = runners::run_tournament(std::move(competitors_json), std::move(judge_json),
                                                     std::move(task), runner, std::move(budget_json));
                 return run_agents(*runner, std::move(body));
               });
  def_function(m, kRunSubtask,
               "Run the main agent on the task with the spawn_subtask tool, through which it hands focused "
               "pieces of work to sub-agents limited to a subset of its own tools. Returns the "
               "SpawnSubtaskResult JSON: the final answer and one record per sub-agent.",
               [](std::string main_json, std::string task, std::optional<py::object> agent_fn,
                  std::optional<std::string> budget_json) {
                 auto runner = runner_of(agent_fn);
                 auto body = runners::run_subtask(std::move(main_json), std::move(task), runner,
                                                  std::move(budget_json));
                 return run_agents(*runner, std::move(body));
               });
}

}  // namespace halyn_ffi_python
