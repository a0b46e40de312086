#include "halyn/engine/execution_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/proto/canonical.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_ir::Action;
using halyn_ir::ActionProposal;
using halyn_ir::ActionResult;
using halyn_ir::ActionStatus;

using testing::action_of;
using testing::result_of;

ActionProposal read_proposal(std::string_view text) { return halyn_core::json::read<ActionProposal>(text).value(); }

TEST(IdempotencyKey, FourPartsJoinedByColons) {
  Action fetch = action_of(R"({"id":"a","type":"tool_call","tool":"fetch","parameters":{"b":2,"a":1}})");
  CallerContext caller{.caller_id = "c", .tenant_id = "acme", .claims = {}};
  EXPECT_EQ(idempotency_key(fetch, caller), R"(acme:"tool_call":fetch:{"a":1,"b":2})");
  EXPECT_EQ(idempotency_key(fetch, std::nullopt), R"(:"tool_call":fetch:{"a":1,"b":2})");
  Action search = action_of(R"({"id":"s","type":"tool_call","tool":"search","parameters":{"b":1,"a":"x"}})");
  EXPECT_EQ(idempotency_key(search, CallerContext{}), R"(:"tool_call":search:{"a":"x","b":1})");
  Action write = action_of(R"({"id":"w","type":"state_write","parameters":{"key":"k","value":{"z":1,"y":2}}})");
  EXPECT_EQ(idempotency_key(write, std::nullopt), R"(:"state_write"::{"key":"k","value":{"y":2,"z":1}})");
}

TEST(ProposalIdentity, DigestIgnoresKeyOrderAndRefusesUnsafeNumbers) {
  auto one = read_proposal(R"({"id":"p","timestamp":"2026-01-01T00:00:00Z","actions":[{"id":"a","type":"tool_call","tool":"t","parameters":{"x":1,"y":{"b":1,"a":2}}}]})");
  auto two = read_proposal(R"({"id":"p","timestamp":"2026-01-01T00:00:00Z","actions":[{"id":"a","type":"tool_call","tool":"t","parameters":{"y":{"a":2,"b":1},"x":1}}]})");
  auto digest = proposal_digest(one);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->size(), 64u);
  EXPECT_EQ(proposal_digest(two), digest);

  auto safe = read_proposal(R"({"id":"p","actions":[{"id":"a","type":"tool_call","tool":"t","parameters":{"n":9007199254740991}}]})");
  EXPECT_TRUE(proposal_journal_identity(safe));
  auto unsafe = read_proposal(
      R"({"id":"p","context":{"deep":[{"n":9007199254740992}]},"actions":[{"id":"a","type":"tool_call","tool":"t"}]})");
  auto refused = proposal_journal_identity(unsafe);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "RFC 8785 canonicalization failed: integer outside the interoperable safe integer range "
            "-9007199254740991..=9007199254740991");
  EXPECT_EQ(proposal_lineage_entry(unsafe, 2, halyn_ir::ProposalLineageStatus::rejected, "r").proposal_digest,
            std::nullopt);
  EXPECT_EQ(proposal_lineage_entry(one, 0, halyn_ir::ProposalLineageStatus::accepted, {}).proposal_digest, *digest);

  auto params = action_params_digest(one.actions[0]);
  ASSERT_TRUE(params);
  EXPECT_EQ(params, action_params_digest(two.actions[0]));
}

// The identity is the proposal's generic value and the digest of that
// value: the same value, digest and refusal as building the value and then
// digesting it.
TEST(ProposalIdentity, SameAsTheDigestOfTheProposalValue) {
  auto read = [](std::string_view text) {
    auto proposal = halyn_core::json::read<ActionProposal>(text);
    EXPECT_TRUE(proposal) << proposal.error().message;
    return proposal.value_or(ActionProposal{});
  };
  std::vector<ActionProposal> proposals = {
      read(R"({"id":"p","actions":[]})"),
      read(R"({"id":"p","source":"planner","timestamp":"2026-01-01T00:00:00Z","context":{"\u00e9":[1,2.5,"x"],"\ud83d\ude00":null,"\ufb33":{"b":true,"a":-0.0}},"actions":[{"id":"a","type":"tool_call","tool":"t","parameters":{"y":{"b":1,"a":2},"x":1e21},"expected_effects":{"k":1},"state_dependencies":["j"],"failure_behavior":"skip","timeout_ms":5,"metadata":{"m":[{}]}},{"id":"w","type":"state_write","parameters":{"key":"k","value":"\u0001"},"compensation":{"type":"action_ref","action_id":"a"}}]})"),
      read(R"({"id":"p","context":{"deep":[{"n":9007199254740992}]},"actions":[{"id":"a","type":"tool_call","tool":"t"}]})"),
  };
  ActionProposal non_finite = read(R"({"id":"q","actions":[{"id":"a","type":"tool_call","tool":"t"},{"id":"b","type":"tool_call","tool":"t"}]})");
  non_finite.actions[0].parameters.emplace("x", Json(std::numeric_limits<double>::quiet_NaN()));
  non_finite.actions[1].metadata.emplace("y", Json(-std::numeric_limits<double>::infinity()));
  proposals.push_back(non_finite);
  ActionProposal both = proposals[2];
  both.actions[0].parameters.emplace("x", Json(std::numeric_limits<double>::infinity()));
  proposals.push_back(both);

  for (std::size_t i = 0; i < proposals.size(); ++i) {
    Json value = halyn_core::json::to_value(proposals[i]);
    auto digest = halyn_proto::canonical::sha256(value);
    auto identity = proposal_journal_identity(proposals[i]);
    ASSERT_EQ(identity.has_value(), digest.has_value()) << i;
    if (!digest) {
      EXPECT_EQ(identity.error().message, digest.error().message) << i;
      continue;
    }
    EXPECT_EQ(identity->digest, *digest) << i;
    // As text: a value may hold a NaN, which equals nothing.
    EXPECT_EQ(halyn_core::json::write(journal_value_renderer(proposals[i])()), halyn_core::json::write(value)) << i;
  }
}

TEST(ActionErrorClass, FirstRuleThatHolds) {
  Action tool = action_of(R"({"id":"a","type":"tool_call","tool":"t"})");
  Action toolless = action_of(R"({"id":"b","type":"assertion"})");
  struct Case {
    const Action* action;
    std::string error;
    bool timed_out;
    std::string_view expected;
  };
  const Case cases[] = {
      {&tool, "anything", true, "timeout"},
      {&tool, "Python Callback Timed Out after 3s", false, "timeout"},
      {&tool, "DENIED BY POLICY: no", false, "rejected_by_policy"},
      {&tool, "Rejected by policy: no", false, "rejected_by_policy"},
      {&tool, "denied by policy no colon", false, "tool_error"},
      {&tool, "x: tool output failed JCS/I-JSON validation after dispatch", false, "validation"},
      {&tool, "Output validation: bad", false, "validation"},
      {&tool, "invalid return JSON Schema", false, "validation"},
      {&tool, "tool must return exact envelope {output,state_changes}", false, "validation"},
      {&tool, "state_changes must be an object", false, "validation"},
      {&tool, "state_changes keys do not match", false, "validation"},
      {&tool, "state_changes serialization failed", false, "validation"},
      {&toolless, "boom", false, "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(action_error_class(*c.action, c.error, c.timed_out), c.expected) << c.error;
}

TEST(EventData, OutcomeSignalProvenanceAndRejectionBoundary) {
  Action tool = action_of(R"({"id":"a","type":"tool_call","tool":"t","expected_effects":{"k":1}})");
  EventData data = action_outcome_data("dispatch", "why", true, 2);
  EXPECT_EQ(halyn_core::json::write(data), R"({"attempt":2,"attempted":true,"reason":"why","stage":"dispatch"})");
  insert_action_outcome_signal(data, tool, "d1", "tool_error");
  insert_tool_event_provenance(data, tool, std::nullopt);
  EXPECT_EQ(data.at("params_digest"), Json("d1"));
  EXPECT_EQ(data.at("expected_effects"), Json({{"k", 1}}));
  EXPECT_EQ(data.at("error_class"), Json("tool_error"));
  EXPECT_EQ(data.at("tool_source"), Json("user_defined"));
  insert_tool_event_provenance(data, tool, halyn_ir::ToolSourceKind::mcp);
  EXPECT_EQ(data.at("tool_source"), Json("mcp"));
  EXPECT_FALSE(action_outcome_data("s", "r", false, std::nullopt).contains("attempt"));

  auto proposal = read_proposal(R"({"id":"p","actions":[]})");
  EventData boundary = proposal_rejection_boundary_data(proposal, "dg", "no");
  EXPECT_EQ(boundary.at("changes_semantics"), Json("proposal_rejected_no_state_commit"));
  EXPECT_EQ(boundary.at("stage"), Json("proposal_rejection"));
  EXPECT_EQ(boundary.at("proposal_digest"), Json("dg"));
  EXPECT_EQ(boundary.at("affected_actions"), Json::array());
  EXPECT_FALSE(proposal_rejection_boundary_data(proposal, std::nullopt, "no").contains("proposal_digest"));
}

TEST(UnrunResults, StatusAndErrorText) {
  EXPECT_EQ(canceled_result("a", "stop").error, "canceled: stop");
  EXPECT_EQ(canceled_result("a", "stop").status, ActionStatus::skipped);
  EXPECT_EQ(rejected_result("a", "no").status, ActionStatus::rejected);
  auto skipped = skipped_result("a", "skipped due to abort");
  EXPECT_FALSE(skipped.output);
  EXPECT_FALSE(skipped.terminal);
}

TEST(RollbackDurability, AnnotatesEveryResultThatDidNotSucceed) {
  std::vector<ActionResult> results = {result_of("a", ActionStatus::succeeded, std::nullopt),
                                       result_of("b", ActionStatus::skipped, "skipped due to abort"),
                                       result_of("c", ActionStatus::failed, std::nullopt)};
  EXPECT_EQ(record_rollback_durability_error(results, "rollback not durable", "sync failed"),
            "rollback not durable: sync failed");
  EXPECT_EQ(results[0].error, std::nullopt);
  EXPECT_EQ(results[1].error, "skipped due to abort; rollback not durable: sync failed");
  EXPECT_EQ(results[2].error, "rollback not durable: sync failed");
}

TEST(IntegrityRollback, OnlyFailedResultsWithThePrefix) {
  std::string text = "tool output failed JCS/I-JSON validation after dispatch: bad float";
  EXPECT_TRUE(requires_integrity_rollback(result_of("a", ActionStatus::failed, text)));
  EXPECT_FALSE(requires_integrity_rollback(result_of("a", ActionStatus::rejected, text)));
  EXPECT_FALSE(requires_integrity_rollback(result_of("a", ActionStatus::failed, "x" + text)));
}

TEST(FailureSummaries, RejectedOnlyWhenReplanningOnRejection) {
  auto proposal = read_proposal(
      R"({"id":"p","actions":[{"id":"f","type":"tool_call","tool":"t","parameters":{"q":1}},{"id":"r","type":"assertion"}]})");
  std::vector<ActionResult> results = {result_of("f", ActionStatus::failed, "boom"),
                                       result_of("r", ActionStatus::rejected, std::nullopt),
                                       result_of("g", ActionStatus::failed, "gone", /*rolled_back=*/true),
                                       result_of("x", ActionStatus::failed, std::nullopt)};
  auto plain = failure_summaries(results, proposal.actions, false);
  EXPECT_EQ(summary_ids(plain), (std::vector<std::string>{"f", "x"}));
  EXPECT_EQ(plain[0].tool, "t");
  EXPECT_EQ(plain[0].parameters.at("q"), Json(1));
  EXPECT_EQ(plain[1].tool, std::nullopt);
  EXPECT_TRUE(plain[1].parameters.empty());
  EXPECT_EQ(plain[1].error, "");
  EXPECT_EQ(summary_ids(failure_summaries(results, proposal.actions, true)),
            (std::vector<std::string>{"f", "r", "x"}));
}

TEST(RejectAll, AdmissionRefusalNamesTheGateForUnblockedActions) {
  auto proposal = read_proposal(R"({"id":"p","actions":[{"id":"a","type":"tool_call","tool":"t"},{"id":"b","type":"tool_call","tool":"t"}]})");
  auto all = reject_all(proposal.actions, "duplicate ids");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].error, "duplicate ids");
  auto some = reject_all_for_admission(proposal.actions, AdmissionRefusal{"blocked", {"b"}, std::nullopt});
  EXPECT_EQ(some[0].error, "proposal blocked by admission gate: admission");
  EXPECT_EQ(some[1].error, "blocked");
  auto every = reject_all_for_admission(proposal.actions, AdmissionRefusal{"blocked", {}, "budget"});
  EXPECT_EQ(every[0].error, "blocked");
}

TEST(RelevantKeys, DependenciesEffectsAndStringKeysOnly) {
  halyn_state::StateStore state;
  ASSERT_TRUE(state.set("dep", Json(1), "seed"));
  ASSERT_TRUE(state.set("effect", Json(2), "seed"));
  ASSERT_TRUE(state.set("k", Json(3), "seed"));
  auto write = action_of(
      R"({"id":"w","type":"state_write","state_dependencies":["dep","absent"],"expected_effects":{"effect":0},)"
      R"("parameters":{"key":"k","value":1}})");
  JsonMap snapshot = snapshot_relevant_keys(state, write);
  EXPECT_EQ(halyn_core::json::write(snapshot), R"({"dep":1,"effect":2,"k":3})");
  auto numeric = action_of(R"({"id":"n","type":"state_write","parameters":{"key":5}})");
  EXPECT_TRUE(snapshot_relevant_keys(state, numeric).empty());
}

}  // namespace
}  // namespace halyn_engine::executor
