#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/runtime.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_core::block_on;
using halyn_ir::ActionStatus;
using testing::Json;

constexpr std::string_view kRolledBack =
    "proposal aborted; state effects were rolled back; external effects may remain and were not undone";

// Whole proposals through `Runtime::execute`, the host answering from a
// script: what each action ends as, what reached the host, and what the
// state holds afterwards.
TEST(ExecuteEndToEnd, ProposalsRunThroughEveryStage) {
  struct Expected {
    ActionStatus status;
    std::optional<std::string> error;
  };
  struct Case {
    std::string name;
    std::vector<std::string_view> actions;
    std::vector<testing::Step> script;
    std::vector<Expected> results;
    std::vector<std::string> host_tools;
    std::optional<Json> stored_k;
  };
  const std::vector<Case> cases = {
      {"a float written is not the integer expected",
       {R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1.0}})",
        R"({"id":"check","type":"assertion","parameters":{"key":"k","expected":1},"state_dependencies":["k"]})"},
       {testing::Step{}},
       {{ActionStatus::succeeded, std::string(kRolledBack)},
        {ActionStatus::failed, "assertion failed: state['k'] = Number(1.0), expected Number(1)"}},
       {},
       std::nullopt},
      {"a float written reads back as that float",
       {R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1.0}})",
        R"({"id":"check","type":"assertion","parameters":{"key":"k","expected":1.0},"state_dependencies":["k"]})"},
       {testing::Step{}},
       {{ActionStatus::succeeded, std::nullopt}, {ActionStatus::succeeded, std::nullopt}},
       {},
       Json(1.0)},
      {"an aborting failure rolls the state back",
       {R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})",
        R"({"id":"t","tool":"t","failure_behavior":"abort","state_dependencies":["k"]})"},
       {testing::Step::fails("boom")},
       {{ActionStatus::succeeded, std::string(kRolledBack)}, {ActionStatus::failed, "boom"}},
       {"t"},
       std::nullopt},
      {"messaging.send fails on a runtime without a sink, before the host",
       {R"({"id":"m","tool":"messaging.send","parameters":{"to":"x","body":"hi"}})"},
       {testing::Step{}},
       {{ActionStatus::failed,
         "messaging.send: messaging is not configured on this runtime \u2014 attach a message sink via "
         "Runtime::with_message_sink"}},
       {},
       std::nullopt},
      {"infer without an inference engine is a host tool",
       {R"({"id":"i","tool":"infer","parameters":{"prompt":"q"}})"},
       {testing::Step{}},
       {{ActionStatus::succeeded, std::nullopt}},
       {"infer"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<testing::ScriptedExecutor>(c.script);
    Runtime runtime = Runtime().with_executor(host);
    // The host offers these tools; none of them is special to validation.
    for (std::string tool : {"t", "messaging.send", "infer"}) block_on(runtime.register_tool(tool));
    auto result = block_on(runtime.execute(testing::proposal_of(c.actions)));

    ASSERT_EQ(result.results.size(), c.results.size());
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      SCOPED_TRACE(result.results[i].action_id);
      EXPECT_EQ(result.results[i].status, c.results[i].status);
      EXPECT_EQ(result.results[i].error, c.results[i].error);
    }
    std::vector<std::string> host_tools;
    for (const auto& call : host->calls()) host_tools.push_back(call.tool);
    EXPECT_EQ(host_tools, c.host_tools);
    auto stored = runtime.services()->state->get("k");
    EXPECT_EQ(stored, c.stored_k);
    if (stored && c.stored_k) EXPECT_EQ(stored->is_number_float(), c.stored_k->is_number_float());
  }
}

}  // namespace
}  // namespace halyn_engine::executor
