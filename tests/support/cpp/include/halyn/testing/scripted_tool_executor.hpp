// A host ToolExecutor for tests that answers as scripted per tool name.
//
// Each tool gets a `ScriptedTool`: a gate to wait at (the test opens it, so
// orders are made by construction, never by time), a delay on the steady
// clock that ends early when the call's task is cancelled, and then an
// output with state changes (the values the executor writes) or a failure
// with a given text. A tool without a script answers "<tool> done". The
// executor records every call (tool, parameters, action id) in the order
// they started.
//
// Thread-safety: calls may run at once on any threads; `script` before the
// calls start; a gate's `open` from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/engine/tool_executor.hpp"
#include "halyn/testing/gate.hpp"

namespace halyn_testing {

struct ScriptedTool {
  std::shared_ptr<Gate> hold;
  std::chrono::nanoseconds delay{0};
  halyn_core::json::Json output;
  // Key -> the value the tool reports it wrote; the action must declare the
  // same keys in its expected effects.
  halyn_core::json::JsonMap state_changes;
  std::optional<std::string> failure;
};

struct ScriptedToolCall {
  std::string tool;
  halyn_core::json::Json parameters;
  std::string action_id;
};

class ScriptedToolExecutor final : public halyn_engine::ToolExecutor {
 public:
  void script(std::string tool, ScriptedTool answer) {
    std::lock_guard lock(mutex_);
    tools_.insert_or_assign(std::move(tool), std::move(answer));
  }

  std::vector<ScriptedToolCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  halyn_engine::ToolAnswer<halyn_core::json::Json> execute(halyn_engine::ToolInvocation call) override {
    auto answer = co_await execute_classified(std::move(call));
    if (!answer) co_return std::unexpected(answer.error());
    co_return answer->output;
  }

  halyn_engine::ToolAnswer<halyn_engine::ToolExecution> execute_classified(halyn_engine::ToolInvocation call) override {
    ScriptedTool tool;
    {
      std::lock_guard lock(mutex_);
      auto found = tools_.find(call.tool);
      tool = found != tools_.end() ? found->second : ScriptedTool{.output = halyn_core::json::Json(call.tool + " done")};
      calls_.push_back({call.tool, call.parameters, call.action_id});
    }
    if (tool.hold) co_await tool.hold->wait();
    if (tool.delay > std::chrono::nanoseconds(0)) co_await halyn_core::steady_clock_source().sleep_for(tool.delay);
    if (tool.failure) co_return std::unexpected(halyn_engine::ToolFailure(*tool.failure, false));
    co_return halyn_engine::ToolExecution{tool.output, tool.state_changes};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedTool> tools_;
  std::vector<ScriptedToolCall> calls_;
};

}  // namespace halyn_testing
