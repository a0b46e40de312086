#include "halyn/inference/backend/local_gguf/gguf_backends.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "gguf_fixtures.hpp"
#include "halyn/inference/tasks/chat_markup.hpp"
#include "halyn/inference/tasks/decode_loop.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace gguf_backends_test {

using gguf_fixtures::fixtures;
using gguf_fixtures::Json;
using halyn_inference::InferenceErrc;
using namespace halyn_inference::backend::local_gguf;

const Json kEmbeddingModel = {{"type", "q8_0"},
                              {"layers", 2},
                              {"tokenizer", {{"template", "<|endoftext|>"}, {"merges_as_text", true}}}};

std::filesystem::path copy_of(const std::filesystem::path& from, const halyn_testing::ScratchDir& scratch,
                              const std::string& name) {
  auto to = scratch / name;
  std::filesystem::create_directories(to);
  for (const char* file : {"model.gguf", "tokenizer.json"}) {
    if (std::filesystem::exists(from / file)) std::filesystem::copy_file(from / file, to / file);
  }
  return to;
}

void cut_file(const std::filesystem::path& path, std::size_t keep) { std::filesystem::resize_file(path, keep); }

// A damaged or missing file is the error the engine purges and re-fetches
// on; nothing crashes.
TEST(GgufBackends, LoadFailuresNameTheirCause) {
  auto good = fixtures().model("backend-dense", {{"type", "q8_0"}, {"layers", 1}});
  halyn_testing::ScratchDir scratch;
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> damage;
    InferenceErrc kind;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"no model file", [](const auto& d) { std::filesystem::remove(d / "model.gguf"); }, InferenceErrc::io,
       "io error: "},
      {"no tokenizer", [](const auto& d) { std::filesystem::remove(d / "tokenizer.json"); }, InferenceErrc::io,
       "io error: "},
      {"model is a directory",
       [](const auto& d) {
         std::filesystem::remove(d / "model.gguf");
         std::filesystem::create_directory(d / "model.gguf");
       },
       InferenceErrc::io, "io error: "},
      {"truncated model", [](const auto& d) { cut_file(d / "model.gguf", 5000); }, InferenceErrc::inference_failed,
       "inference failed: tensor: "},
      {"not a model", [](const auto& d) { std::ofstream(d / "model.gguf") << "PK\3\4 not a gguf file at all"; },
       InferenceErrc::inference_failed, "inference failed: tensor: not a GGUF file"},
      {"truncated tokenizer", [](const auto& d) { cut_file(d / "tokenizer.json", 300); }, InferenceErrc::tokenization,
       "tokenization error: tokenizer.json: "},
  };
  for (const auto& c : cases) {
    auto dir = copy_of(good, scratch, c.name);
    c.damage(dir);
    auto text = GgufTextBackend::load(dir, {}, {.threads = 1});
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error().kind, c.kind) << c.name;
    EXPECT_TRUE(text.error().message.starts_with(c.prefix)) << c.name << ": " << text.error().message;
    auto embedding = GgufEmbeddingBackend::load(dir, {}, {.threads = 1});
    ASSERT_FALSE(embedding) << c.name;
    EXPECT_EQ(embedding.error().message, text.error().message);
  }
}

TEST(GgufBackends, TheTextBackendAnswersLogitsOfOneRowOverTheVocabulary) {
  auto dir = fixtures().model("backend-dense", {{"type", "q8_0"}, {"layers", 1}});
  auto backend = GgufTextBackend::load(dir, {.words = {7, 1}}, {.threads = 2});
  ASSERT_TRUE(backend) << backend.error().message;
  LocalGgufBackend& model = **backend;
  auto ids = model.encode("<|im_start|>user\nhello<|im_end|>");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->front(), model.token_id("<|im_start|>"));
  EXPECT_EQ(*model.decode(*ids), "user\nhello");
  auto logits = model.forward(*ids, 0);
  ASSERT_TRUE(logits) << logits.error().message;
  EXPECT_EQ(logits->shape(), (std::vector<std::size_t>{1, (*backend)->model().config().vocab}));
  EXPECT_EQ(model.eos_token_id(), model.token_id("<|endoftext|>"));
  model.clear_kv_cache();
  auto beyond = model.forward(*ids, 3);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message, "inference failed: forward: position 3 is beyond the 0 cached positions");
}

TEST(GgufBackends, EmbedOneIsTheUnitLastTokenStateOfTheReference) {
  auto dir = fixtures().model("backend-embed", kEmbeddingModel);
  auto backend = GgufEmbeddingBackend::load(dir, {}, {.threads = 2});
  ASSERT_TRUE(backend) << backend.error().message;
  auto text_side = GgufTextBackend::load(dir, {}, {.threads = 1});
  ASSERT_TRUE(text_side);
  for (const std::string text : {"what is the capital of France?", "caf\u00e9", "x"}) {
    auto ids = (*text_side)->encode(text);
    ASSERT_TRUE(ids);
    // The template appends the end-of-text token.
    EXPECT_EQ(ids->back(), (*text_side)->eos_token_id());
    Json ref = gguf_fixtures::run_json_script("ref_forward.py",
                                              {dir.string(), halyn_core::json::write(Json{{"embed", *ids}})});
    auto vector = (*backend)->embed_one(text);
    ASSERT_TRUE(vector) << vector.error().message;
    EXPECT_LE(gguf_fixtures::max_difference(*vector, gguf_fixtures::floats(ref["embedding"])), 1e-4f) << text;
    double norm = 0;
    for (float v : *vector) norm += double{v} * v;
    EXPECT_NEAR(norm, 1.0, 1e-5);
  }
}

TEST(GgufBackends, EmbedQueryEmbedsTheInstructionThenTheQuery) {
  auto dir = fixtures().model("backend-embed", kEmbeddingModel);
  auto backend = GgufEmbeddingBackend::load(dir, {}, {.threads = 2});
  ASSERT_TRUE(backend) << backend.error().message;
  auto query = (*backend)->embed_query("weather in Lisbon", "Given a query, retrieve relevant passages");
  auto whole = (*backend)->embed_one("Instruct: Given a query, retrieve relevant passages\nQuery: weather in Lisbon");
  auto swapped = (*backend)->embed_one("Instruct: weather in Lisbon\nQuery: Given a query, retrieve relevant passages");
  ASSERT_TRUE(query && whole && swapped);
  EXPECT_EQ(*query, *whole);
  EXPECT_NE(*query, *swapped);
}

// The decode loop at temperature 0 on the runtime continues the prompt with
// numpy's greedy tokens, one for one.
TEST(GgufBackends, GreedyGenerationFollowsTheReference) {
  namespace generate = halyn_inference::tasks::generate;
  for (const std::string name : {"generate-dense", "generate-moe"}) {
    SCOPED_TRACE(name);
    const Json spec = name == "generate-dense"
                          ? Json{{"type", "q8_0"}, {"layers", 1}, {"context", 256}}
                          : Json{{"arch", "qwen3moe"}, {"type", "q4_k"}, {"layers", 2}, {"context", 256}};
    auto dir = fixtures().model(name, spec);
    auto backend = GgufTextBackend::load(dir, {}, {.threads = 3});
    ASSERT_TRUE(backend) << backend.error().message;
    generate::GenerateRequest request;
    request.prompt = "Tell me about the weather in Lisbon.";
    request.params.temperature = 0;
    request.params.max_tokens = 8;
    request.params.thinking = generate::ThinkingMode::off;
    const std::string prompt = generate::apply_chat_template(request.prompt, std::nullopt, request.params.thinking);
    auto prompt_ids = (*backend)->encode(prompt);
    ASSERT_TRUE(prompt_ids);
    Json ref = gguf_fixtures::run_json_script(
        "ref_forward.py", {dir.string(), halyn_core::json::write(Json{{"prompt", *prompt_ids}, {"steps", 8}})});
    std::vector<std::uint32_t> expected;
    for (std::uint32_t token : gguf_fixtures::ids(ref["tokens"])) {
      if (token == (*backend)->eos_token_id() || token == (*backend)->token_id("<|im_end|>")) break;
      expected.push_back(token);
    }
    ASSERT_FALSE(expected.empty()) << "the fixture ends its turn at once";
    auto result = generate::generate(std::move(request), **backend);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->prompt_tokens, prompt_ids->size());
    EXPECT_EQ(result->completion_tokens, expected.size());
    EXPECT_EQ(result->text, generate::strip_thinking(*(*backend)->decode(expected), generate::ThinkingMode::off));
  }
}

}  // namespace gguf_backends_test
