#include "machinery/py_tool_executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "machinery/entry.hpp"
#include "python_fixture.hpp"

namespace py = pybind11;
using halyn_engine::ToolInvocation;
using halyn_engine::ToolExecution;
using halyn_engine::ToolFailure;
using halyn_ffi_python::PyToolExecutor;
using halyn_ffi_python::run_async;
using halyn_core::json::Json;

namespace {

// Tool functions, each named after what it does.
constexpr const char* kTools = R"(
import json

calls = []

def record(name, params):
    calls.append((type(name).__name__, name, type(params).__name__, params))
    return json.dumps({"tool": name, "params": json.loads(params)})

def answer_null(name, params): return "null"
def answer_array(name, params): return '[1, 2.5, "x"]'
def answer_empty(name, params): return ""
def answer_bad_json(name, params): return '{"a": 1} trailing'
def answer_bytes(name, params): return b"{}"
def answer_dict(name, params): return {}
def answer_none(name, params): return None

class Stop(halyn_runtime.TerminalToolError):
    pass

class Unprintable(Exception):
    def __str__(self):
        raise ValueError("no text")

def raise_terminal(name, params): raise halyn_runtime.TerminalToolError("quota gone")
def raise_terminal_subclass(name, params): raise Stop("halt")
def raise_runtime(name, params): raise RuntimeError("flaky backend")
def raise_unprintable(name, params): raise Unprintable()
def raise_empty(name, params): raise KeyError()
def block_on_runtime(name, params):
    entry_probe.wait_ms(1)
    return "null"

not_callable = 5
)";

class PyToolExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override { tools_ = run_python(kTools); }

  PyToolExecutor executor(const char* tool_fn) { return PyToolExecutor(tools_[tool_fn]); }

  halyn_core::Result<ToolExecution, ToolFailure> classified(const char* tool_fn, Json parameters = Json::object()) {
    PyToolExecutor runner = executor(tool_fn);
    return run_async(runner.execute_classified(ToolInvocation{.action_id = "a1",
                                                        .tool = "lookup",
                                                        .parameters = std::move(parameters),
                                                        .timeout_ms = 1000,
                                                        .session_id = "s1",
                                                        .attempt = 1,
                                                        .expected_effects = {{"k", Json(1)}},
                                                        .returns_schema = Json::object()}));
  }

  py::dict tools_;
};

boost::asio::awaitable<void> call_into(PyToolExecutor& runner, int i, Json& slot) {
  // Built before the co_await: g++ 12 cannot keep an initializer list or a
  // braced temporary alive across a suspension.
  Json parameters = Json::object();
  parameters["i"] = i;
  ToolInvocation call{.tool = "t", .parameters = std::move(parameters)};
  auto answer = co_await runner.execute(std::move(call));
  slot = answer ? *answer : Json(answer.error().message);
}

// Starts every call before awaiting any, as the executor does for the
// actions of one dependency level.
boost::asio::awaitable<std::vector<Json>> call_concurrently(PyToolExecutor& runner, int calls) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<Json> outputs(calls);
  std::atomic<int> remaining{calls};
  halyn_core::detail::Completion all_done;
  for (int i = 0; i < calls; ++i) {
    boost::asio::co_spawn(executor, call_into(runner, i, outputs[i]), [&](std::exception_ptr) {
      if (--remaining == 0) all_done.signal();
    });
  }
  co_await halyn_core::run_blocking([&] { all_done.wait(); });
  co_return outputs;
}

}  // namespace

TEST_F(PyToolExecutorTest, CallsToolFnWithTheNameAndCompactParameters) {
  auto done = classified("record", Json{{"b", Json::array({true, nullptr})}, {"a", 1.5}});
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(done->output, (Json{{"tool", "lookup"}, {"params", {{"a", 1.5}, {"b", {true, nullptr}}}}}));
  EXPECT_TRUE(done->state_changes.empty());
  auto calls = tools_["calls"].cast<py::list>();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cast<py::tuple>()[0].cast<std::string>(), "str");
  EXPECT_EQ(calls[0].cast<py::tuple>()[2].cast<std::string>(), "str");
  EXPECT_EQ(calls[0].cast<py::tuple>()[3].cast<std::string>(), R"({"a":1.5,"b":[true,null]})");
}

TEST_F(PyToolExecutorTest, AnyJsonValueIsAnOutput) {
  struct Case {
    const char* tool_fn;
    Json output;
  };
  for (const Case& c : {Case{"answer_null", nullptr}, Case{"answer_array", Json::array({1, 2.5, "x"})}}) {
    auto done = classified(c.tool_fn);
    ASSERT_TRUE(done.has_value()) << c.tool_fn << ": " << done.error().message;
    EXPECT_EQ(done->output, c.output) << c.tool_fn;
  }
}

TEST_F(PyToolExecutorTest, FailuresCarryTheirTextAndTerminalFlag) {
  struct Case {
    const char* tool_fn;
    std::string message;
    bool terminal;
  };
  const std::vector<Case> cases = {
      {"answer_bytes", "Python tool error: TypeError: 'bytes' object cannot be converted to 'str'", false},
      {"answer_dict", "Python tool error: TypeError: 'dict' object cannot be converted to 'str'", false},
      {"answer_none", "Python tool error: TypeError: 'NoneType' object cannot be converted to 'str'", false},
      {"raise_terminal", "Python tool error: TerminalToolError: quota gone", true},
      {"raise_terminal_subclass", "Python tool error: Stop: halt", true},
      {"raise_runtime", "Python tool error: RuntimeError: flaky backend", false},
      {"raise_unprintable", "Python tool error: Unprintable: <exception str() failed>", false},
      {"raise_empty", "Python tool error: KeyError: ", false},
      {"not_callable", "Python tool error: TypeError: 'int' object is not callable", false},
      {"answer_empty", "invalid tool result JSON: EOF while parsing a value at line 1 column 0", false},
      {"answer_bad_json", "invalid tool result JSON: trailing characters at line 1 column 10", false},
  };
  for (const Case& c : cases) {
    auto done = classified(c.tool_fn);
    ASSERT_FALSE(done.has_value()) << c.tool_fn;
    EXPECT_EQ(done.error().message, c.message) << c.tool_fn;
    EXPECT_EQ(done.error().terminal, c.terminal) << c.tool_fn;
  }
}

TEST_F(PyToolExecutorTest, AToolCannotBlockOnTheRuntimeItRunsOn) {
  auto done = classified("block_on_runtime");
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().message.starts_with("Python tool error: InternalPanic: ")) << done.error().message;
  EXPECT_FALSE(done.error().terminal);
}

TEST_F(PyToolExecutorTest, SimplerOperationsAnswerTheSameFailure) {
  PyToolExecutor terminal = executor("raise_terminal");
  const ToolInvocation lookup{.action_id = "a1", .tool = "lookup", .parameters = Json::object()};
  auto failed = run_async(terminal.execute(lookup));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Python tool error: TerminalToolError: quota gone");
  EXPECT_TRUE(failed.error().terminal);

  auto with_state = run_async(terminal.execute_with_action_state_in_session(lookup));
  ASSERT_FALSE(with_state.has_value());
  EXPECT_EQ(with_state.error().message, "Python tool error: TerminalToolError: quota gone");
  EXPECT_TRUE(with_state.error().terminal);

  PyToolExecutor ok = executor("answer_array");
  ToolInvocation declared = lookup;
  declared.expected_effects = {{"declared", Json(true)}};
  auto value = run_async(ok.execute_with_action_state_in_session(declared));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->output, Json::array({1, 2.5, "x"}));
  EXPECT_TRUE(value->state_changes.empty());
}

TEST_F(PyToolExecutorTest, TheClassifiedCallAnswersAsTheChainOfDefaultsDoes) {
  // The executor's call is answered directly; the default chain still serves
  // the operation below it, and both must give the same answer.
  const ToolInvocation call{.action_id = "a1",
                      .tool = "lookup",
                      .parameters = Json{{"q", "x"}},
                      .expected_effects = {{"declared", Json(true)}}};
  for (const char* tool_fn : {"record", "answer_null", "answer_array", "answer_bytes", "answer_none", "raise_terminal",
                              "raise_terminal_subclass", "raise_runtime", "raise_unprintable", "not_callable",
                              "answer_empty", "answer_bad_json"}) {
    PyToolExecutor runner = executor(tool_fn);
    auto direct = run_async(runner.execute_classified(call));
    auto chained = run_async(runner.execute_with_action_state_in_session(call));
    ASSERT_EQ(direct.has_value(), chained.has_value()) << tool_fn;
    if (direct) {
      EXPECT_EQ(direct->output, chained->output) << tool_fn;
      EXPECT_EQ(direct->state_changes, chained->state_changes) << tool_fn;
    } else {
      EXPECT_EQ(direct.error().message, chained.error().message) << tool_fn;
      EXPECT_EQ(direct.error().terminal, chained.error().terminal) << tool_fn;
      EXPECT_EQ(direct.error().kind, chained.error().kind) << tool_fn;
    }
  }
}

TEST_F(PyToolExecutorTest, StreamingIsRefused) {
  PyToolExecutor runner = executor("record");
  auto stream = run_async(runner.execute_stream(ToolInvocation{.action_id = "a1", .tool = "tail_logs"}));
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().message, "tool 'tail_logs': this executor does not support streaming/long-running invocation");
  EXPECT_EQ(tools_["calls"].cast<py::list>().size(), 0u);
}

TEST_F(PyToolExecutorTest, ConcurrentCallsAllComplete) {
  PyToolExecutor runner = executor("record");
  auto outputs = run_async(call_concurrently(runner, 16));
  ASSERT_EQ(outputs.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(outputs[i]["params"]["i"], i) << outputs[i].dump();
}

// The executor's own call: tool_fn is handed the text of the action's
// parameters, written from them, and its answer comes back as text, which
// reads to what the value operations answer, failures included.
TEST_F(PyToolExecutorTest, TheTextCallHandsOnTheParameterTextAndAnswersTheTextUnread) {
  const std::string parameters = R"({"q":"\u00e9","n":[1,-0.0,1e300,18446744073709551615],"a":{"z":null,"b":true}})";
  const Json value = halyn_core::json::parse(parameters).value();
  const auto text_call = [&] {
    auto map = halyn_core::json::read<halyn_core::json::JsonMap>(parameters).value();
    return halyn_engine::ToolTextCall{ToolInvocation{.action_id = "a1", .tool = "lookup"},
                                      std::make_shared<const halyn_core::json::JsonMap>(std::move(map))};
  };
  for (const char* tool_fn : {"record", "answer_null", "answer_array", "answer_none", "raise_terminal",
                              "raise_runtime", "not_callable", "answer_empty", "answer_bad_json"}) {
    SCOPED_TRACE(tool_fn);
    auto direct = classified(tool_fn, value);
    PyToolExecutor runner = executor(tool_fn);
    auto as_text = run_async(runner.execute_as_text(text_call()));
    auto output = as_text ? std::move(as_text->output).read() : std::unexpected(as_text.error());
    ASSERT_EQ(output.has_value(), direct.has_value());
    if (direct) {
      EXPECT_EQ(*output, direct->output);
      EXPECT_TRUE(as_text->state_changes.empty());
    } else {
      EXPECT_EQ(output.error(), direct.error());
    }
  }
  auto calls = tools_["calls"].cast<py::list>();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].cast<py::tuple>()[3].cast<std::string>(), calls[0].cast<py::tuple>()[3].cast<std::string>());
  EXPECT_EQ(calls[1].cast<py::tuple>()[3].cast<std::string>(),
            R"({"a":{"b":true,"z":null},"n":[1,-0.0,1e300,18446744073709551615],"q":"é"})");
}
