// What of the callback bridges Python cannot reach directly: the agent
// runner, the JSON argument readers, the chat handler's refusals and the
// drain threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/ffi_common/daemon_callbacks.hpp"
#include "halyn/ffi_common/json_argument.hpp"
#include "machinery/drain.hpp"
#include "machinery/entry.hpp"
#include "machinery/handler_slots.hpp"
#include "machinery/py_agent_runner.hpp"
#include "machinery/sinks.hpp"
#include "python_fixture.hpp"

namespace py = pybind11;
namespace json = halyn_core::json;
using namespace halyn_ffi_python;

namespace {

// The message of the Python exception `fn` raises; fails unless it is `type`.
template <class F>
std::string python_error(F fn, PyObject* type) {
  try {
    fn();
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(type)) << e.what();
    return py::str(e.value());
  }
  ADD_FAILURE() << "nothing raised";
  return "";
}

// One agent call with the executor and mailbox a run hands every agent.
std::expected<halyn_multi::AgentOutput, halyn_multi::MultiError> run_agent(
    const std::shared_ptr<halyn_multi::AgentRunner>& runner, const std::string& task = "do it") {
  halyn_engine::executor::Runtime runtime;
  return run_async(runner->run(halyn_multi::AgentSpec::make("a", "be brief"), task, runtime,
                               std::make_shared<halyn_multi::Mailbox>()));
}

py::object python_function(const std::string& source, const char* name = "agent") {
  return run_python(source)[name];
}

}  // namespace

TEST(AgentRunner, NoneWithoutAFunctionOrARegisteredOne) {
  EXPECT_EQ(python_error([] { resolve_agent_runner(std::nullopt); }, PyExc_RuntimeError),
            "no agent runner: pass agent_fn or call register_agent_runner() first");
  EXPECT_EQ(python_error([] { resolve_agent_runner(py::none()); }, PyExc_RuntimeError),
            "no agent runner: pass agent_fn or call register_agent_runner() first");
}

TEST(AgentRunner, PassesOnlyTheSpecAndTaskAndReadsTheOutput) {
  auto agent = python_function(R"(
seen = []
def agent(*args, **kwargs):
    seen.append((args, kwargs))
    return '{"name":"a","answer":"42","turns":1,"tool_calls":0,"duration_ms":3}'
)");
  auto output = run_agent(resolve_agent_runner(agent));
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->answer, "42");
  EXPECT_EQ(output->duration_ms, 3.0);
  auto seen = agent.attr("__globals__")["seen"].cast<py::list>();
  ASSERT_EQ(seen.size(), 1u);
  auto args = seen[0].cast<py::tuple>()[0].cast<py::tuple>();
  EXPECT_TRUE(seen[0].cast<py::tuple>()[1].cast<py::dict>().empty());
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].cast<std::string>(),
            R"({"name":"a","system_prompt":"be brief","tools":[],"max_turns":10,"metadata":{},"cache_control":false})");
  EXPECT_EQ(args[1].cast<std::string>(), "do it");
}

TEST(AgentRunner, FailuresOfTheCallFailTheAgent) {
  struct Case {
    const char* body;
    const char* error_prefix;
  };
  for (const Case& c : {
           Case{"return {'name': 'a'}",
                "agent 'a' failed: Python agent error: TypeError: 'dict' object cannot be converted to 'str'"},
           Case{"raise ValueError('no model')", "agent 'a' failed: Python agent error: ValueError: no model"},
           Case{"return 'not json'", "agent 'a' failed: invalid AgentOutput JSON: "},
           Case{"return '{\"name\":\"a\"}'", "agent 'a' failed: invalid AgentOutput JSON: missing field `answer`"},
       }) {
    auto agent = python_function(std::string("def agent(spec_json, task):\n    ") + c.body + "\n");
    auto output = run_agent(resolve_agent_runner(agent));
    ASSERT_FALSE(output.has_value()) << c.body;
    EXPECT_EQ(output.error().kind, halyn_multi::MultiErrc::agent_failed);
    EXPECT_TRUE(output.error().message.starts_with(c.error_prefix)) << output.error().message;
  }
}

TEST(AgentRunner, AGivenFunctionTakesPrecedenceOverTheRegisteredOne) {
  auto registered = python_function(
      "def agent(spec_json, task):\n    return '{\"name\":\"r\",\"answer\":\"\",\"turns\":0,\"tool_calls\":0,"
      "\"duration_ms\":0}'\n");
  auto given = python_function(
      "def agent(spec_json, task):\n    return '{\"name\":\"g\",\"answer\":\"\",\"turns\":0,\"tool_calls\":0,"
      "\"duration_ms\":0}'\n");
  py::module_::import("halyn_runtime").attr("register_agent_runner")(registered);
  EXPECT_EQ(run_agent(resolve_agent_runner(given))->name, "g");
  EXPECT_EQ(run_agent(resolve_agent_runner(std::nullopt))->name, "r");
  EXPECT_EQ(run_agent(resolve_agent_runner(py::none()))->name, "r");
}

TEST(AgentRunner, AnObjectThatCannotBeCalledFailsItsAgent) {
  auto output = run_agent(resolve_agent_runner(py::int_(5)));
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message, "agent 'a' failed: Python agent error: TypeError: 'int' object is not callable");
}

// The JSON arguments as the bindings read them, and the exception each
// reading error is raised as.
std::string raised_reading(const halyn_ffi_common::JsonArgument& argument, PyObject* type) {
  return python_error([&] { bridge_value(argument); }, type);
}

TEST(ArgumentParsers, IntentHint) {
  using halyn_ffi_common::read_intent_hint;
  EXPECT_FALSE(read_intent_hint(std::nullopt));
  EXPECT_FALSE(read_intent_hint(" \t\n"));
  EXPECT_FALSE(read_intent_hint(""));
  EXPECT_EQ(json::write(**read_intent_hint(R"( {"task":"code"} )")), R"({"task":"code"})");
  EXPECT_EQ(json::write(**read_intent_hint("[1]")), "[1]");
  EXPECT_TRUE(raised_reading(*read_intent_hint("{"), PyExc_ValueError).starts_with("invalid IntentHint JSON: "));
}

TEST(ArgumentParsers, InitialState) {
  using halyn_ffi_common::read_initial_state;
  EXPECT_FALSE(*read_initial_state(std::nullopt));
  auto state = read_initial_state(R"({"a":1,"b":[true]})");
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->size(), 2u);
  for (const char* text : {"[]", "", "  ", "5", "{"}) {
    auto refused = read_initial_state(std::string(text));
    EXPECT_TRUE(python_error([&] { bridge_value(refused); }, PyExc_ValueError)
                    .starts_with("invalid initial state JSON: "))
        << text;
  }
}

TEST(ArgumentParsers, MessagingChannel) {
  using halyn_ffi_common::read_messaging_channel;
  EXPECT_EQ(json::write(*read_messaging_channel(std::nullopt)), "{}");
  EXPECT_EQ(json::write(*read_messaging_channel("  ")), "{}");
  EXPECT_EQ(json::write(*read_messaging_channel(R"("imessage")")), R"("imessage")");
  EXPECT_TRUE(raised_reading(read_messaging_channel("{x"), PyExc_ValueError).starts_with("invalid messaging channel JSON: "));
}

// Every entry reads JSON text with the project's reader, so an empty text
// reads alike everywhere.
TEST(ArgumentParsers, EmptyTextReadsAlikeEverywhere) {
  EXPECT_EQ(raised_reading(halyn_ffi_common::read_json_argument("", halyn_ffi_common::CallErrc::invalid_params_json,
                                                                "daemon_call"),
                           PyExc_ValueError),
            "invalid params JSON for daemon_call: EOF while parsing a value at line 1 column 0");
}

TEST(ChatRequests, RefusedWithoutHandlerAndWhenTheDrainHasStopped) {
  auto [queue, receiver] = halyn_core::make_channel<halyn_ffi_common::Json>();
  auto handler = halyn_ffi_common::chat_request_handler(
      std::make_shared<SlotSink<halyn_ffi_common::Json>>(queue, chat_handler_slot()));
  chat_handler_slot().clear();
  auto refused = run_async(handler(halyn_daemon_client::Json::object()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), halyn_daemon_client::ServerRequestError(halyn_daemon_client::ServerRequestErrc::failed,
                                                                     "no agent.chat handler registered on this agent"));

  chat_handler_slot().store(py::none());
  auto accepted = run_async(handler(halyn_daemon_client::Json{{"session_id", "s"}}));
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(json::write(*accepted), R"({"accepted":true})");
  EXPECT_EQ(json::write(*receiver.receive_blocking()), R"({"session_id":"s"})");

  { auto gone = std::move(receiver); }
  auto stopped = run_async(handler(halyn_daemon_client::Json::object()));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), halyn_daemon_client::ServerRequestError(halyn_daemon_client::ServerRequestErrc::failed,
                                                                     "agent chat drain stopped"));
  chat_handler_slot().clear();
}

TEST(DrainThreads, HandleItemsOneAtATimeInArrivalOrderWithTheLockHeld) {
  auto [queue, receiver] = halyn_core::make_channel<int>();
  auto [seen, seen_receiver] = halyn_core::make_channel<int>();
  DrainThread drain("halyn-drain-test", std::move(receiver), [seen = seen](int item) {
    EXPECT_TRUE(PyGILState_Check());
    seen.send(item);
  });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.send(i));
  { auto gone = std::move(seen); }
  std::vector<int> handled;
  {
    py::gil_scoped_release released;
    { auto gone = std::move(queue); }
    // The drain ends once its last sender is gone, and with it the handler's
    // copy of `seen`.
    while (auto item = seen_receiver.receive_blocking()) handled.push_back(*item);
  }
  EXPECT_EQ(handled, (std::vector<int>{0, 1, 2}));
}

TEST(DrainThreads, SendsFailOnceTheDrainIsGone) {
  auto [queue, receiver] = halyn_core::make_channel<std::string>();
  { DrainThread gone("halyn-drain-test", std::move(receiver), [](const std::string&) {}); }
  EXPECT_FALSE(queue.send("late"));
}
