// The workflow document's records: what reading keeps, defaults and drops,
// how it refuses, and the lookups by id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/testing/record_cases.hpp"
#include "halyn/workflow/types.hpp"
#include "workflow_fixtures.hpp"

namespace workflow_document_test {

namespace json = halyn_core::json;
using halyn_workflow::Workflow;
using record_cases::Case;
using namespace workflow_fixtures;

const std::string kHead = R"({"id":"w","name":"n","start":"s",)";
const std::string kDefaults = R"("max_iterations":100,"metadata":{}})";

// A document of the one stage `stage` (a JSON text).
std::string with_stage(const std::string& stage) {
  return kHead + R"("stages":[)" + stage + R"(],"edges":[],)" + kDefaults;
}

std::string with_edge(const std::string& edge) {
  return kHead + R"("stages":[],"edges":[)" + edge + "]," + kDefaults;
}

const std::string kStageHead = R"({"id":"a","name":"A","step":)" + kDedupStep;

TEST(WorkflowDocument, WrittenForms) {
  const Case cases[] = {
      {kHead + R"("stages":[],"edges":[]})", kHead + R"("stages":[],"edges":[],)" + kDefaults},
      {kHead + R"("goal":null,"stages":[],"edges":[]})", kHead + R"("stages":[],"edges":[],)" + kDefaults},
      {kHead + R"("goal":"  ","stages":[],"edges":[]})", kHead + R"("goal":"  ","stages":[],"edges":[],)" + kDefaults},
      {kHead + R"("stages":[],"edges":[],"max_iterations":0,"metadata":{"z":{"b":1,"a":[2]}},"ID":1,"extra":[{}]})",
       kHead + R"("stages":[],"edges":[],"max_iterations":0,"metadata":{"z":{"a":[2],"b":1}}})"},
      {kHead + R"("stages":[],"edges":[],"max_iterations":4294967295})",
       kHead + R"("stages":[],"edges":[],"max_iterations":4294967295,"metadata":{}})"},
      // The array form; a trailing optional value may be left off.
      {R"(["w","n","s",null,[],[]])", kHead + R"("stages":[],"edges":[],)" + kDefaults},
      {R"(["w","n","s","g",[],[],7,{"k":true}])",
       kHead + R"("goal":"g","stages":[],"edges":[],"max_iterations":7,"metadata":{"k":true}})"},
      // Stages: the optional members left out when absent, metadata always written.
      {with_stage(kStageHead + "}"), with_stage(kStageHead + R"(,"metadata":{}})")},
      {with_stage(kStageHead + R"(,"compensation":null,"timeout_ms":null,"metadata":{"k":1}})"),
       with_stage(kStageHead + R"(,"metadata":{"k":1}})")},
      {with_stage(kStageHead + R"(,"timeout_ms":18446744073709551615})"),
       with_stage(kStageHead + R"(,"timeout_ms":18446744073709551615,"metadata":{}})")},
      {with_stage(kStageHead + R"(,"compensation":{"stage_id":"x","type":"stage_ref"}})"),
       with_stage(kStageHead + R"(,"compensation":{"type":"stage_ref","stage_id":"x"},"metadata":{}})")},
      {with_stage(kStageHead + R"(,"compensation":{"proposal":)" + kProposal + R"(,"type":"proposal","note":1}})"),
       with_stage(kStageHead + R"(,"compensation":{"type":"proposal","proposal":)" + kProposal + R"(},"metadata":{}})")},
      {with_stage(kStageHead + R"(,"compensation":["stage_ref","x"],"timeout_ms":0})"),
       with_stage(kStageHead + R"(,"compensation":{"type":"stage_ref","stage_id":"x"},"timeout_ms":0,"metadata":{}})")},
      {with_stage(R"(["a","A",)" + kDedupStep + "]"), with_stage(kStageHead + R"(,"metadata":{}})")},
      // Edges: conditions and label written also when empty.
      {with_edge(R"({"from":"a","to":"b"})"), with_edge(R"({"from":"a","to":"b","conditions":[],"label":""})")},
      {with_edge(R"({"label":"go","to":"b","from":"a","conditions":[{"key":"k","x":0}]})"),
       with_edge(R"({"from":"a","to":"b","conditions":[{"key":"k","operator":"eq","value":null,)"
                 R"("description":""}],"label":"go"})")},
      {with_edge(R"(["a","b"])"), with_edge(R"({"from":"a","to":"b","conditions":[],"label":""})")},
  };
  for (const Case& c : cases) record_cases::expect_outcome<Workflow>(c);
}

TEST(WorkflowDocument, Refusals) {
  const std::string stage_ref = R"({"type":"stage_ref","stage_id":"x"})";
  const Case cases[] = {
      {R"({"id":"w","name":"n","stages":[]})", "missing field `start`"},
      {R"({"ID":"w","name":"n","start":"s","Stages":[],"edges":[]})", "missing field `id`"},
      {R"({"id":"w","name":"n","start":"s","Stages":[],"edges":[]})", "missing field `stages`"},
      {kHead + R"("stages":[],"edges":[],"max_iterations":-1})", "invalid value: integer `-1`, expected u32"},
      {kHead + R"("stages":[],"edges":[],"max_iterations":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {kHead + R"("stages":[],"edges":[],"max_iterations":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {kHead + R"("stages":[],"edges":[],"max_iterations":null})", "invalid type: null, expected u32"},
      {kHead + R"("name":"m","stages":[],"edges":[]})", "duplicate field `name`"},
      {kHead + R"("goal":5,"stages":[],"edges":[]})", "invalid type: integer `5`, expected a string"},
      {kHead + R"("stages":null,"edges":[]})", "invalid type: null, expected a sequence"},
      {kHead + R"("stages":[],"edges":[],"metadata":null})", "invalid type: null, expected a map"},
      {kHead + R"("stages":[],"edges":[],"metadata":[1]})", "invalid type: sequence, expected a map"},
      {R"(["w","n"])", "invalid length 2, expected struct Workflow with 8 elements"},
      {R"("w")", "invalid type: string \"w\", expected struct Workflow"},
      {with_stage(R"({"id":"a","name":"A"})"), "missing field `step`"},
      {with_stage(R"(["a","A"])"), "invalid length 2, expected struct Stage with 6 elements"},
      {with_stage(kStageHead + R"(,"timeout_ms":-5})"), "invalid value: integer `-5`, expected u64"},
      {with_stage(kStageHead + R"(,"metadata":"x"})"), "invalid type: string \"x\", expected a map"},
      {with_stage(kStageHead + R"(,"compensation":"x"})"),
       "invalid type: string \"x\", expected internally tagged enum CompensationHandler"},
      {with_stage(kStageHead + R"(,"compensation":{"type":"undo","stage_id":"x"}})"),
       "unknown variant `undo`, expected `proposal` or `stage_ref`"},
      {with_stage(kStageHead + R"(,"compensation":{"type":"stage_ref"}})"), "missing field `stage_id`"},
      {with_stage(kStageHead + R"(,"compensation":{"stage_id":"x"}})"), "missing field `type`"},
      {with_stage(kStageHead + R"(,"compensation":["stage_ref"]})"),
       "invalid length 0, expected struct variant CompensationHandler::StageRef with 1 element"},
      {with_stage(kStageHead + R"(,"compensation":{"type":"proposal"}})"), "missing field `proposal`"},
      {with_stage(kStageHead + R"(,"compensation":)" + stage_ref + R"(,"compensation":)" + stage_ref + "}"),
       "duplicate field `compensation`"},
      {with_edge(R"({"from":"a"})"), "missing field `to`"},
      {with_edge(R"(["a"])"), "invalid length 1, expected struct Edge with 4 elements"},
      {with_edge(R"({"from":"a","to":"b","label":null})"), "invalid type: null, expected a string"},
      {with_edge(R"({"from":"a","to":"b","conditions":[{"operator":"eq"}]})"), "missing field `key`"},
  };
  for (const Case& c : cases) record_cases::expect_outcome<Workflow>(c);
}

TEST(WorkflowDocument, AChainIsAnArrayOfDocuments) {
  auto chain = json::read<std::vector<Workflow>>("[" + empty_workflow("a") + "," + empty_workflow("b") + "]");
  ASSERT_TRUE(chain) << chain.error().message;
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[1].id, "b");
  auto broken = json::read<std::vector<Workflow>>("[" + empty_workflow("a") + R"(,{"id":"b"}])");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "missing field `name` at line 1 column 103");
}

TEST(WorkflowDocument, LookupsTakeDocumentOrder) {
  const std::string stage = R"(,"name":"N","step":)" + kDedupStep + "}";
  auto doc = json::read<Workflow>(kHead + R"("stages":[{"id":"a")" + stage + R"(,{"id":"b")" + stage +
                                  R"(,{"id":"a","name":"second","step":)" + kDedupStep +
                                  R"(}],"edges":[{"from":"a","to":"b","label":"1"},{"from":"b","to":"a"},)"
                                  R"({"from":"a","to":"a","label":"2"}]})");
  ASSERT_TRUE(doc) << doc.error().message;
  ASSERT_NE(doc->stage("a"), nullptr);
  EXPECT_EQ(doc->stage("a")->name, "N");
  EXPECT_EQ(doc->stage("A"), nullptr);
  EXPECT_EQ(doc->stage(""), nullptr);
  EXPECT_EQ(Workflow{}.stage("a"), nullptr);

  const auto edges = doc->outgoing_edges("a");
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0], &doc->edges[0]);
  EXPECT_EQ(edges[1], &doc->edges[2]);
  EXPECT_TRUE(doc->outgoing_edges("c").empty());
}

TEST(WorkflowDocument, AGenericValueListsKeysAscending) {
  auto doc = json::read<Workflow>(with_stage(kStageHead + R"(,"timeout_ms":5})"));
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(json::write(json::to_value(*doc)),
            R"({"edges":[],"id":"w","max_iterations":100,"metadata":{},"name":"n","stages":[{"id":"a",)"
            R"("metadata":{},"name":"A","step":{"into":"b","items_from":"a","store":"s","type":"dedup"},)"
            R"("timeout_ms":5}],"start":"s"})");
}

}  // namespace workflow_document_test
