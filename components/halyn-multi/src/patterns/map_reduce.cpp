#include "halyn/multi/patterns/map_reduce.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "halyn/core/async_semaphore.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/multi/mailbox.hpp"
#include "agent_step.hpp"
#include "joined_tasks.hpp"
#include "swarm_steps.hpp"

namespace halyn_multi::patterns {

namespace map_reduce_impl {

using Run = std::expected<AgentOutput, MultiError>;
using Runtime = halyn_engine::executor::Runtime;

constexpr std::string_view kMapperName = "{}_{}";
constexpr std::string_view kMapperTask = "{}\n\nProcess this item: {}";
constexpr std::string_view kResultLine = "- [{}] {}";
constexpr std::string_view kReducerTask =
    "Original task: {}\n\nResults from {} sub-agents:\n{}\n\nCombine these into a single coherent result.";

// One mapper: a permit, held while the agent runs. Everything it uses is its
// own, so a cancelled collection may end before it does. The token is looked
// at once the permit is held: the permit a cancelled mapper frees may reach a
// waiting one before the abort does, and that one must not start.
boost::asio::awaitable<Run> mapper_task(std::shared_ptr<halyn_core::AsyncSemaphore> permits,
                                        std::shared_ptr<AgentRunner> runner, AgentSpec spec, std::string task,
                                        std::shared_ptr<Runtime> runtime, PatternCancel cancel) {
  auto permit = co_await permits->acquire();
  if (is_cancelled(cancel)) co_return cancelled_output(std::move(spec.name));
  co_return co_await runner->run(std::move(spec), std::move(task), *runtime, std::make_shared<Mailbox>());
}

}  // namespace map_reduce_impl

boost::asio::awaitable<MapReduceResult> MapReduce::run(std::string task, std::vector<std::string> items,
                                                       std::shared_ptr<AgentRunner> runner, const SharedInfra& infra,
                                                       PatternCancel cancel) const {
  using namespace map_reduce_impl;
  namespace log = halyn_core::log;
  auto span = log::Span::open(log::Level::info, "halyn_multi::patterns::map_reduce", "multi.map_reduce", {});
  // No permit at all would start no mapper: 0 runs them one at a time.
  auto permits = std::make_shared<halyn_core::AsyncSemaphore>(std::max<std::uint64_t>(max_concurrent, 1));
  auto executor = co_await boost::asio::this_coro::executor;
  detail::JoinedTasks<Run> tasks(items.size(), detail::OnCancel::abort);
  std::vector<std::optional<AgentOutput>> settled(items.size());
  std::vector<std::string> names(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    names[i] = fmt::format(fmt::runtime(kMapperName), mapper.name, i);
    if (is_cancelled(cancel)) {
      settled[i] = cancelled_output(names[i]);
      continue;
    }
    if (auto admitted = infra.begin_agent(); !admitted) {
      settled[i] = budget_skipped_output(names[i], admitted.error());
      continue;
    }
    AgentSpec copy = mapper;
    copy.name = names[i];
    auto runtime = std::make_shared<Runtime>(infra.make_runtime());
    co_await detail::register_tools(*runtime, copy);
    std::string mapper_task_text = fmt::format(fmt::runtime(kMapperTask), task, items[i]);
    tasks.spawn(executor, i, mapper_task(permits, runner, std::move(copy), std::move(mapper_task_text), runtime,
                                          cancel));
  }

  auto joined = co_await tasks.join(cancel);
  MapReduceResult result;
  result.map_outputs.reserve(items.size());
  std::string lines;
  for (std::size_t i = 0; i < items.size(); ++i) {
    AgentOutput output;
    if (settled[i]) {
      output = std::move(*settled[i]);
    } else if (!joined[i]) {
      output = cancelled_output(names[i]);
    } else if (!*joined[i]) {
      output = join_error_output(names[i], joined[i]->error());
    } else if (Run& ran = **joined[i]; !ran) {
      output = error_output(names[i], std::move(ran.error().message));
    } else {
      infra.record_output(*ran);
      output = std::move(*ran);
    }
    if (is_usable(output)) {
      if (!lines.empty()) lines += '\n';
      lines += fmt::format(fmt::runtime(kResultLine), output.name,
                           halyn_core::utf8_prefix(output.answer, kResultLineBytes));
    }
    result.map_outputs.push_back(std::move(output));
  }

  if (is_cancelled(cancel)) {
    result.reduced_answer = std::move(lines);
  } else {
    std::string reducer_task =
        fmt::format(fmt::runtime(kReducerTask), task, result.map_outputs.size(), lines);
    auto step = co_await detail::run_agent_step(infra, *runner, reducer, std::move(reducer_task));
    if (step.output) {
      result.reduced_answer = std::move(step.output->answer);
    } else if (step.refused) {
      result.reduced_answer = std::move(lines);
    }
  }
  result.task = std::move(task);
  co_return result;
}

}  // namespace halyn_multi::patterns
