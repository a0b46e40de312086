// An AgentRunner for tests that answers as scripted per agent name.
//
// Each name gets a `ScriptedAgent`: actions to run through the runtime it is
// handed (one proposal; state writes, a tool call such as "spawn_subtask"),
// a hook to wait in (a gate the test opens, so orders are made by
// construction, never by time), a delay on the steady clock that ends when
// the task is cancelled, and then an answer with token accounting, an
// output whose `error` is set, a MultiError, or a thrown exception. A name
// without a script answers "<name> done". The runner records every call (the
// spec, the task text and the results of the actions it ran) and the peak
// number of calls under way at once.
//
// Thread-safety: calls may run at once on any threads; `script` before the
// calls start.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/multi/agent_runner.hpp"

namespace halyn_testing {

struct ScriptedAgent {
  // Action objects, run as one proposal through the call's runtime first.
  halyn_core::json::Json actions = halyn_core::json::Json::array();
  // Awaited after the actions.
  std::function<boost::asio::awaitable<void>()> wait;
  // Slept on steady_clock_source() after `wait`; cancelling the task ends it.
  std::chrono::nanoseconds delay{0};
  std::string answer;
  std::optional<std::string> error;
  std::optional<halyn_multi::TokenAccounting> tokens;
  // The run fails with it instead of answering.
  std::optional<halyn_multi::MultiError> failure;
  // The run throws std::runtime_error with this text instead of answering.
  std::optional<std::string> throws;
};

// One call as the runner saw it; calls are kept in the order they started.
struct ScriptedCall {
  halyn_multi::AgentSpec spec;
  std::string task;
  // Of the scripted actions, in action order; empty without actions.
  std::vector<halyn_ir::ActionResult> results;
};

class ScriptedAgentRunner final : public halyn_multi::AgentRunner {
 public:
  void script(std::string name, ScriptedAgent agent) {
    std::lock_guard lock(mutex_);
    agents_.insert_or_assign(std::move(name), std::move(agent));
  }

  std::vector<ScriptedCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> tasks() const {
    std::vector<std::string> texts;
    for (const ScriptedCall& call : calls()) texts.push_back(call.task);
    return texts;
  }
  int peak_concurrency() const { return peak_.load(); }

  boost::asio::awaitable<std::expected<halyn_multi::AgentOutput, halyn_multi::MultiError>> run(
      halyn_multi::AgentSpec spec, std::string task, halyn_engine::executor::Runtime& runtime,
      std::shared_ptr<halyn_multi::Mailbox>) override {
    InFlight counted(*this);
    ScriptedAgent agent = script_of(spec.name);
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      index = calls_.size();
      calls_.push_back(ScriptedCall{.spec = spec, .task = task});
    }
    if (!agent.actions.empty()) {
      halyn_core::json::Json proposal = {
          {"id", spec.name + "-proposal"}, {"source", "scripted"}, {"actions", agent.actions}};
      auto read = halyn_core::json::read_value<halyn_ir::ActionProposal>(proposal);
      if (!read) throw std::logic_error("scripted actions of '" + spec.name + "': " + read.error().message);
      auto results = (co_await runtime.execute(std::move(*read))).results;
      std::lock_guard lock(mutex_);
      calls_[index].results = std::move(results);
    }
    if (agent.wait) co_await agent.wait();
    if (agent.delay > std::chrono::nanoseconds(0)) co_await halyn_core::steady_clock_source().sleep_for(agent.delay);
    if (agent.throws) throw std::runtime_error(*agent.throws);
    if (agent.failure) co_return std::unexpected(*agent.failure);
    co_return halyn_multi::AgentOutput{.name = spec.name,
                                       .answer = agent.answer,
                                       .turns = 1,
                                       .error = agent.error,
                                       .tokens = agent.tokens};
  }

 private:
  // Counts one call under way and keeps the peak.
  struct InFlight {
    explicit InFlight(ScriptedAgentRunner& runner) : runner(runner) {
      int now = ++runner.in_flight_;
      int peak = runner.peak_.load();
      while (now > peak && !runner.peak_.compare_exchange_weak(peak, now)) {
      }
    }
    ~InFlight() { --runner.in_flight_; }
    ScriptedAgentRunner& runner;
  };

  ScriptedAgent script_of(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = agents_.find(name);
    if (found != agents_.end()) return found->second;
    return ScriptedAgent{.answer = name + " done"};
  }

  mutable std::mutex mutex_;
  std::map<std::string, ScriptedAgent> agents_;
  std::vector<ScriptedCall> calls_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
};

}  // namespace halyn_testing
