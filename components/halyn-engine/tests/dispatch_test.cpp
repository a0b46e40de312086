#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "halyn/core/runtime.hpp"
#include "memgine_fake.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_core::block_on;
using testing::action_of;
using testing::dispatch;
using testing::Json;
using testing::ScriptedExecutor;
using testing::Step;

Json stored(Runtime& runtime, std::string_view key) { return runtime.services()->state->get(key).value_or(Json("<absent>")); }

TEST(Dispatch, StateOperations) {
  struct Case {
    std::string action;
    std::optional<std::string> tenant;
    std::optional<Json> output;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {R"({"id":"w","type":"state_write","parameters":{"key":"k","value":3}})", {}, Json("written: k"), ""},
      {R"({"id":"w","type":"state_write","parameters":{"key":"k"}})", "t1", Json("written: k"), ""},
      {R"({"id":"r","type":"state_read","parameters":{"key":"absent"}})", {}, Json(), ""},
      {R"({"id":"a","type":"assertion","parameters":{"key":"absent"}})", {},
       Json::parse(R"({"asserted":"absent","value":null})"), ""},
      {R"({"id":"w","type":"state_write","parameters":{"key":5}})", {}, {}, "state_write requires 'key' parameter"},
      {R"({"id":"r","type":"state_read","parameters":{}})", {}, {}, "state_read requires 'key' parameter"},
      {R"({"id":"a","type":"assertion","parameters":{"key":[1]}})", {}, {}, "assertion requires 'key' parameter"},
      {R"({"id":"t","type":"tool_call"})", {}, {}, "tool_call has no tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Runtime runtime;
    std::optional<CallerContext> caller;
    if (c.tenant) caller = testing::tenant(*c.tenant);
    auto answer = dispatch(runtime, action_of(c.action), caller);
    if (c.output) {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_TRUE(halyn_core::json::exactly_equal(*answer, *c.output)) << answer->dump();
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, c.failure);
      EXPECT_FALSE(answer.error().terminal);
    }
  }
}

TEST(Dispatch, WritesThroughTheTenantScope) {
  Runtime runtime;
  ASSERT_TRUE(dispatch(runtime, action_of(R"({"id":"w","type":"state_write","parameters":{"key":"k"}})"),
                       testing::tenant("acme")));
  EXPECT_EQ(stored(runtime, "tenant:acme:k"), Json());
  EXPECT_EQ(stored(runtime, "k"), Json("<absent>"));
  auto read = dispatch(runtime, action_of(R"({"id":"r","type":"state_read","parameters":{"key":"k"}})"),
                       testing::tenant("acme"));
  EXPECT_EQ(read, Json());
}

TEST(Dispatch, AssertionTellsIntegerFromFloat) {
  Runtime runtime;
  ASSERT_TRUE(runtime.services()->state->set("n", Json(1.0), "seed"));
  auto equal = dispatch(runtime, action_of(R"({"id":"a","type":"assertion","parameters":{"key":"n","expected":1.0}})"));
  ASSERT_TRUE(equal);
  auto differ = dispatch(runtime, action_of(R"({"id":"a","type":"assertion","parameters":{"key":"n","expected":1}})"));
  ASSERT_FALSE(differ);
  EXPECT_EQ(differ.error().message, "assertion failed: state['n'] = Number(1.0), expected Number(1)");
}

class FakeInference final : public InferenceTools {
 public:
  boost::asio::awaitable<halyn_core::Result<Json, InferenceError>> execute_tool(std::string name,
                                                                                Json parameters) override {
    calls.push_back({name, parameters});
    if (name == "classify") co_return halyn_core::fail(InferenceErrc::bad_params, "missing field `texts`");
    co_return Json::object({{"text", "hi"}});
  }
  std::vector<std::pair<std::string, Json>> calls;
};

class FakeMemgine final : public testing::ScriptedMemgine {
 public:
  boost::asio::awaitable<std::string> build_context(std::string query) override { co_return "ctx:" + query; }
  boost::asio::awaitable<ConsolidationReport> consolidate() override {
    ConsolidationReport report;
    report.nodes_embedded = 4;
    report.domains_evolved = {"d"};
    report.candidates_promoted = {"p1", "p2"};
    report.candidates_rejected = {"r1"};
    co_return report;
  }
};

TEST(Dispatch, InferenceNamesGoToTheHostWithoutAnEngine) {
  for (std::string tool : {"infer", "infer.grounded", "embed", "classify", "transcribe", "synthesize", "search"}) {
    SCOPED_TRACE(tool);
    auto host = std::make_shared<ScriptedExecutor>();
    Runtime runtime = Runtime().with_executor(host);
    auto answer = dispatch(runtime, action_of(R"({"id":"i","tool":")" + tool + R"("})"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(host->calls().size(), 1u);
  }
}

TEST(Dispatch, InferenceToolsRoute) {
  auto host = std::make_shared<ScriptedExecutor>();
  auto engine = std::make_shared<FakeInference>();
  Runtime runtime = Runtime().with_executor(host).with_learning(std::make_shared<FakeMemgine>());
  runtime.set_inference(engine);
  block_on(runtime.services()->result_cache->enable_caching("infer.grounded", 60));

  auto grounded = dispatch(runtime, action_of(R"({"id":"g","tool":"infer.grounded","parameters":{"prompt":"q","context":"mine"}})"));
  ASSERT_TRUE(grounded);
  ASSERT_EQ(engine->calls.size(), 1u);
  EXPECT_EQ(engine->calls[0].first, "infer");
  EXPECT_EQ(engine->calls[0].second, Json::parse(R"({"context":"ctx:q","prompt":"q"})"));
  auto cached = block_on(runtime.services()->result_cache->get("infer.grounded", Json::parse(R"({"context":"ctx:q","prompt":"q"})")));
  EXPECT_EQ(cached, Json::object({{"text", "hi"}}));

  auto failed = dispatch(runtime, action_of(R"({"id":"c","tool":"classify"})"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "bad params: missing field `texts`");
  EXPECT_FALSE(failed.error().terminal);

  ASSERT_TRUE(dispatch(runtime, action_of(R"({"id":"s","tool":"search"})")));
  EXPECT_EQ(host->calls().size(), 1u);
  EXPECT_EQ(engine->calls.size(), 2u);
}

TEST(Dispatch, ConsolidationWithAndWithoutAMemoryEngine) {
  auto host = std::make_shared<ScriptedExecutor>();
  Runtime bare = Runtime().with_executor(host);
  auto refused = dispatch(bare, action_of(R"({"id":"m","tool":"memory.consolidate"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "memory.consolidate requires memgine (attach with with_learning)");
  EXPECT_TRUE(host->calls().empty());

  Runtime runtime = Runtime().with_learning(std::make_shared<FakeMemgine>());
  auto report = dispatch(runtime, action_of(R"({"id":"m","tool":"memory.consolidate"})"));
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["nodes_embedded"], Json(4));
  EXPECT_EQ(report->size(), 15u);
  auto events = testing::events_of(runtime);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, "consolidated");
  EXPECT_EQ(events[0].data.size(), 7u);
  EXPECT_EQ(events[0].data.at("domains_evolved"), Json::array({"d"}));
  EXPECT_EQ(events[1].kind, "candidate_promoted");
  EXPECT_EQ(events[1].data.at("candidate"), Json("p1"));
  EXPECT_EQ(events[2].data.at("candidate"), Json("p2"));
  EXPECT_EQ(events[3].kind, "candidate_rejected");
  EXPECT_FALSE(events[3].action_id);
}

TEST(Dispatch, MessagingWithoutASink) {
  Runtime runtime;
  auto answer = dispatch(runtime, action_of(R"({"id":"m","tool":"messaging.send"})"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            "messaging.send: messaging is not configured on this runtime \u2014 attach a message sink via "
            "Runtime::with_message_sink");
}

TEST(HostRoute, UnknownToolFallsBackToTheFileTools) {
  struct Case {
    ToolFailure failure;
    std::string expected;  // the answer's failure text; empty: the calculator ran
  };
  const std::vector<Case> cases = {
      {ToolFailure("unknown tool: calculate"), ""},
      {ToolFailure("unknown tool"), ""},
      {ToolFailure("unknown tool: calculate", true), "unknown tool: calculate"},
      {ToolFailure("unknown"), "unknown"},
      {ToolFailure("Unknown tool: calculate"), "Unknown tool: calculate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.message);
    Step step;
    step.failure = c.failure;
    Runtime runtime = Runtime().with_executor(std::make_shared<ScriptedExecutor>(std::vector{step}));
    auto answer = dispatch(runtime, action_of(R"({"id":"c","tool":"calculate","parameters":{"expression":"1+2"}})"));
    if (c.expected.empty()) {
      ASSERT_TRUE(answer) << answer.error().message;
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, c.expected);
      EXPECT_EQ(answer.error().terminal, c.failure.terminal);
    }
  }
}

TEST(HostRoute, NoHandlerAndNoExecutor) {
  Runtime runtime;
  auto answer = dispatch(runtime, action_of(R"({"id":"x","tool":"nowhere"})"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "no handler for tool 'nowhere'");
  EXPECT_TRUE(dispatch(runtime, action_of(R"({"id":"c","tool":"calculate","parameters":{"expression":"2*3"}})")));
}

TEST(HostRoute, PassesTheCallAndCachesTheOutput) {
  auto host = std::make_shared<ScriptedExecutor>();
  Runtime runtime = Runtime().with_executor(host);
  halyn_ir::ToolSchema schema;
  schema.name = "fetch";
  schema.parameters = Json::object();
  schema.returns = Json::object({{"type", "string"}});
  schema.cache_ttl_secs = 60;
  block_on(runtime.register_tool_schema(schema));
  auto action = action_of(
      R"({"id":"f","tool":"fetch","parameters":{"u":1},"timeout_ms":900,"expected_effects":{}})");
  ASSERT_TRUE(dispatch(runtime, action));
  ASSERT_TRUE(dispatch(runtime, action));
  auto calls = host->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action_id, "f");
  EXPECT_EQ(calls[0].parameters, Json::object({{"u", 1}}));
  EXPECT_EQ(calls[0].timeout_ms, 900u);
  EXPECT_EQ(calls[0].attempt, 1u);
  EXPECT_EQ(calls[0].returns_schema, Json::object({{"type", "string"}}));
}

// As many changes as declared effects is not enough: the keys themselves
// must be the declared ones.
TEST(HostRoute, StateChangesOfOtherKeysInTheSameNumberAreRefused) {
  struct Case {
    std::string effects;
    std::string changes;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {R"({"a":0})", R"({"b":1})",
       R"(tool 'host' callback state_changes keys do not match action 'h': expected {"a"}, got {"b"})"},
      {R"({"b":0,"a":0})", R"({"c":1,"a":1})",
       R"(tool 'host' callback state_changes keys do not match action 'h': expected {"a", "b"}, got {"a", "c"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes);
    Step step;
    step.output = Json("ok");
    step.state_changes = halyn_core::json::read<JsonMap>(c.changes).value();
    Runtime runtime = Runtime().with_executor(std::make_shared<ScriptedExecutor>(std::vector{step}));
    auto answer =
        dispatch(runtime, action_of(R"({"id":"h","tool":"host","expected_effects":)" + c.effects + "}"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.failure);
    EXPECT_TRUE(runtime.services()->state->transitions_since(0).empty());
  }
}

TEST(HostRoute, StateChangesAreCheckedThenWrittenInOneSortedBatch) {
  struct Case {
    std::string effects;
    std::string changes;
    Json output;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {R"({"a":0,"b":0})", R"({"b":2,"a":1})", Json("ok"), ""},
      {R"({"a":0,"b":0})", R"({"a":1})", Json("ok"),
       R"(tool 'host' callback state_changes keys do not match action 'h': expected {"a", "b"}, got {"a"})"},
      {R"({})", R"({"q\"x":1})", Json("ok"),
       R"(tool 'host' callback state_changes keys do not match action 'h': expected {}, got {"q\"x"})"},
      {R"({"a":0})", R"({"a":1})", Json(9007199254740993ull),
       "tool output failed JCS/I-JSON validation after dispatch; external effect may have occurred and was not "
       "undone: RFC 8785 canonicalization failed: integer outside the interoperable safe integer range "
       "-9007199254740991..=9007199254740991"},
      {R"({"a":0})", R"({"a":9007199254740993})", Json("ok"),
       "tool 'host' callback state_changes failed JCS/I-JSON validation: RFC 8785 canonicalization failed: integer "
       "outside the interoperable safe integer range -9007199254740991..=9007199254740991"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes);
    Step step;
    step.output = c.output;
    step.state_changes = halyn_core::json::read<JsonMap>(c.changes).value();
    Runtime runtime = Runtime().with_executor(std::make_shared<ScriptedExecutor>(std::vector{step}));
    auto answer =
        dispatch(runtime, action_of(R"({"id":"h","tool":"host","expected_effects":)" + c.effects + "}"));
    auto transitions = runtime.services()->state->transitions_since(0);
    if (c.failure.empty()) {
      ASSERT_TRUE(answer) << answer.error().message;
      ASSERT_EQ(transitions.size(), 2u);
      EXPECT_EQ(transitions[0].key, "a");
      EXPECT_EQ(transitions[1].key, "b");
      EXPECT_EQ(transitions[0].action_id, "h");
      EXPECT_EQ(transitions[0].timestamp, transitions[1].timestamp);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, c.failure);
      EXPECT_FALSE(answer.error().terminal);
      EXPECT_TRUE(transitions.empty());
    }
  }
}

class RecordingSink final : public messaging::MessageSink {
 public:
  boost::asio::awaitable<halyn_core::Result<messaging::MessageReceipt, messaging::MessagingError>> send(
      messaging::OutboundMessage message) override {
    sent.push_back(message.to);
    co_return messaging::MessageReceipt{"chat", std::nullopt, false};
  }
  std::vector<std::string> sent;
};

TEST(Dispatch, MessagingThroughAnAttachedSink) {
  auto sink = std::make_shared<RecordingSink>();
  Runtime runtime = Runtime().with_message_sink(sink);
  auto receipt = dispatch(runtime, action_of(R"({"id":"m","tool":"messaging.send","parameters":{"channel":"chat","to":"ann","body":"hi"}})"));
  ASSERT_TRUE(receipt) << receipt.error().message;
  EXPECT_EQ((*receipt)["channel"], Json("chat"));
  EXPECT_FALSE(receipt->contains("message_id"));
  EXPECT_EQ(sink->sent, std::vector<std::string>{"ann"});
  auto refused = dispatch(runtime, action_of(R"({"id":"m","tool":"messaging.send","parameters":{"channel":"chat","body":"hi"}})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "messaging.send: missing required parameter 'to' \u2014 pass 'to' naming the handle or channel id");
  EXPECT_EQ(sink->sent.size(), 1u);
}

// Hands over a stream at once and keeps its sender for the test.
class StreamingExecutor final : public ToolExecutor {
 public:
  ToolAnswer<Json> execute(ToolInvocation) override { co_return Json(); }
  ToolAnswer<ToolStreamReceiver> execute_stream(ToolInvocation) override {
    auto [sender, receiver] = make_tool_stream();
    senders.push_back(std::move(sender));
    co_return std::move(receiver);
  }
  std::vector<ToolStreamSender> senders;
};

TEST(HostRoute, DetachedStartAnswersAHandleAtOnce) {
  auto host = std::make_shared<StreamingExecutor>();
  Runtime runtime = Runtime().with_executor(host);
  auto answer = dispatch(runtime, action_of(R"({"id":"s","tool":"infer","invocation_mode":"streaming"})"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["status"], Json("running"));
  auto id = (*answer)["tool_handle"].get<std::string>();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto entry = block_on(runtime.services()->tool_handles->entry(id));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->action_id, "s");
}

TEST(HostRoute, DetachedStartNeedsAnExecutor) {
  Runtime runtime;
  auto answer = dispatch(runtime, action_of(R"({"id":"s","tool":"read_file","invocation_mode":"streaming"})"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "tool 'read_file': detached invocation requires a tool executor");

  Runtime hosted = Runtime().with_executor(std::make_shared<ScriptedExecutor>());
  auto refused = dispatch(hosted, action_of(R"({"id":"s","tool":"infer","invocation_mode":"long_running"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "tool 'infer': this executor does not support streaming/long-running invocation");
}


// A runner whose tool takes and gives text is handed the parameters' text
// and answers the tool's text, which the executor reads once.
TEST(HostRoute, ARunnerAnsweringTextGetsTheParameterTextAndItsAnswerIsRead) {
  Step step;
  step.text = R"({"z": [1, "x"], "a": 2.5})";
  auto host = std::make_shared<ScriptedExecutor>(std::vector{step}, ScriptedExecutor::Answers::text);
  Runtime runtime = Runtime().with_executor(host);
  auto answer =
      dispatch(runtime, action_of(R"({"id":"f","tool":"fetch","parameters":{"b":[1,2.5,-0.0],"a":"\u00e9"}})"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(halyn_core::json::exactly_equal(*answer, Json::parse(R"({"a":2.5,"z":[1,"x"]})")));
  EXPECT_EQ(host->parameter_texts(), std::vector<std::string>{R"({"a":"é","b":[1,2.5,-0.0]})"});
  ASSERT_EQ(host->calls().size(), 1u);
  EXPECT_EQ(halyn_core::json::write(host->calls()[0].parameters), host->parameter_texts()[0]);
}

// A host that does not have the tool leaves it to the file tools, which are
// given the action's parameters as a runner of values would leave them.
TEST(HostRoute, UnknownToolOfARunnerAnsweringTextFallsBackWithTheParameters) {
  const auto action = action_of(R"({"id":"c","tool":"calculate","parameters":{"expression":"6*7"}})");
  Runtime bare;
  auto computed = dispatch(bare, action);
  ASSERT_TRUE(computed) << computed.error().message;
  for (auto answers : {ScriptedExecutor::Answers::values, ScriptedExecutor::Answers::text}) {
    auto host = std::make_shared<ScriptedExecutor>(std::vector{Step::fails("unknown tool: calculate")}, answers);
    Runtime runtime = Runtime().with_executor(host);
    auto answer = dispatch(runtime, action);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(halyn_core::json::exactly_equal(*answer, *computed)) << halyn_core::json::write(*answer);
    EXPECT_EQ(host->calls().size(), 1u);
  }
}

// The answer of a cached tool is stored as its value and answers the next
// call; a text that is not JSON fails each call and stores nothing.
TEST(HostRoute, ACachedToolOfARunnerAnsweringTextStaysCached) {
  struct Case {
    std::string text;
    std::size_t calls;
    bool json;
  };
  const std::vector<Case> cases = {{"[1, {\"k\": true}]", 1, true}, {"[1, {\"k\": true}", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = halyn_core::json::parse(c.text);
    Step step;
    step.text = c.text;
    auto host = std::make_shared<ScriptedExecutor>(std::vector{step}, ScriptedExecutor::Answers::text);
    Runtime runtime = Runtime().with_executor(host);
    halyn_ir::ToolSchema schema;
    schema.name = "fetch";
    schema.parameters = Json::object();
    schema.cache_ttl_secs = 60;
    block_on(runtime.register_tool_schema(schema));
    const auto action = action_of(R"({"id":"f","tool":"fetch","parameters":{"u":1}})");
    for (int call = 0; call < 2; ++call) {
      auto answer = dispatch(runtime, action);
      if (c.json) {
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, *read);
      } else {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), ToolFailure("invalid tool result JSON: " + read.error().message));
      }
    }
    EXPECT_EQ(host->calls().size(), c.calls);
    EXPECT_EQ(runtime.services()->result_cache->hits(), c.json ? 1u : 0u);
  }
}

}  // namespace
}  // namespace halyn_engine::executor
