#include "halyn/verify/workflow_graph.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proposal_fixture.hpp"

namespace halyn_verify::workflow_graph {
namespace {

using halyn_verify::testing::read_error;
using halyn_verify::testing::read_ok;
using ::testing::HasSubstr;
namespace json = halyn_core::json;

// Each defect as "kind subject [witness]".
std::vector<std::string> summary(const WorkflowVerifyReport& report) {
  std::vector<std::string> out;
  for (const auto& d : report.defects) {
    out.push_back(fmt::format("{} {} [{}]", json::enum_text(d.kind), d.subject, fmt::join(d.witness, " ")));
  }
  return out;
}

struct Case {
  const char* name;
  const char* graph;
  std::vector<std::string> defects;
};

TEST(VerifyWorkflowGraph, Table) {
  const std::vector<Case> cases = {
      {"empty entry", R"({"entry":"","stages":["a"],"edges":[{"from":"a","to":"x"}]})", {"missing_entry  []"}},
      {"undeclared entry", R"({"entry":"start","stages":[]})", {"missing_entry start []"}},
      {"sound", R"({"entry":"a","terminals":["c"],"stages":["a","b","c"],"edges":[["a","b"],["b","c","ok"]]})", {}},
      {"dangling edges add no reachability",
       R"({"entry":"a","terminals":["a"],"stages":["a","b"],"edges":[["a","x"],["y","x"],["x","b"]]})",
       {"dangling_edge a->x []", "dangling_edge y->x []", "dangling_edge x->b []", "unreachable_stage b []"}},
      {"unreachable terminal after its stage",
       R"({"entry":"a","terminals":["a","t"],"stages":["a","t"]})",
       {"unreachable_stage t []", "unreachable_terminal t []"}},
      {"dead end", R"({"entry":"a","terminals":["c"],"stages":["a","b","c"],"edges":[["a","b"],["a","c"]]})",
       {"dead_end b [a b]"}},
      {"loop without exit",
       R"({"entry":"a","terminals":["c"],"stages":["a","b","c"],"edges":[["a","b"],["b","a"]]})",
       {"unreachable_stage c []", "unreachable_terminal c []", "no_exit_reachable a [a]",
        "no_exit_reachable b [a b]"}},
      {"no terminals", R"({"entry":"a","stages":["a","b"],"edges":[["a","b"]]})",
       {"no_exit_reachable a [a]", "dead_end b [a b]", "no_exit_reachable a [a]"}},
      {"ghost terminal", R"({"entry":"a","terminals":["ghost"],"stages":["a","b"],"edges":[["a","b"]]})",
       {"no_exit_reachable a [a]", "dead_end b [a b]"}},
      {"a terminal with outgoing edges",
       R"({"entry":"a","terminals":["a"],"stages":["a","b"],"edges":[["a","b"],["b","a"]]})", {}},
      {"witness tie", R"({"entry":"a","terminals":["a"],"stages":["a","b","c","d"],)"
                      R"("edges":[["a","b"],["a","c"],["b","d"],["c","d"],["b","a"],["c","a"]]})",
       {"dead_end d [a b d]"}},
      {"only edge to an undeclared stage",
       R"({"entry":"a","terminals":["c"],"stages":["a","b","c"],"edges":[["a","b"],["a","c"],["b","x"]]})",
       {"dangling_edge b->x []", "dead_end b [a b]"}},
      {"repeated stages are reported per occurrence",
       R"({"entry":"a","terminals":["a"],"stages":["a","b","b"]})",
       {"unreachable_stage b []", "unreachable_stage b []"}},
  };
  for (const auto& c : cases) {
    const auto report = verify_workflow_graph(read_ok<WorkflowGraph>(c.graph));
    EXPECT_EQ(summary(report), c.defects) << c.name;
    EXPECT_EQ(report.sound, c.defects.empty()) << c.name;
  }
}

TEST(VerifyWorkflowGraph, Explanations) {
  struct Row {
    const char* graph;
    std::vector<std::string> texts;
  };
  const std::vector<Row> rows = {
      {R"({"entry":""})", {"workflow has no entry stage"}},
      {R"({"entry":"start"})", {"entry stage 'start' is not a declared stage"}},
      {R"({"entry":"a","terminals":["a","t"],"stages":["a","t"],"edges":[["a","x"],["y","x"]]})",
       {"edge 'a'->'x' references an undeclared stage", "edge 'y'->'x' references two undeclared stage",
        "stage 't' is not reachable from entry 'a'", "terminal 't' is not reachable from entry 'a'"}},
      {R"({"entry":"a","stages":["a","b"],"edges":[["a","b"]]})",
       {"no terminal is reachable from stage 'a' \u2014 it is a trap or an exitless loop",
        "stage 'b' is non-terminal but has no outgoing edge \u2014 execution stalls",
        "workflow declares no terminal stages \u2014 it can never exit"}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> texts;
    for (const auto& d : verify_workflow_graph(read_ok<WorkflowGraph>(row.graph)).defects) texts.push_back(d.explanation);
    EXPECT_EQ(texts, row.texts) << row.graph;
  }
}

TEST(CheckTemporalPolicies, Table) {
  const char* review = R"({"entry":"a","stages":["a","review","deploy"],)"
                       R"("edges":[["a","review"],["review","deploy"],["a","deploy"]]})";
  const char* reviewed = R"({"entry":"a","stages":["a","review","deploy"],"edges":[["a","review"],["review","deploy"]]})";
  struct Row {
    const char* name;
    const char* graph;
    const char* policies;
    const char* report;
  };
  const std::vector<Row> rows = {
      {"no rules", review, "[]", R"({"compliant":true,"violations":[]})"},
      {"bypass", review, R"([{"kind":"precedes","earlier":"review","later":"deploy"}])",
       R"({"compliant":false,"violations":[{"policy":"review precedes deploy","stage":"deploy","witness":["a","deploy"],)"
       R"("explanation":"stage 'deploy' is reachable without first visiting required stage 'review' \u2014 the )"
       R"(precedence policy can be violated"}]})"},
      {"no bypass", reviewed, R"([{"earlier":"review","later":"deploy","kind":"precedes"}])",
       R"({"compliant":true,"violations":[]})"},
      {"entry as earlier", review, R"([["precedes","a","deploy"]])", R"({"compliant":true,"violations":[]})"},
      {"entry as later", reviewed, R"([["precedes","review","a","start first"]])",
       R"({"compliant":false,"violations":[{"policy":"start first","stage":"a","witness":["a"],)"
       R"("explanation":"stage 'a' is reachable without first visiting required stage 'review' \u2014 the )"
       R"(precedence policy can be violated"}]})"},
      {"unreachable later", R"({"entry":"a","stages":["a","b"]})", R"([["precedes","x","b"]])",
       R"({"compliant":true,"violations":[]})"},
      {"undeclared later", review, R"([["precedes","review","ghost"]])", R"({"compliant":true,"violations":[]})"},
      {"a null name", review, R"([{"kind":"precedes","earlier":"review","later":"deploy","name":null}])",
       R"({"compliant":false,"violations":[{"policy":"review precedes deploy","stage":"deploy","witness":["a","deploy"],)"
       R"("explanation":"stage 'deploy' is reachable without first visiting required stage 'review' \u2014 the )"
       R"(precedence policy can be violated"}]})"},
  };
  for (const auto& row : rows) {
    const auto report = check_temporal_policies(read_ok<WorkflowGraph>(row.graph),
                                                read_ok<std::vector<TemporalPolicy>>(row.policies));
    const auto expected = json::parse(row.report);
    ASSERT_TRUE(expected) << row.name;
    EXPECT_TRUE(json::exactly_equal(json::to_value(report), *expected)) << row.name << ": " << json::write(report);
  }
}

TEST(WitnessPath, ReadsBackThroughParents) {
  const ParentMap parents = {{"b", "a"}, {"c", "b"}, {"x", "y"}, {"y", "x"}};
  EXPECT_EQ(witness_path("a", "c", parents), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(witness_path("a", "a", parents), (std::vector<std::string>{"a"}));
  EXPECT_EQ(witness_path("a", "z", parents), (std::vector<std::string>{"z"}));
  EXPECT_EQ(witness_path("a", "c", {}), (std::vector<std::string>{"c"}));
  // A looping map ends instead of spinning.
  EXPECT_EQ(witness_path("a", "x", parents).size(), 5u);
}

TEST(Bfs, VisitsFromTheStart) {
  const Adjacency adjacency = {{"a", {"b", "c"}}, {"b", {"d"}}, {"c", {"d"}}};
  const auto search = bfs("a", adjacency);
  EXPECT_EQ(search.visited, (std::set<std::string, std::less<>>{"a", "b", "c", "d"}));
  EXPECT_EQ(search.parent, (ParentMap{{"b", "a"}, {"c", "a"}, {"d", "b"}}));
  EXPECT_EQ(bfs("lonely", adjacency).visited, (std::set<std::string, std::less<>>{"lonely"}));
}

TEST(WorkflowReaders, RefuseWhatDoesNotFit) {
  EXPECT_THAT(read_error<WorkflowGraph>(R"({"stages":["a"]})"), HasSubstr("missing field `entry`"));
  EXPECT_THAT(read_error<WorkflowEdge>(R"({"from":"a"})"), HasSubstr("missing field `to`"));
  EXPECT_THAT(read_error<TemporalPolicy>(R"({"earlier":"a","later":"b"})"), HasSubstr("missing field `kind`"));
  EXPECT_THAT(read_error<TemporalPolicy>(R"({"kind":"follows","earlier":"a","later":"b"})"),
              HasSubstr("unknown variant `follows`, expected `precedes`"));
  EXPECT_THAT(read_error<TemporalPolicy>(R"({"kind":"precedes","earlier":"a"})"), HasSubstr("missing field `later`"));
  EXPECT_EQ(json::write(read_ok<TemporalPolicy>(R"(["precedes","a","b"])")),
            R"({"kind":"precedes","earlier":"a","later":"b"})");
}

}  // namespace
}  // namespace halyn_verify::workflow_graph
