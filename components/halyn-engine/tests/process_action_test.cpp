#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "run_path_fixture.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_core::block_on;
using halyn_ir::ActionStatus;
using testing::action_of;
using testing::Json;
using testing::process;
using testing::ScriptedExecutor;
using testing::Step;

TEST(Capabilities, ToolsAndStateKeys) {
  struct Case {
    CapabilitySet granted;
    std::string name;
    bool tool_allowed;
    bool key_allowed;
  };
  const std::vector<Case> cases = {
      {{}, "a", true, true},
      {{std::nullopt, {"a"}, {"a"}, {}}, "a", false, true},
      {{std::nullopt, {}, {"a"}, {}}, "a", false, true},
      {{std::nullopt, {}, {"a"}, {}}, "b", true, true},
      {{std::nullopt, {"a"}, {}, {"k"}}, "A", false, false},
      {{std::nullopt, {"a"}, {}, {"k"}}, "k", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.granted.tool_allowed(c.name), c.tool_allowed) << c.name;
    EXPECT_EQ(c.granted.state_key_allowed(c.name), c.key_allowed) << c.name;
  }
}

struct Processing {
  Runtime runtime;
  std::shared_ptr<ScriptedExecutor> host;

  explicit Processing(std::vector<Step> script = {Step{}})
      : host(std::make_shared<ScriptedExecutor>(std::move(script))) {
    runtime = std::move(runtime).with_executor(host);
    for (std::string tool : {"t", "fetch", "blocked"}) block_on(runtime.register_tool(tool));
  }
};

TEST(ProcessAction, CapabilityRefusals) {
  CapabilitySet granted;
  granted.denied_tools = {"blocked"};
  granted.allowed_state_keys = {"open"};
  struct Case {
    std::string action;
    std::string refusal;  // empty: admitted
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","tool":"blocked"})", "capability denied: tool 'blocked' not allowed"},
      {R"({"id":"a","tool":"t"})", ""},
      {R"({"id":"a","type":"state_read","parameters":{"key":"secret"}})",
       "capability denied: state key 'secret' not allowed"},
      {R"({"id":"a","type":"state_write","parameters":{"key":"open","value":1}})", ""},
      {R"({"id":"a","type":"assertion","parameters":{"key":"secret"}})", ""},
      {R"({"id":"a","type":"state_write","parameters":{"key":5}})", "state_write requires 'key' parameter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Processing p;
    block_on(p.runtime.set_capabilities(granted));
    auto processed = process(p.runtime, action_of(c.action));
    auto events = testing::events_of(p.runtime);
    if (c.refusal.starts_with("capability")) {
      EXPECT_EQ(processed.result.status, ActionStatus::rejected);
      EXPECT_EQ(processed.result.error, c.refusal);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].kind, "action_rejected");
      EXPECT_EQ(events[0].data, (JsonMap{{"stage", "capability"}, {"reason", c.refusal}, {"attempted", false}}));
    } else if (c.refusal.empty()) {
      EXPECT_EQ(processed.result.status, ActionStatus::succeeded) << processed.result.error.value_or("");
    } else {
      EXPECT_EQ(processed.result.error, c.refusal);
    }
  }
}

TEST(ProcessAction, ValidationErrorsAreJoined) {
  Processing p;
  auto processed = process(p.runtime, action_of(R"({"id":"a","tool":"missing","state_dependencies":["nokey"]})"));
  EXPECT_EQ(processed.result.status, ActionStatus::rejected);
  ASSERT_TRUE(processed.result.error);
  EXPECT_NE(processed.result.error->find("; "), std::string::npos) << *processed.result.error;
  auto events = testing::events_of(p.runtime);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data.at("stage"), Json("validation"));
}

TEST(ProcessAction, PolicyRefusals) {
  Processing p;
  block_on([&]() -> boost::asio::awaitable<void> {
    auto engine = co_await p.runtime.services()->policy->write();
    engine->add("no-t", "", [](const halyn_ir::Action&, const halyn_state::StateStore&) {
      return std::optional<std::string>("not today");
    });
    engine->add("never", "", [](const halyn_ir::Action&, const halyn_state::StateStore&) {
      return std::optional<std::string>("no");
    });
  }());
  auto joined = process(p.runtime, action_of(R"({"id":"a","tool":"t"})"));
  EXPECT_EQ(joined.result.error, "policy 'no-t': not today; policy 'never': no");
  auto unknown = process(p.runtime, action_of(R"({"id":"b","tool":"t"})"), "s9");
  EXPECT_EQ(unknown.result.error,
            "unknown session id 's9' \u2014 open one via Runtime::open_session before executing under a session");
  auto events = testing::events_of(p.runtime);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, "policy_violation");
  EXPECT_EQ(events[1].data.at("stage"), Json("policy"));
  EXPECT_TRUE(p.host->calls().empty());
}

TEST(ProcessAction, IdempotencyCache) {
  struct Case {
    std::string name;
    std::string action;
    std::vector<Step> script;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"hit", R"({"tool":"fetch","idempotent":true})", {Step{}}, 1},
      {"not idempotent", R"({"tool":"fetch"})", {Step{}}, 2},
      {"failed run", R"({"tool":"fetch","idempotent":true})", {Step::fails("down")}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Processing p(c.script);
    auto first = action_of(c.action);
    first.id = "one";
    auto second = first;
    second.id = "two";
    process(p.runtime, first);
    auto answered = process(p.runtime, second);
    EXPECT_EQ(p.host->calls().size(), c.calls);
    if (c.name != "hit") continue;
    EXPECT_EQ(answered.result.action_id, "two");
    EXPECT_EQ(answered.result.duration_ms, 0.0);
    EXPECT_TRUE(answered.result.state_changes.empty());
    EXPECT_EQ(answered.result.output, Json("ok"));
    auto events = testing::events_of(p.runtime);
    EXPECT_EQ(events.back().kind, "action_deduplicated");
    EXPECT_EQ(events.back().data,
              (JsonMap{{"cached_action_id", "one"}, {"attempted", false}, {"stage", "idempotency_cache"}}));
    EXPECT_EQ(events.back().action_id, "two");
  }
}

// The scripted host does not stream, so a streaming call fails; the cache
// must not have been consulted either way: the second call is refused too.
TEST(ProcessAction, StreamingNeverTouchesTheIdempotencyCache) {
  Processing p;
  auto action = action_of(R"({"id":"a","tool":"fetch","idempotent":true,"invocation_mode":"streaming"})");
  process(p.runtime, action);
  process(p.runtime, action);
  EXPECT_EQ(testing::kinds_of(p.runtime),
            (std::vector<std::string>{"action_validated", "action_executing", "action_failed", "action_validated",
                                      "action_executing", "action_failed"}));
}

TEST(ProcessAction, TenantsHaveTheirOwnIdempotencyKeys) {
  Processing p;
  auto action = action_of(R"({"id":"a","tool":"fetch","idempotent":true})");
  process(p.runtime, action, std::nullopt, testing::tenant("t1"));
  process(p.runtime, action, std::nullopt, testing::tenant("t2"));
  process(p.runtime, action, std::nullopt, testing::tenant("t1"));
  EXPECT_EQ(p.host->calls().size(), 2u);
}

TEST(ProcessAction, JournalLinesAndWriteFailure) {
  halyn_testing::ScratchDir dir;
  Processing p;
  auto path = dir.path() / "idem.jsonl";
  block_on(p.runtime.set_idempotency_journal(path));
  process(p.runtime, action_of(R"({"id":"a","tool":"fetch","idempotent":true})"));
  block_on(journal_idempotency(p.runtime, "gone", std::nullopt));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"key":":\"tool_call\":fetch:{}","result":{"action_id":"a","status":"succeeded")"))
      << text;
  EXPECT_EQ(text.substr(newline + 1), "{\"key\":\"gone\",\"result\":null}\n");

  halyn_core::log::ScopedCapture capture;
  block_on(p.runtime.set_idempotency_journal(dir.path()));
  process(p.runtime, action_of(R"({"id":"b","tool":"fetch","idempotent":true,"parameters":{"x":1}})"));
  auto warnings = capture.sink().find("halyn_engine::executor",
                                      "idempotency journal write failed \u2014 durable dedup is NOT covering this result");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("path"), Json(dir.path().string()));
  EXPECT_NE(warnings[0].field("error"), nullptr);
  EXPECT_EQ(capture.sink().find("halyn_engine::executor", "action completed").size(), 1u);
}

}  // namespace
}  // namespace halyn_engine::executor
