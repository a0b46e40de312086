// How deep records may nest. Steps nest through bodies and sub-workflows,
// and every reader, writer, copy and destructor follows that nesting on the
// stack; the JSON reader's limit (the 512th nested container is refused)
// bounds them all. It must stay above what the engine runs: a checkpoint of
// a run through 31 nested sub-workflows (the most the engine accepts) nests
// deeper than 128 containers and has to read back for the run to resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "halyn/workflow/result.hpp"
#include "workflow_fixtures.hpp"

namespace nesting_depth_test {

namespace json = halyn_core::json;
using halyn_workflow::PausedWorkflow;
using halyn_workflow::StageStep;
using halyn_workflow::Workflow;
using halyn_workflow::WorkflowResult;
using namespace workflow_fixtures;

const std::string kTime = R"("2025-03-01T08:00:00Z")";

std::string workflow_of(const std::string& id, const std::string& stages, const std::string& edges = "") {
  return R"({"id":")" + id + R"(","name":"n","start":"s","stages":[)" + stages + R"(],"edges":[)" + edges +
         R"(],"max_iterations":100,"metadata":{}})";
}

std::string stage_of(const std::string& id, const std::string& step) {
  return R"({"id":")" + id + R"(","name":"S","step":)" + step + R"(,"metadata":{}})";
}

// A document whose stage "s" runs `levels` nested sub-workflows, the
// innermost running a proposal, with `more_stages` and `edges` at the top;
// written form.
std::string nested_document(int levels, const std::string& more_stages = "", const std::string& edges = "") {
  std::string doc = workflow_of("w0", stage_of("s", R"({"type":"proposal","proposal":)" + kProposal + "}"));
  for (int k = 1; k <= levels; ++k) {
    const std::string stage = stage_of("s", R"({"type":"sub_workflow","workflow":)" + doc + "}");
    doc = k < levels ? workflow_of("w" + std::to_string(k), stage) : workflow_of("top", stage + more_stages, edges);
  }
  return doc;
}

std::string stage_result_of(const std::string& output) {
  return R"({"stage_id":"s","stage_name":"S","status":"succeeded","output":)" + output + R"(,"duration_ms":1.5})";
}

// The result of a run of nested_document(levels); written form.
std::string nested_result(int levels) {
  std::string result;
  for (int k = 0; k <= levels; ++k) {
    const std::string output = k == 0 ? R"({"type":"proposal","result":)" + proposal_result("1") + "}"
                                      : R"({"type":"sub_workflow","result":)" + result + "}";
    result = R"({"workflow_id":"w)" + std::to_string(k) + R"(","workflow_name":"n","status":"completed","stages":[)" +
             stage_result_of(output) + R"(],"compensations":[],"duration_ms":1.5,"timestamp":)" + kTime +
             R"(,"final_state":{}})";
  }
  return result;
}

// Containers open at the deepest point of `text` (which holds no brackets
// inside strings).
int depth_of(const std::string& text) {
  int depth = 0;
  int deepest = 0;
  for (char c : text) {
    if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

template <class T>
std::string read_and_write(const std::string& text) {
  auto read = json::read<T>(text);
  return read ? json::write(*read) : read.error().message;
}

// Equal texts, or where they part (these texts are too long to print whole).
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  const auto parted = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const std::size_t at = static_cast<std::size_t>(parted.first - got.begin());
  return ::testing::AssertionFailure() << "texts part at byte " << at << ": got \"" << got.substr(at, 80)
                                       << "\", want \"" << want.substr(at, 80) << '"';
}

// A run paused at a gate after a stage that ran 31 nested sub-workflows.
TEST(NestingDepth, ACheckpointOfThirtyOneNestedSubWorkflowsReadsBack) {
  const std::string document = nested_document(
      31, "," + stage_of("gate", R"({"type":"approval","prompt":"ok?","fields":[],"output_key":"answer"})"),
      R"({"from":"s","to":"gate","conditions":[],"label":""})");
  const std::string ran = stage_result_of(R"({"type":"sub_workflow","result":)" + nested_result(30) + "}");
  const std::string checkpoint =
      R"({"run_id":"0123456789abcdef0123456789abcdef","workflow":)" + document +
      R"(,"paused_stage_id":"gate","prompt":"ok?","fields":[],"output_key":"answer","wf_state":{},"stage_results":[)" +
      ran + R"(],"completed_stage_ids":["s"],"iterations":2,"prior_duration_ms":1.5,"created_at":)" + kTime + "}";
  const std::string paused_result = R"({"workflow_id":"top","workflow_name":"n","status":"paused","stages":[)" + ran +
                                    R"(],"compensations":[],"duration_ms":1.5,"timestamp":)" + kTime +
                                    R"(,"final_state":{},"paused":)" + checkpoint + "}";
  ASSERT_GT(depth_of(checkpoint), 128);

  EXPECT_TRUE(same_text(read_and_write<Workflow>(document), document));
  EXPECT_TRUE(same_text(read_and_write<PausedWorkflow>(checkpoint), checkpoint));
  EXPECT_TRUE(same_text(read_and_write<WorkflowResult>(paused_result), paused_result));

  auto original = read_onto_heap<WorkflowResult>(paused_result);
  ASSERT_NE(original, nullptr);
  const WorkflowResult copy = *original;
  original.reset();
  EXPECT_TRUE(same_text(json::write(copy), paused_result));
}

// A workflow whose metadata holds `arrays` nested arrays: 2 + arrays
// containers deep.
std::string metadata_nest(int arrays) {
  return R"({"id":"w","name":"n","start":"s","stages":[],"edges":[],"max_iterations":100,"metadata":{"k":)" +
         std::string(arrays, '[') + std::string(arrays, ']') + "}}";
}

TEST(NestingDepth, TheReaderRefusesThe512thContainer) {
  const std::size_t first_array = metadata_nest(0).find(R"("k":)") + 4;
  // The 512th container is the 510th array, whose bracket is at this column.
  const std::string refusal = "recursion limit exceeded at line 1 column " + std::to_string(first_array + 510);
  EXPECT_TRUE(same_text(read_and_write<Workflow>(metadata_nest(509)), metadata_nest(509)));
  EXPECT_TRUE(same_text(read_and_write<Workflow>(metadata_nest(511)), refusal));
  EXPECT_TRUE(same_text(read_and_write<Workflow>(metadata_nest(100'000)), refusal));
}

TEST(NestingDepth, LoopBodiesNestUpToTheLimit) {
  const std::string loop_head = R"({"type":"loop_until","max_iterations":1,"body":)";
  const auto loops = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += loop_head;
    return text + kDedupStep + std::string(count, '}');
  };
  EXPECT_TRUE(same_text(read_and_write<StageStep>(loops(10'000)),
                        "recursion limit exceeded at line 1 column " + std::to_string(511 * loop_head.size() + 1)));

  // 510 loops around a dedup: 511 containers, the deepest a step may be.
  std::string written;
  for (int i = 0; i < 510; ++i) written += R"({"type":"loop_until","body":)";
  written += kDedupStep;
  for (int i = 0; i < 510; ++i) written += R"(,"until":[],"max_iterations":1})";
  EXPECT_TRUE(same_text(read_and_write<StageStep>(loops(510)), written));
  auto original = read_onto_heap<StageStep>(written);
  ASSERT_NE(original, nullptr);
  const StageStep copy = *original;
  original.reset();
  EXPECT_TRUE(same_text(json::write(copy), written));
  EXPECT_TRUE(same_text(json::write(json::read_value<StageStep>(json::to_value(copy)).value()), written));
}

}  // namespace nesting_depth_test
