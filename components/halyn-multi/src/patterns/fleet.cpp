#include "halyn/multi/patterns/fleet.hpp"

#include <chrono>
#include <limits>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/log.hpp"
#include "halyn/multi/mailbox.hpp"
#include "joined_tasks.hpp"

namespace halyn_multi::patterns {

namespace fleet_impl {

using Run = std::expected<AgentOutput, MultiError>;
using Runtime = halyn_engine::executor::Runtime;
using Clock = std::chrono::steady_clock;

std::string task_of(const AgentSpec& spec) {
  auto found = spec.metadata.find("task");
  if (found == spec.metadata.end() || !found->second.is_string()) return "";
  return found->second.get<std::string>();
}

// The deadline `seconds` after `start`, none when the clock cannot hold it.
std::optional<Clock::time_point> deadline_after(Clock::time_point start, std::uint64_t seconds) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start).count();
  if (room < 0 || seconds > static_cast<std::uint64_t>(room)) return std::nullopt;
  return start + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

AgentOutput timed_out(std::string name, std::uint64_t seconds) {
  AgentOutput output = error_output(std::move(name), std::string(kTimeoutError),
                                    static_cast<double>(seconds) * 1000.0);
  output.answer = fmt::format(fmt::runtime(kTimedOut), seconds);
  return output;
}

// One agent: registered while it runs, raced against its limit when it has
// one. Everything it uses is its own. The task may first run after the token
// was raised (its run no longer waits for it): then the agent never starts.
boost::asio::awaitable<Run> agent_task(std::shared_ptr<AgentRunner> runner, AgentSpec spec,
                                       std::shared_ptr<Runtime> runtime, std::shared_ptr<Mailbox> mailbox,
                                       std::optional<std::uint64_t> timeout_secs, PatternCancel cancel) {
  const std::string name = spec.name;
  if (is_cancelled(cancel)) {
    co_await mailbox->unregister_agent(name);
    co_return cancelled_output(name);
  }
  std::string task = task_of(spec);
  const auto started = halyn_core::steady_clock_source().now();
  auto call = runner->run(std::move(spec), std::move(task), *runtime, mailbox);
  Run result;
  const auto deadline = timeout_secs ? deadline_after(started, *timeout_secs) : std::nullopt;
  if (!deadline) {
    result = co_await std::move(call);
  } else {
    auto& clock = halyn_core::steady_clock_source();
    auto limit = clock.sleep_for(*deadline - clock.now());
    auto first = co_await halyn_core::first_of(std::move(call), std::move(limit));
    if (first.index() == 0) {
      result = std::move(std::get<0>(first));
    } else {
      result = timed_out(name, *timeout_secs);
    }
  }
  co_await mailbox->unregister_agent(name);
  co_return result;
}

}  // namespace fleet_impl

boost::asio::awaitable<FleetResult> Fleet::run(std::shared_ptr<AgentRunner> runner, const SharedInfra& infra,
                                               PatternCancel cancel) const {
  using namespace fleet_impl;
  namespace log = halyn_core::log;
  auto span = log::Span::open(log::Level::info, "halyn_multi::patterns::fleet", "multi.fleet", {});
  auto& clock = halyn_core::steady_clock_source();
  const auto start = clock.now();
  auto mailbox = std::make_shared<Mailbox>();
  auto executor = co_await boost::asio::this_coro::executor;
  detail::JoinedTasks<Run> tasks(agents.size());
  std::vector<std::size_t> started;
  FleetResult result;
  std::vector<AgentOutput> skipped;
  for (std::size_t slot = 0; slot < agents.size(); ++slot) {
    const AgentSpec& spec = agents[slot];
    if (is_cancelled(cancel)) {
      skipped.push_back(cancelled_output(spec.name));
      continue;
    }
    if (auto admitted = infra.begin_agent(); !admitted) {
      skipped.push_back(budget_skipped_output(spec.name, admitted.error()));
      continue;
    }
    auto runtime = std::make_shared<Runtime>(infra.make_runtime());
    // The receiving end is not kept: the fleet defines no messages.
    (void)co_await mailbox->register_agent(spec.name);
    tasks.spawn(executor, slot, agent_task(runner, spec, std::move(runtime), mailbox, timeout_secs, cancel));
    started.push_back(slot);
  }

  auto joined = co_await tasks.join(cancel);
  for (std::size_t slot : started) {
    AgentOutput output;
    if (!joined[slot]) {
      output = cancelled_output(agents[slot].name);
    } else if (!*joined[slot]) {
      output = error_output(std::string(kUnknownAgent),
                            fmt::format(fmt::runtime(kTaskJoinError), joined[slot]->error()));
    } else if (Run& ran = **joined[slot]; !ran) {
      output = error_output(std::string(kUnknownAgent), std::move(ran.error().message));
    } else {
      infra.record_output(*ran);
      output = std::move(*ran);
    }
    ++(is_usable(output) ? result.succeeded : result.failed);
    result.outputs.push_back(std::move(output));
  }
  result.failed += skipped.size();
  for (AgentOutput& output : skipped) result.outputs.push_back(std::move(output));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
  result.duration_ms = static_cast<double>(elapsed.count());
  co_return result;
}

}  // namespace halyn_multi::patterns
