#include <gtest/gtest.h>

#include "halyn/ir/results.hpp"
#include "json_testing.hpp"

namespace {

using namespace halyn_ir::testing;
using halyn_core::DateTime;
using halyn_ir::ActionProposal;
using halyn_ir::ActionResult;
using halyn_ir::ActionStatus;
using halyn_ir::CostSummary;
using halyn_ir::ProposalLineageEntry;
using halyn_ir::ProposalLineageStatus;
using halyn_ir::ProposalResult;
using halyn_ir::write_json;

TEST(ActionResultJson, StatusAndIdAloneReadWithDefaults) {
  const DateTime before = DateTime::now();
  const ActionResult r = read_ok<ActionResult>(R"({"action_id":"a1","status":"succeeded","note":1})");
  EXPECT_EQ(r.status, ActionStatus::succeeded);
  EXPECT_FALSE(r.output);
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.terminal);
  EXPECT_FALSE(r.rolled_back);
  EXPECT_TRUE(r.state_changes.empty());
  EXPECT_FALSE(r.duration_ms);
  EXPECT_LE(before, r.timestamp);
  EXPECT_EQ(json::write(r),
            R"({"action_id":"a1","status":"succeeded","state_changes":{},"timestamp":")" + r.timestamp.to_string() + R"("})");
}

TEST(ActionResultJson, WrittenForms) {
  const std::string stamp = R"("timestamp":"2024-01-01T00:00:00Z")";
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {R"({"action_id":"a","status":"failed","terminal":true,"rolled_back":false,)" + stamp + "}",
       R"({"action_id":"a","status":"failed","terminal":true,"state_changes":{},)" + stamp + "}"},
      {R"({"action_id":"a","status":{"failed":null},"output":null,"rolled_back":true,)" + stamp + "}",
       R"({"action_id":"a","status":"failed","rolled_back":true,"state_changes":{},)" + stamp + "}"},
      {R"({"action_id":"a","status":"succeeded","duration_ms":7,"output":{"b":1,"a":2},)" + stamp + "}",
       R"({"action_id":"a","status":"succeeded","output":{"a":2,"b":1},"state_changes":{},"duration_ms":7.0,)" + stamp + "}"},
      {R"(["a","skipped",null,"why",false,false,{"k":{"op":"delete"}},1.5,"2024-01-01T01:00:00+01:00"])",
       R"({"action_id":"a","status":"skipped","error":"why","state_changes":{"k":{"op":"delete"}},"duration_ms":1.5,)" + stamp + "}"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<ActionResult>(c.text), c.written) << c.text;
}

TEST(ActionResultJson, ReadingFaults) {
  const ErrorCase cases[] = {
      {R"({"action_id":"a","status":"succeeded","terminal":null})", "invalid type: null, expected a boolean"},
      {R"({"action_id":"a"})", "missing field `status`"},
      {R"({"action_id":"a","status":"Succeeded"})",
       "unknown variant `Succeeded`, expected one of `proposed`, `validated`, `rejected`, `executing`, `succeeded`, "
       "`failed`, `skipped`"},
      {R"(["a"])", "invalid length 1, expected struct ActionResult with 9 elements"},
      {R"(["a","failed",null,null,false,false,{},null,"2024-01-01T00:00:00Z",1])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"action_id":"a","status":"failed","timestamp":"yesterday"})", "input contains invalid characters"},
      {"[]", "invalid length 0, expected struct ActionResult with 9 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<ActionResult>(c.text), c.message) << c.text;
  EXPECT_EQ(read_error<ActionResult>(R"({"action_id":"a","status":"failed","error":"x","error":"y"})"),
            "duplicate field `error` at line 1 column 54");
}

TEST(CostSummaryJson, RequiredCountersAndDefaultRejected) {
  EXPECT_EQ(round_trip<CostSummary>(
                R"({"tool_calls":1,"actions_executed":2,"actions_skipped":0,"total_duration_ms":12,"retries":1})"),
            R"({"tool_calls":1,"actions_executed":2,"actions_rejected":0,"actions_skipped":0,"total_duration_ms":12.0,"retries":1})");
  const ErrorCase cases[] = {
      {R"({"tool_calls":0,"actions_executed":0,"actions_skipped":0,"total_duration_ms":0})", "missing field `retries`"},
      {R"({"tool_calls":4294967296,"actions_executed":0,"actions_skipped":0,"total_duration_ms":0,"retries":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {"[0,0,0,0,0]", "invalid length 5, expected struct CostSummary with 6 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct CostSummary"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<CostSummary>(c.text), c.message) << c.text;
}

TEST(ProposalResultJson, IdAloneReadsAndWritesTheMinimalForm) {
  const std::string minimal =
      R"({"proposal_id":"p","original_proposal_id":"p","results":[],"cost":{"tool_calls":0,"actions_executed":0,)"
      R"("actions_rejected":0,"actions_skipped":0,"total_duration_ms":0.0,"retries":0}})";
  for (const char* text : {R"({"proposal_id":"p"})", R"({"proposal_id":"p","original_proposal_id":null})", R"(["p"])"}) {
    const ProposalResult r = read_ok<ProposalResult>(text);
    EXPECT_FALSE(r.final_proposal);
    EXPECT_EQ(*write_json(r), minimal) << text;
  }
  EXPECT_EQ(read_ok<ProposalResult>(R"({"original_proposal_id":"o","proposal_id":"p"})").original_proposal_id, "o");
}

TEST(ProposalResultJson, LineageIsValidatedOnReadAndWrite) {
  const std::string digest(64, 'f');
  const std::string text =
      R"({"proposal_id":"p2","original_proposal_id":"p1","final_proposal":{"id":"p2","source":"s","actions":[],)"
      R"("timestamp":"2024-01-01T00:00:00Z","context":{}},"replan_lineage":[{"generation":0,"proposal_id":"p1",)"
      R"("proposal_digest":")" + digest + R"(","status":"rejected","rejection_reason":"stale"},{"generation":1,"proposal_id":"p2","proposal_digest":")" +
      digest +
      R"(","status":"accepted"}],"accepted_proposal_preimages":[{"generation":1,"proposal_digest":")" + digest +
      R"(","proposal":{"id":"p2","source":"s","actions":[],"timestamp":"2024-01-01T00:00:00Z","context":{}}}],)"
      R"("results":[],"cost":{"tool_calls":0,"actions_executed":0,"actions_rejected":0,"actions_skipped":0,)"
      R"("total_duration_ms":0.0,"retries":0}})";
  EXPECT_EQ(value_error<ProposalResult>(text), "<ok>");
  EXPECT_EQ(value_error<ProposalResult>(R"({"proposal_id":"p","replan_lineage":[{"generation":0,"proposal_id":"p",)"
                                        R"("status":"accepted"}]})"),
            "accepted proposal lineage requires a lowercase JCS SHA-256 digest");
  EXPECT_EQ(value_error<ProposalResult>(R"({"proposal_id":"p","replan_lineage":[{"generation":0,"proposal_id":"p",)"
                                        R"("status":"rejected","rejection_reason":"stale"}]})"),
            "undigested rejected proposal lineage must identify a JCS/I-JSON failure");
  EXPECT_EQ(value_error<ProposalResult>(R"({"final_proposal":null})"), "missing field `proposal_id`");
  EXPECT_EQ(value_error<ProposalResult>("1"), "invalid type: integer `1`, expected struct Wire");

  ProposalResult r = read_ok<ProposalResult>(text);
  auto written = write_json(r);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
  EXPECT_EQ(*halyn_ir::to_json_value(r), *json::parse(text));

  r.replan_lineage.push_back(ProposalLineageEntry{2, "p3", std::nullopt, ProposalLineageStatus::rejected, " "});
  EXPECT_EQ(write_json(r).error().message, "rejected proposal lineage requires an exact rejection reason");
  EXPECT_EQ(halyn_ir::to_json_value(r).error().message,
            "rejected proposal lineage requires an exact rejection reason");
}

namespace results_json_test {

// A result written field by field from the declarations of its parts, in
// the result's member order: what write_json must give, byte for byte.
std::string written_by_fields(const ProposalResult& r) {
  std::string out = R"({"proposal_id":)" + json::write(r.proposal_id) +
                    R"(,"original_proposal_id":)" + json::write(r.original_proposal_id);
  if (r.final_proposal) out += R"(,"final_proposal":)" + json::write(*r.final_proposal);
  auto list = [&out](std::string_view key, const auto& items, auto write_one) {
    if (items.empty()) return;
    out += ",\"" + std::string(key) + "\":[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + write_one(items[i]);
    out += "]";
  };
  list("replan_lineage", r.replan_lineage, [](const ProposalLineageEntry& e) { return *write_json(e); });
  list("accepted_proposal_preimages", r.accepted_proposal_preimages,
       [](const halyn_ir::AcceptedProposalPreimage& p) { return json::write(p); });
  return out + R"(,"results":)" + json::write(r.results) + R"(,"cost":)" + json::write(r.cost) + "}";
}

// Two actions with most members set, nested values among their parameters.
const char* const kProposal = R"({"id":"p1","source":"planner","timestamp":"2024-01-01T00:00:00Z",)"
                              R"("context":{"run":{"n":1,"tags":["x","y"]}},"actions":[)"
                              R"({"id":"a","type":"tool_call","tool":"search","parameters":{"q":"caf\u00e9","n":1,)"
                              R"("o":{"x":1.5,"y":[1,null,true]}},"preconditions":[{"key":"k","operator":"eq","value":2}],)"
                              R"("expected_effects":{"k":3},"state_dependencies":["k"],"assumptions":[{"key":"k",)"
                              R"("expected_value":2,"read_version":4}],"compensation":{"type":"tool","tool":"undo",)"
                              R"("parameters":{"q":1}},"timeout_ms":50,"metadata":{"m":1}},)"
                              R"({"id":"b","type":"state_write","parameters":{"key":"k","value":{"v":1}},)"
                              R"("failure_behavior":"skip","idempotent":true}]})";

halyn_ir::AcceptedProposalPreimage preimage(std::uint32_t generation, ActionProposal proposal) {
  return {generation, std::string(64, 'a'), std::move(proposal)};
}

}  // namespace results_json_test

TEST(ProposalResultJson, PreimagesWriteAsTheirOwnDeclarationSays) {
  using namespace results_json_test;
  using halyn_ir::Action;
  const ActionProposal proposal = read_ok<ActionProposal>(kProposal);
  const std::string digest(64, 'f');
  ActionResult done{.action_id = "a", .status = ActionStatus::succeeded, .output = json::Json{{"r", 1}}};
  done.timestamp = *DateTime::parse("2024-01-01T00:00:01Z");

  // Each case changes one member of a copy of the final proposal.
  struct Case {
    const char* name;
    void (*change)(ActionProposal&);
  };
  const Case cases[] = {
      {"unchanged", [](ActionProposal&) {}},
      {"1.0 for 1", [](ActionProposal& p) { p.actions[0].parameters["n"] = 1.0; }},
      {"members given in another order",
       [](ActionProposal& p) { p.actions[0].parameters = read_ok<ActionProposal>(R"({"actions":[{"type":"tool_call",)"
                                                                                  R"("parameters":{"o":{"y":[1,null,true],)"
                                                                                  R"("x":1.5},"n":1,"q":"café"}}]})")
                                                           .actions[0]
                                                           .parameters; }},
      {"decomposed accent", [](ActionProposal& p) { p.actions[0].parameters["q"] = "cafe\u0301"; }},
      {"nested 1.0 for 1", [](ActionProposal& p) { p.context["run"]["n"] = 1.0; }},
      {"precondition operand", [](ActionProposal& p) { p.actions[0].preconditions[0].value = 2.0; }},
      {"assumed version", [](ActionProposal& p) { p.actions[0].assumptions[0].read_version = 5; }},
      {"compensation", [](ActionProposal& p) { p.actions[0].compensation.reset(); }},
      {"timestamp", [](ActionProposal& p) { p.timestamp = *DateTime::parse("2024-01-01T00:00:00.001Z"); }},
      {"metadata", [](ActionProposal& p) { p.actions[0].metadata.clear(); }},
      {"flag", [](ActionProposal& p) { p.actions[1].idempotent = false; }},
      {"action order", [](ActionProposal& p) { std::swap(p.actions[0], p.actions[1]); }},
      {"one action fewer", [](ActionProposal& p) { p.actions.pop_back(); }},
  };
  for (const Case& c : cases) {
    ActionProposal other = proposal;
    c.change(other);

    // A run without replanning: the one preimage and the final proposal.
    ProposalResult single = ProposalResult::for_proposal(proposal, {done}, CostSummary{.tool_calls = 1});
    single.accepted_proposal_preimages = {preimage(0, other)};
    EXPECT_EQ(*write_json(single), written_by_fields(single)) << c.name;

    // After replanning: an earlier generation, then one like the final.
    ProposalResult replanned = single;
    replanned.original_proposal_id = "p0";
    replanned.replan_lineage = {ProposalLineageEntry{0, "p0", digest, ProposalLineageStatus::accepted, {}},
                                ProposalLineageEntry{1, "p1", digest, ProposalLineageStatus::accepted, {}}};
    replanned.accepted_proposal_preimages = {preimage(0, other), preimage(1, proposal), preimage(2, other)};
    EXPECT_EQ(*write_json(replanned), written_by_fields(replanned)) << c.name;
  }

  // Preimages without a final proposal to share with.
  ProposalResult bare = ProposalResult::for_proposal(proposal, {}, {});
  bare.accepted_proposal_preimages = {preimage(0, proposal)};
  bare.final_proposal.reset();
  EXPECT_EQ(*write_json(bare), written_by_fields(bare));
  EXPECT_EQ(*halyn_ir::to_json_value(bare), *json::parse(written_by_fields(bare)));
}

TEST(ProposalResult, ForProposalAndAllSucceeded) {
  const ActionProposal proposal = read_ok<ActionProposal>(R"({"id":"p1","actions":[{"type":"tool_call"}]})");
  ActionResult ok{.action_id = "a", .status = ActionStatus::succeeded};
  ActionResult skipped{.action_id = "b", .status = ActionStatus::skipped};
  const ProposalResult r = ProposalResult::for_proposal(proposal, {ok, ok, skipped}, CostSummary{.tool_calls = 2});
  EXPECT_EQ(r.proposal_id, "p1");
  EXPECT_EQ(r.original_proposal_id, "p1");
  ASSERT_TRUE(r.final_proposal);
  EXPECT_EQ(json::write(*r.final_proposal), json::write(proposal));
  EXPECT_TRUE(r.replan_lineage.empty());
  EXPECT_EQ(r.cost.tool_calls, 2u);
  EXPECT_FALSE(r.all_succeeded());
  EXPECT_TRUE(ProposalResult::for_proposal(proposal, {ok, ok}, {}).all_succeeded());
  EXPECT_TRUE(ProposalResult::for_proposal(proposal, {}, {}).all_succeeded());
}

}  // namespace
