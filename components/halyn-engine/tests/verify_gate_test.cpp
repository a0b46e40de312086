#include "executor/run_path.hpp"
#include "halyn/engine/verify_gate.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/engine/runtime.hpp"

namespace halyn_engine {
namespace {

using halyn_core::block_on;
using halyn_eventlog::Event;
using halyn_eventlog::EventKind;
using halyn_verify::Severity;
using halyn_verify::VerifyIssue;
using Json = halyn_core::json::Json;
using JsonMap = halyn_core::json::JsonMap;

halyn_ir::ActionProposal proposal_of(std::string_view actions) {
  return halyn_core::json::read<halyn_ir::ActionProposal>(fmt::format(R"({{"id":"p1","actions":{}}})", actions))
      .value();
}

std::vector<std::string> messages(const std::vector<VerifyIssue>& issues) {
  std::vector<std::string> texts;
  for (const VerifyIssue& issue : issues) texts.push_back(issue.message);
  return texts;
}

TEST(VerifyGate, OnlyErrorsNotSettledAtRunTimeBlock) {
  struct Case {
    Severity severity;
    std::string message;
    bool blocks;
  };
  const std::vector<Case> cases = {
      {Severity::error, "tool 'x' is not registered", true},
      {Severity::warning, "tool 'x' is not registered", false},
      {Severity::error, "precondition will fail: key 'k' does not exist", false},
      {Severity::error, "repeated identical tool call: t (3x) \u2014 likely loop", false},
      {Severity::error, "state dependency 'k' not available at this point", false},
      {Severity::error, "Precondition Will Fail", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_gate::is_blocking_issue(VerifyIssue{"a1", c.severity, c.message}), c.blocks) << c.message;
  }
}

TEST(VerifyGate, KeepsTheBlockingIssuesOfAnInvalidProposalInOrder) {
  struct Case {
    const char* name;
    const char* actions;
    JsonMap snapshot;
    bool with_schemas;
    std::size_t max_actions;
    std::vector<std::string> blocking;
  };
  const std::vector<Case> cases = {
      {"valid with a warning",
       R"([{"id":"a1","type":"state_write","parameters":{"key":"k","value":1}},
           {"id":"a2","type":"state_write","parameters":{"key":"j","value":2}}])",
       {}, false, 1, {}},
      {"missing tool blocks, missing dependency does not",
       R"([{"id":"a1","type":"tool_call","state_dependencies":["d"]}])",
       {}, false, 100, {"tool_call action has no tool specified"}},
      {"failing precondition alone does not block",
       R"([{"id":"a1","type":"assertion","preconditions":[{"key":"k","operator":"exists"}]}])",
       {}, false, 100, {}},
      {"the snapshot is the initial state",
       R"([{"id":"a1","type":"tool_call","tool":"search","state_dependencies":["d"]}])",
       {{"d", Json(1)}}, true, 100, {}},
      {"with schemas an unknown tool blocks",
       R"([{"id":"a1","type":"tool_call","tool":"other"}])",
       {}, true, 100, {"tool 'other' is not registered"}},
      {"without schemas there is no registry",
       R"([{"id":"a1","type":"tool_call","tool":"other"}])",
       {}, false, 100, {}},
  };
  halyn_verify::ToolSchemas schemas;
  halyn_ir::ToolSchema search;
  search.name = "search";
  search.parameters = Json::object();
  schemas.emplace("search", search);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proposal = proposal_of(c.actions);
    auto blocking = verify_gate::blocking_errors(proposal, c.snapshot, c.with_schemas ? schemas : halyn_verify::ToolSchemas{},
                                                 c.max_actions);
    EXPECT_EQ(messages(blocking), c.blocking);
  }
}

TEST(VerifyGate, AValidResultBlocksNothingWhateverItCarries) {
  auto proposal = proposal_of(R"([{"id":"a1","type":"state_write","parameters":{"key":"k","value":1}},
                                  {"id":"a2","type":"state_write","parameters":{"key":"j","value":2}}])");
  JsonMap snapshot;
  auto verified = halyn_verify::verify(proposal, &snapshot, nullptr, 1);
  ASSERT_TRUE(verified.valid);
  ASSERT_FALSE(verified.issues.empty());
  EXPECT_TRUE(verify_gate::blocking_errors(proposal, snapshot, {}, 1).empty());
}

// Two unordered writers of "x" (a1, a2) and of "y" (a2, a3).
constexpr std::string_view kConflicting = R"([
    {"id":"a1","type":"tool_call","tool":"t","write_set":["x"]},
    {"id":"a2","type":"tool_call","tool":"t","write_set":["x","y"]},
    {"id":"a3","type":"tool_call","tool":"t","write_set":["y"]}])";

std::vector<Event> events_of(executor::Runtime& runtime) {
  return block_on([&]() -> boost::asio::awaitable<std::vector<Event>> {
    auto log = co_await runtime.services()->event_log->lock();
    co_return std::vector<Event>(log->events().begin(), log->events().end());
  }());
}

TEST(TransactionPrecheck, StrictModeOffChecksNothing) {
  executor::Runtime runtime;
  EXPECT_TRUE(block_on(executor::transaction_precheck(runtime, proposal_of(kConflicting))).empty());
  EXPECT_TRUE(events_of(runtime).empty());
}

TEST(TransactionPrecheck, StrictModeLogsEachConflictAndAnswersEveryActionInvolved) {
  executor::Runtime runtime;
  block_on(runtime.set_strict_transactions(true));
  auto involved = block_on(executor::transaction_precheck(runtime, proposal_of(kConflicting)));
  EXPECT_EQ(involved, (std::set<std::string, std::less<>>{"a1", "a2", "a3"}));

  auto events = events_of(runtime);
  ASSERT_EQ(events.size(), 2u);
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {{"a1", {"a1", "a2"}},
                                                                                  {"a2", {"a2", "a3"}}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, EventKind::transaction_conflict);
    EXPECT_EQ(events[i].action_id, expected[i].first);
    EXPECT_EQ(events[i].proposal_id, "p1");
    EXPECT_EQ(events[i].data.at("kind"), Json("write_write"));
    EXPECT_EQ(events[i].data.at("key"), Json(i == 0 ? "x" : "y"));
    EXPECT_EQ(events[i].data.at("actions"), Json(expected[i].second));
    EXPECT_TRUE(events[i].data.at("explanation").is_string());
    EXPECT_TRUE(events[i].data.at("resolution").is_string());
  }
}

TEST(TransactionPrecheck, AConsistentProposalWritesNoEvent) {
  executor::Runtime runtime;
  block_on(runtime.set_strict_transactions(true));
  auto proposal = proposal_of(R"([{"id":"a1","type":"tool_call","tool":"t","write_set":["x"]}])");
  EXPECT_TRUE(block_on(executor::transaction_precheck(runtime, proposal)).empty());
  EXPECT_TRUE(events_of(runtime).empty());
}

}  // namespace
}  // namespace halyn_engine
