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
using halyn_engine::ToolOutput;
using halyn_engine::ToolTextCall;
using halyn_engine::ToolTextExecution;
using json = halyn_core::json::Json;
using halyn_core::json::JsonMap;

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

// `call` as execute_as_text takes it: its parameters, an object, shared
// beside it.
ToolTextCall text_call(ToolInvocation call) {
  auto parameters = std::make_shared<const JsonMap>(halyn_core::json::read_value<JsonMap>(call.parameters).value());
  call.parameters = json();
  return ToolTextCall{std::move(call), std::move(parameters)};
}

// The slots of the chain, simplest first.
enum class Slot { execute, with_action, in_session, with_state, classified, as_text };
constexpr std::array kSlots = {Slot::execute, Slot::with_action, Slot::in_session, Slot::with_state,
                               Slot::classified, Slot::as_text};

const char* slot_name(Slot slot) {
  switch (slot) {
    case Slot::execute: return "execute";
    case Slot::with_action: return "execute_with_action";
    case Slot::in_session: return "execute_with_action_in_session";
    case Slot::with_state: return "execute_with_action_state_in_session";
    case Slot::classified: return "execute_classified";
    case Slot::as_text: return "execute_as_text";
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
  // Answers its output as text, as a runner whose tool gives text does.
  ToolAnswer<ToolTextExecution> execute_as_text(ToolTextCall call) override {
    if (own_ != Slot::as_text) co_return co_await ToolExecutor::execute_as_text(std::move(call));
    HALYN_CO_ASSIGN_OR_RETURN(auto execution, with_state(answer(Slot::as_text, std::move(call).invocation())));
    co_return ToolTextExecution{ToolOutput::text(halyn_core::json::write(execution.output)),
                                std::move(execution.state_changes)};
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
    case Slot::as_text: {
      HALYN_ASSIGN_OR_RETURN(auto execution, block_on(executor.execute_as_text(text_call(std::move(call)))));
      HALYN_ASSIGN_OR_RETURN(json output, std::move(execution.output).read());
      return ToolExecution{std::move(output), std::move(execution.state_changes)};
    }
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

TEST(ToolOutput, AValueIsAnsweredAsItIsAndATextReadOnce) {
  struct Case {
    std::string name;
    ToolOutput output;
    halyn_core::Result<json, ToolFailure> read;
  };
  const auto not_json = [](std::string fault) {
    return std::unexpected(ToolFailure("invalid tool result JSON: " + std::move(fault)));
  };
  const std::vector<Case> cases = {
      {"a value", ToolOutput(json::array({1, "x"})), json::array({1, "x"})},
      {"a text", ToolOutput::text(R"([1, 2.5, {"b": null, "a": "\u00e9"}])"),
       json::array({1, 2.5, {{"a", "\u00e9"}, {"b", nullptr}}})},
      {"a text with blanks around", ToolOutput::text(" null\n"), json()},
      {"a text beyond I-JSON, read as it is", ToolOutput::text("9007199254740993"), json(9007199254740993ull)},
      {"an empty text", ToolOutput::text(""), not_json("EOF while parsing a value at line 1 column 0")},
      {"a text with more after the value", ToolOutput::text(R"({"a": 1} trailing)"),
       not_json("trailing characters at line 1 column 10")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = ToolOutput(c.output).read();
    ASSERT_EQ(read.has_value(), c.read.has_value());
    if (read) {
      EXPECT_TRUE(halyn_core::json::exactly_equal(*read, *c.read)) << halyn_core::json::write(*read);
    } else {
      EXPECT_EQ(read.error(), c.read.error());
    }
  }
}

// The text a runner hands its tool is written straight from the action's
// parameters; it must be the text of the value every other runner is given.
TEST(ToolTextCall, TheParameterTextIsTheTextOfTheValueTheCallWouldHold) {
  struct Case {
    std::string name;
    std::string parameters;
    std::string text;  // empty: only compared with the value's text
  };
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(39 - i) + "\":" + std::to_string(i);
  many += "}";
  const std::vector<Case> cases = {
      {"none", "{}", "{}"},
      {"keys in byte order", R"({"b":1,"a":2,"B":3,"":0,"\u00e9":4,"z":5})",
       R"({"":0,"B":3,"a":2,"b":1,"z":5,"é":4})"},
      {"nested", R"({"o":{"z":[{"y":1,"x":2}],"a":null},"t":true,"f":false})",
       R"({"f":false,"o":{"a":null,"z":[{"x":2,"y":1}]},"t":true})"},
      {"text that needs escapes", R"({"q\"k":"a\"b\\c\n\u0001\u007f","u":"\u2028\ud83d\ude00 日本"})", ""},
      {"integers", R"({"u":18446744073709551615,"i":-9223372036854775808,"z":0,"nz":-0,"s":9007199254740993})", ""},
      {"floats", R"({"a":0.1,"b":1e300,"c":5e-324,"d":-0.0,"e":1e16,"f":2.0,"g":1e-7,"h":-1.5E+3})",
       R"({"a":0.1,"b":1e300,"c":5e-324,"d":-0.0,"e":1e16,"f":2.0,"g":1e-7,"h":-1500.0})"},
      {"more members than a small map", many, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = halyn_core::json::read<JsonMap>(c.parameters);
    ASSERT_TRUE(map) << map.error().message;
    ToolTextCall call{ToolInvocation{.tool = "t"}, std::make_shared<const JsonMap>(std::move(*map))};
    const std::string text = call.parameters_text();
    EXPECT_EQ(text, halyn_core::json::write(halyn_core::json::to_value(*call.parameters)));
    if (!c.text.empty()) EXPECT_EQ(text, c.text);
    EXPECT_EQ(halyn_core::json::write(std::move(call).invocation().parameters), text);
  }
}
