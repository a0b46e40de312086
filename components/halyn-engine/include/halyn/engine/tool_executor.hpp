// The interface through which the executor runs tools that the host provides.
//
// The executor runs one-shot host tools only through `execute_as_text`, its
// failure read by `recognise_unknown_tool` as `dispatch_tool_call` reads it,
// and streaming and long-running tools through `execute_stream`. The
// operations form a chain of defaults that differ in how much of the call
// they are meant to use and in what they answer: an implementation overrides
// the one that fits and lets every richer operation fall back to it. Only
// `execute` must be supplied. Every operation takes the whole call: a
// `ToolInvocation`, or for `execute_as_text` a `ToolTextCall`.
//
//   execute_as_text -> execute_classified -> execute_with_action_state_in_session
//     -> execute_with_action_in_session -> execute_with_action -> execute
//
// `execute_as_text` is for runners whose tool takes and gives JSON text: it
// takes the parameters as the action holds them, to be written once, and may
// answer the tool's text unread, which the executor reads where it needs the
// value. Its default makes the parameters a value and answers the value of
// `execute_classified`, so a runner that works on values never sees text.
//
// A failure passes up the chain unchanged, so a ToolFailure made from a
// tool's message alone stays non-terminal and a terminal one stays terminal.
//
// One executor object is shared by every action of a run, and the actions of
// one dependency level call it concurrently from runtime threads, so
// implementations must be safe to call from several threads at once.
// The call is taken by value: a coroutine must own what it uses across
// suspension points.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include "halyn/core/json.hpp"

#include "halyn/core/error.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/engine/tool_stream.hpp"
#include "halyn/ir/results.hpp"
#include "halyn/ir/tool_invocation.hpp"

namespace halyn_engine {

using halyn_ir::ToolInvocation;
using halyn_ir::ToolFailure;
using halyn_ir::ToolFailureKind;

// What one successful host tool run answers.
struct ToolExecution {
  halyn_core::json::Json output;
  // State the tool changed, with the new values; the executor applies them.
  halyn_core::json::JsonMap state_changes;

  static ToolExecution output_only(halyn_core::json::Json output) { return ToolExecution{std::move(output), {}}; }
};

// A host tool's output as its runner has it: a value, or the JSON text the
// tool answered, not read yet.
class ToolOutput {
 public:
  // Null.
  ToolOutput() = default;
  ToolOutput(halyn_core::json::Json value) : held_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // The text as the tool answered it.
  static ToolOutput text(std::string json) {
    ToolOutput output;
    output.held_.emplace<std::string>(std::move(json));
    return output;
  }

  // The value; a text is read to one here, once. Text that is not one JSON
  // value fails, non-terminal, with "invalid tool result JSON: {fault}"
  // (ActionErrc::invalid_tool_result_json).
  halyn_core::Result<halyn_core::json::Json, ToolFailure> read() &&;

 private:
  std::variant<halyn_core::json::Json, std::string> held_;
};

// What `execute_as_text` answers: a ToolExecution whose output may be text.
struct ToolTextExecution {
  ToolOutput output;
  halyn_core::json::JsonMap state_changes;
};

// The call `execute_as_text` takes: the call but its parameters, and the
// parameters as the action holds them, shared with it rather than copied.
struct ToolTextCall {
  // Its `parameters` are null; `invocation` fills them.
  ToolInvocation call;
  std::shared_ptr<const halyn_core::json::JsonMap> parameters;

  // The parameters as compact JSON text, keys in byte order: byte for byte
  // the text of the value `invocation` gives the call.
  std::string parameters_text() const { return halyn_core::json::write(*parameters); }
  // The whole call, its parameters made a value, as the other operations
  // take it.
  ToolInvocation invocation() &&;
};

template <class T>
using ToolAnswer = boost::asio::awaitable<halyn_core::Result<T, ToolFailure>>;

class ToolExecutor {
 public:
  virtual ~ToolExecutor() = default;

  // Runs `call.tool` with `call.parameters`; its output or its failure.
  virtual ToolAnswer<halyn_core::json::Json> execute(ToolInvocation call) = 0;

  // For runners that use the action id and time-out. Defaults to `execute`.
  virtual ToolAnswer<halyn_core::json::Json> execute_with_action(ToolInvocation call);

  // For runners that also use the session and attempt. Defaults to
  // `execute_with_action`.
  virtual ToolAnswer<halyn_core::json::Json> execute_with_action_in_session(ToolInvocation call);

  // For runners that use the declared effects and report the state they
  // changed. Defaults to `execute_with_action_in_session`, its output wrapped
  // with ToolExecution::output_only.
  virtual ToolAnswer<ToolExecution> execute_with_action_state_in_session(ToolInvocation call);

  // For runners that also use the returns schema. Defaults to
  // `execute_with_action_state_in_session`.
  virtual ToolAnswer<ToolExecution> execute_classified(ToolInvocation call);

  // For runners that hand their tool the parameters as text and may answer
  // its text unread. Defaults to `execute_classified`, with the parameters
  // made a value and its output answered as it is.
  virtual ToolAnswer<ToolTextExecution> execute_as_text(ToolTextCall call);

  // Starts `call.tool` detached and answers the receiver of its chunks.
  // Defaults to failing with ToolFailureKind::streaming_unsupported.
  virtual ToolAnswer<ToolStreamReceiver> execute_stream(ToolInvocation call);
};

// The host answers a call of a tool it does not have with a non-terminal
// tool_error whose text begins "unknown tool". This is the one place that
// reads the text: such a failure comes back as ToolFailureKind::unknown_tool
// with its text kept; every other failure comes back as it was.
ToolFailure recognise_unknown_tool(ToolFailure failure);

// Runs `call` through `executor.execute_classified`, its failure passed
// through recognise_unknown_tool. `executor` must stay alive until the
// answer is in.
ToolAnswer<ToolExecution> dispatch_tool_call(ToolExecutor& executor, ToolInvocation call);

}  // namespace halyn_engine
