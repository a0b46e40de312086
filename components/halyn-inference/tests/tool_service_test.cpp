#include "halyn/inference/tool_service/tool_service.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_world.hpp"
#include "fake_embedding_model.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "registry_rows.hpp"

namespace tool_service_test {

namespace json = halyn_core::json;
using halyn_inference::tool_service::EmbeddingSlot;
using halyn_inference::tool_service::InferenceToolService;
using halyn_inference::tool_service::ToolOutcome;

json::Json parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Json();
}

struct ToolWorld {
  engine_world::World world;
  std::shared_ptr<halyn_inference::InferenceEngine> engine = world.engine(
      {registry_rows::row("acme/chat", "Chat", registry_rows::kRemote)});
  // Names a row no registry has, so any load attempt fails loudly.
  EmbeddingSlot embedding{.model = "nobody/no-embedding-model"};

  ToolOutcome run(std::string name, std::string_view parameters) {
    return halyn_core::block_on(
        halyn_inference::tool_service::execute_tool(engine, embedding, std::move(name), parse(parameters)));
  }
};

struct FailureCase {
  std::string tool;
  std::string parameters;
  std::string text;
};

TEST(ToolService, FailuresAreThePlainInferenceFailureWithTheirText) {
  const std::vector<FailureCase> cases = {
      {"infer", R"({"model":"m"})", "inference failed: bad params: missing field `prompt`"},
      {"embed", R"({"texts":"a"})", "inference failed: bad params: invalid type: string \"a\", expected a sequence"},
      {"classify", R"({"text":"t"})", "inference failed: bad params: missing field `labels`"},
      {"synthesize", R"({"text":"hi","ref_text":"a","reference_text":"b"})",
       "inference failed: bad params: duplicate field `reference_text`"},
      {"transcribe", R"({"audio_path":"/tmp/a.wav"})",
       "inference failed: transcribe: no speech-to-text backend is available on this platform"},
      {"synthesize", R"({"text":"hi"})",
       "inference failed: synthesize: no text-to-speech backend is available on this platform"},
      {"paint", R"({})", "inference failed: unknown inference tool `paint`"},
      {"classify", R"({"text":"t","labels":["Yes","yes!"],"model":"nope"})",
       "classify: invalid labels: "},
      {"classify", R"({"text":"t","labels":["a","b"],"model":"nope"})", "model not found: nope"},
  };
  ToolWorld tools;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.parameters);
    auto answer = tools.run(c.tool, c.parameters);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().display().starts_with(c.text)) << answer.error().display();
  }
}

TEST(ToolService, EmbedWithoutTextsLoadsNothing) {
  ToolWorld tools;
  auto answer = tools.run("embed", R"({"texts":[]})");
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, parse(R"({"embeddings":[]})"));
  auto slot = tools.embedding.backend.try_read();
  ASSERT_TRUE(slot);
  EXPECT_EQ(**slot, nullptr);
}

TEST(ToolService, EmbedUsesTheLoadedModelInInputOrder) {
  struct Case {
    std::string parameters;
    std::vector<std::string> inputs;
  };
  const std::vector<Case> cases = {
      {R"({"texts":["ab","c"]})", {"ab", "c"}},
      {R"({"texts":["ab"],"is_query":true})", {"Instruct: Retrieve relevant memory facts\nQuery: ab"}},
      {R"({"texts":["ab"],"is_query":true,"instruction":"Find"})", {"Instruct: Find\nQuery: ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    ToolWorld tools;
    auto model = std::make_shared<inference_tests::FakeEmbeddingModel>();
    *halyn_core::block_on(tools.embedding.backend.write()) = model;
    auto answer = tools.run("embed", c.parameters);
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(model->inputs, c.inputs);
    ASSERT_EQ((*answer)["embeddings"].size(), c.inputs.size());
    // The fake's vector is the one length of its input.
    for (std::size_t i = 0; i < c.inputs.size(); ++i)
      EXPECT_EQ((*answer)["embeddings"][i], parse(fmt::format("[{}]", c.inputs[i].size())));
  }
}

TEST(ToolService, EmbedReportsAModelThatCannotBeMadePresent) {
  ToolWorld tools;
  auto answer = tools.run("embed", R"({"texts":["a"]})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().display(), "model not found: nobody/no-embedding-model");
}

TEST(ToolService, AFailedClassificationLeavesNothingPending) {
  ToolWorld tools;
  auto answer = tools.run("classify", R"({"text":"t","labels":["a","b"],"model":"acme/chat"})");
  ASSERT_FALSE(answer);
  auto tracker = tools.engine->outcomes->try_read();
  ASSERT_TRUE(tracker);
  EXPECT_TRUE((*tracker)->pending().empty());
}

TEST(ToolService, InferAnswerCarriesUsageAndModel) {
  halyn_inference::InferenceResult result;
  result.text = "hello";
  result.model_used = "acme/chat";
  result.latency_ms = 12;
  result.usage = halyn_inference::protocol::ApiUsage{.input_tokens = 7, .output_tokens = 3};
  EXPECT_EQ(halyn_inference::tool_service::infer_answer(result),
            parse(R"({"latency_ms":12,"model_used":"acme/chat","text":"hello","tool_calls":[],)"
                  R"("usage":{"completion_tokens":3,"prompt_tokens":7}})"));
  result.usage.reset();
  EXPECT_EQ(halyn_inference::tool_service::infer_answer(result)["usage"],
            parse(R"({"completion_tokens":0,"prompt_tokens":0})"));
}

TEST(ToolService, TheServiceAnswersTheSeamsFailureWithTheSameText) {
  engine_world::World world;
  InferenceToolService service(world.engine({}));
  auto answer = halyn_core::block_on(service.execute_tool("infer", parse(R"({"model":"m"})")));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, halyn_engine::executor::InferenceErrc::failed);
  EXPECT_EQ(answer.error().display(), "inference failed: bad params: missing field `prompt`");
}

}  // namespace tool_service_test
