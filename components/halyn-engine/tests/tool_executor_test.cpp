#include "halyn/engine/tool_executor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "halyn/core/runtime.hpp"

using halyn_core::block_on;
using halyn_engine::ToolAnswer;
using halyn_engine::ToolInvocation;
using halyn_engine::ToolExecution;
using halyn_engine::ToolExecutor;
using halyn_engine::ToolFailure;
using halyn_engine::ToolFailureKind;
using json = halyn_core::json::Json;

namespace {

// Supplies only `execute`: echoes the call, or fails for the tool "broken".
class EchoExecutor final : public ToolExecutor {
 public:
  ToolAnswer<json> execute(ToolInvocation call) override {
    if (call.tool == "broken") co_return std::unexpected(ToolFailure("broken tool failed"));
    co_return json{{"tool", call.tool}, {"parameters", call.parameters}};
  }
};

ToolInvocation full_call(std::string tool) {
  return ToolInvocation{.action_id = "a1",
                  .tool = std::move(tool),
                  .parameters = json{{"x", 1}},
                  .timeout_ms = 500,
                  .session_id = "s1",
                  .attempt = 2,
                  .expected_effects = {{"k", json(1)}},
                  .returns_schema = json::object()};
}

halyn_core::Result<ToolExecution, ToolFailure> classified(ToolExecutor& executor, std::string tool) {
  return block_on(executor.execute_classified(full_call(std::move(tool))));
}

// The slots of the chain, simplest first.
enum class Slot { execute, with_action, in_session, with_state, classified };
constexpr std::array kSlots = {Slot::execute, Slot::with_action, Slot::in_session, Slot::with_state,
                               Slot::classified};

const char* slot_name(Slot slot) {
  switch (slot) {
    case Slot::execute: return "execute";
    case Slot::with_action: return "execute_with_action";
    case Slot::in_session: return "execute_with_action_in_session";
    case Slot::with_state: return "execute_with_action_state_in_session";
    case Slot::classified: return "execute_classified";
  }
  return "";
}

bool answers_state(Slot slot) { return slot >= Slot::with_state; }

// Overrides `execute` and the one slot `own`; every other slot runs the
// default of the interface. The answering slot names itself in the output
// (and, where it can, in the state changes), fails with `failure` when one is
// given, and records the calls it received.
class OneSlotExecutor final : public ToolExecutor {
 public:
  OneSlotExecutor(Slot own, std::optional<ToolFailure> failure) : own_(own), failure_(std::move(failure)) {}

  std::vector<ToolInvocation> received;

  ToolAnswer<json> execute(ToolInvocation call) override { co_return answer(Slot::execute, std::move(call)); }
  ToolAnswer<json> execute_with_action(ToolInvocation call) override {
    if (own_ != Slot::with_action) co_return co_await ToolExecutor::execute_with_action(std::move(call));
    co_return answer(Slot::with_action, std::move(call));
  }
  ToolAnswer<json> execute_with_action_in_session(ToolInvocation call) override {
    if (own_ != Slot::in_session) co_return co_await ToolExecutor::execute_with_action_in_session(std::move(call));
    co_return answer(Slot::in_session, std::move(call));
  }
  ToolAnswer<ToolExecution> execute_with_action_state_in_session(ToolInvocation call) override {
    if (own_ != Slot::with_state) {
      co_return co_await ToolExecutor::execute_with_action_state_in_session(std::move(call));
    }
    co_return with_state(answer(Slot::with_state, std::move(call)));
  }
  ToolAnswer<ToolExecution> execute_classified(ToolInvocation call) override {
    if (own_ != Slot::classified) co_return co_await ToolExecutor::execute_classified(std::move(call));
    co_return with_state(answer(Slot::classified, std::move(call)));
  }

 private:
  halyn_core::Result<json, ToolFailure> answer(Slot slot, ToolInvocation call) {
    received.push_back(std::move(call));
    if (failure_) return std::unexpected(*failure_);
    return json(slot_name(slot));
  }

  static halyn_core::Result<ToolExecution, ToolFailure> with_state(halyn_core::Result<json, ToolFailure> output) {
    HALYN_ASSIGN_OR_RETURN(json name, std::move(output));
    return ToolExecution{name, {{"changed_by", name}}};
  }

  Slot own_;
  std::optional<ToolFailure> failure_;
};

// What `slot` of `executor` answers for `call`, as the output's JSON; the
// state changes, when any, beside it.
halyn_core::Result<ToolExecution, ToolFailure> call_slot(ToolExecutor& executor, Slot slot, ToolInvocation call) {
  auto as_execution = [](halyn_core::Result<json, ToolFailure> output) -> halyn_core::Result<ToolExecution, ToolFailure> {
    HALYN_ASSIGN_OR_RETURN(json value, std::move(output));
    return ToolExecution::output_only(std::move(value));
  };
  switch (slot) {
    case Slot::execute: return as_execution(block_on(executor.execute(std::move(call))));
    case Slot::with_action: return as_execution(block_on(executor.execute_with_action(std::move(call))));
    case Slot::in_session: return as_execution(block_on(executor.execute_with_action_in_session(std::move(call))));
    case Slot::with_state: return block_on(executor.execute_with_action_state_in_session(std::move(call)));
    case Slot::classified: return block_on(executor.execute_classified(std::move(call)));
  }
  return std::unexpected(ToolFailure("no such slot"));
}

}  // namespace

TEST(ToolExecutorDefaults, ClassifiedCallsReachExecuteThroughTheChain) {
  EchoExecutor executor;
  auto done = classified(executor, "echo");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->output, (json{{"tool", "echo"}, {"parameters", {{"x", 1}}}}));
  EXPECT_TRUE(done->state_changes.empty());

  auto failed = classified(executor, "broken");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "broken tool failed");
  EXPECT_FALSE(failed.error().terminal);
  EXPECT_EQ(failed.error().kind, ToolFailureKind::tool_error);
}

TEST(ToolExecutorDefaults, StateOperationWrapsTheOutput) {
  EchoExecutor executor;
  auto done = block_on(executor.execute_with_action_state_in_session(ToolInvocation{.tool = "echo"}));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->output["tool"], "echo");
  EXPECT_TRUE(done->state_changes.empty());
}

TEST(ToolExecutorDefaults, StreamingIsRefusedWithTheToolName) {
  EchoExecutor executor;
  auto stream = block_on(executor.execute_stream(ToolInvocation{.action_id = "a1", .tool = "tail_log"}));
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().message,
            "tool 'tail_log': this executor does not support streaming/long-running invocation");
  EXPECT_EQ(stream.error().kind, ToolFailureKind::streaming_unsupported);
  EXPECT_FALSE(stream.error().terminal);
}

// For each slot an executor overrides, every richer slot answers through it
// with the whole call, and every simpler one is left to `execute`.
TEST(ToolExecutorDefaults, EachSlotAnswersThroughTheNearestOverriddenOne) {
  for (Slot own : kSlots) {
    OneSlotExecutor executor(own, std::nullopt);
    for (Slot asked : kSlots) {
      SCOPED_TRACE(std::string("overrides ") + slot_name(own) + ", asked " + slot_name(asked));
      const Slot answering = asked >= own ? own : Slot::execute;
      executor.received.clear();
      auto done = call_slot(executor, asked, full_call("t"));
      ASSERT_TRUE(done.has_value()) << done.error().message;
      EXPECT_EQ(done->output, slot_name(answering));
      const bool state_reported = answers_state(answering) && answers_state(asked);
      EXPECT_EQ(done->state_changes.size(), state_reported ? 1u : 0u);
      ASSERT_EQ(executor.received.size(), 1u);
      EXPECT_EQ(executor.received[0], full_call("t"));
    }
  }
}

// A failure reaches every richer slot with its kind, text and terminal flag.
TEST(ToolExecutorDefaults, FailuresPassUpTheChainUnchanged) {
  const std::vector<ToolFailure> failures = {
      ToolFailure("flaky backend"),
      ToolFailure("quota gone", true),
      ToolFailure(halyn_core::make_error(ToolFailureKind::unknown_tool, "unknown tool 'x'")),
  };
  for (const ToolFailure& failure : failures) {
    for (Slot own : kSlots) {
      OneSlotExecutor executor(own, failure);
      for (Slot asked : kSlots) {
        SCOPED_TRACE(failure.message + ": overrides " + slot_name(own) + ", asked " + slot_name(asked));
        auto failed = call_slot(executor, asked, full_call("t"));
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), failure);
      }
    }
  }
}

TEST(UnknownToolAnswer, OnlyTheHostsNonTerminalAnswerIsRecognised) {
  struct Case {
    ToolFailure failure;
    ToolFailureKind kind;
  };
  const std::vector<Case> cases = {
      {ToolFailure("unknown tool 'lookup'"), ToolFailureKind::unknown_tool},
      {ToolFailure("unknown tool"), ToolFailureKind::unknown_tool},
      {ToolFailure("unknown tool: lookup"), ToolFailureKind::unknown_tool},
      {ToolFailure("unknown tool 'lookup'", true), ToolFailureKind::tool_error},
      {ToolFailure("unknown too"), ToolFailureKind::tool_error},
      {ToolFailure("Unknown tool 'lookup'"), ToolFailureKind::tool_error},
      {ToolFailure(" unknown tool 'lookup'"), ToolFailureKind::tool_error},
      {ToolFailure("Python tool error: unknown tool"), ToolFailureKind::tool_error},
      {ToolFailure(""), ToolFailureKind::tool_error},
      {ToolFailure(halyn_core::make_error(ToolFailureKind::streaming_unsupported, "unknown tool")),
       ToolFailureKind::streaming_unsupported},
  };
  for (const Case& c : cases) {
    ToolFailure recognised = halyn_engine::recognise_unknown_tool(c.failure);
    EXPECT_EQ(recognised.kind, c.kind) << c.failure.message;
    EXPECT_EQ(recognised.message, c.failure.message);
    EXPECT_EQ(recognised.terminal, c.failure.terminal) << c.failure.message;
  }
}

TEST(UnknownToolAnswer, DispatchTurnsTheHostsAnswerIntoItsKind) {
  OneSlotExecutor unknown(Slot::execute, ToolFailure("unknown tool 'lookup'"));
  auto failed = block_on(halyn_engine::dispatch_tool_call(unknown, full_call("lookup")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ToolFailureKind::unknown_tool);
  EXPECT_EQ(failed.error().message, "unknown tool 'lookup'");

  OneSlotExecutor known(Slot::classified, std::nullopt);
  auto done = block_on(halyn_engine::dispatch_tool_call(known, full_call("lookup")));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->output, "execute_classified");
  ASSERT_EQ(known.received.size(), 1u);
  EXPECT_EQ(known.received[0], full_call("lookup"));
}
