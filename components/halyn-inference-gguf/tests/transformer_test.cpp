#include "halyn/inference/backend/local_gguf/transformer.hpp"

#include <gtest/gtest.h>

#include "gguf_fixtures.hpp"

namespace transformer_test {

using gguf_fixtures::fixtures;
using gguf_fixtures::Json;
using gguf_fixtures::max_difference;
using namespace halyn_inference::backend::local_gguf;

const std::vector<std::uint32_t> kPrompt = {17, 230, 5, 411, 96, 300, 42, 8, 501, 77, 150, 64};
constexpr int kSteps = 8;

std::unique_ptr<Transformer> load(const std::filesystem::path& dir, TransformerOptions options = {.threads = 2}) {
  auto file = GgufFile::open(halyn_core::default_file_system(), dir / "model.gguf");
  if (!file) {
    ADD_FAILURE() << file.error().message;
    return nullptr;
  }
  auto model = Transformer::load(std::move(*file), options);
  if (!model) {
    ADD_FAILURE() << model.error().message;
    return nullptr;
  }
  return std::move(*model);
}

Json reference(const std::filesystem::path& dir, const std::vector<std::uint32_t>& prompt, int steps) {
  Json request = {{"prompt", prompt}, {"steps", steps}};
  return gguf_fixtures::run_json_script("ref_forward.py", {dir.string(), halyn_core::json::write(request)});
}

struct ForwardCase {
  std::string name;
  Json spec;
  float atol;
};

std::vector<ForwardCase> forward_cases() {
  return {
      {"dense-f32-tied", {{"type", "f32"}, {"tied", true}, {"layers", 2}, {"heads", 4}, {"kv_heads", 2}}, 1e-4f},
      {"dense-f32-mha", {{"type", "f32"}, {"tied", false}, {"layers", 1}, {"heads", 4}, {"kv_heads", 4}}, 1e-4f},
      {"dense-f16-mqa", {{"type", "f16"}, {"tied", false}, {"layers", 2}, {"heads", 4}, {"kv_heads", 1}}, 1e-4f},
      {"dense-q8_0", {{"type", "q8_0"}, {"tied", true}, {"layers", 2}, {"heads", 4}, {"kv_heads", 2}}, 1e-3f},
      {"dense-q4_k", {{"type", "q4_k"}, {"tied", false}, {"layers", 2}, {"heads", 4}, {"kv_heads", 2}}, 1e-3f},
      {"dense-q6_k", {{"type", "q6_k"}, {"tied", true}, {"layers", 1}, {"heads", 4}, {"kv_heads", 1}}, 1e-3f},
      {"moe-f32", {{"arch", "qwen3moe"}, {"type", "f32"}, {"tied", true}, {"layers", 2}, {"heads", 4}, {"kv_heads", 2}},
       1e-4f},
      {"moe-q8_0", {{"arch", "qwen3moe"}, {"type", "q8_0"}, {"tied", false}, {"layers", 1}, {"heads", 4}, {"kv_heads", 2}},
       1e-3f},
      {"moe-q4_k-q6_k",
       {{"arch", "qwen3moe"}, {"type", "q4_k"}, {"embd_type", "q6_k"}, {"tied", true}, {"layers", 2}, {"heads", 4},
        {"kv_heads", 2}},
       1e-3f},
  };
}

// The prompt, then eight greedy steps one token at a time through the
// cache, each compared with numpy's recomputation of the whole sequence.
TEST(Transformer, ForwardMatchesTheReferenceAtEveryCachedStep) {
  for (const auto& c : forward_cases()) {
    SCOPED_TRACE(c.name);
    auto dir = fixtures().model(c.name, c.spec);
    Json ref = reference(dir, kPrompt, kSteps);
    auto model = load(dir);
    ASSERT_TRUE(model);
    auto first = model->forward(kPrompt, 0);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_LE(max_difference(*first, gguf_fixtures::floats(ref["logits"][0])), c.atol);
    const auto tokens = gguf_fixtures::ids(ref["tokens"]);
    ASSERT_EQ(tokens.size(), std::size_t{kSteps});
    std::vector<std::vector<float>> run;
    for (int s = 0; s < kSteps; ++s) {
      const std::uint32_t token = tokens[s];
      auto logits = model->forward(std::span(&token, 1), kPrompt.size() + s);
      ASSERT_TRUE(logits) << logits.error().message;
      EXPECT_LE(max_difference(*logits, gguf_fixtures::floats(ref["logits"][s + 1])), c.atol) << "step " << s;
      run.push_back(std::move(*logits));
    }
    EXPECT_EQ(model->cached(), kPrompt.size() + kSteps);

    // A second generation after clearing the cache repeats the first exactly.
    model->clear_kv_cache();
    EXPECT_EQ(model->cached(), 0u);
    auto again = model->forward(kPrompt, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    for (int s = 0; s < kSteps; ++s) {
      const std::uint32_t token = tokens[s];
      auto logits = model->forward(std::span(&token, 1), kPrompt.size() + s);
      ASSERT_TRUE(logits);
      EXPECT_EQ(*logits, run[s]) << "step " << s;
    }
  }
}

// Prompts of lengths that leave partial tiles of tokens, every case against
// numpy's recomputation.
TEST(Transformer, PromptsOfEveryTileRemainderMatchTheReference) {
  for (const auto& c : forward_cases()) {
    SCOPED_TRACE(c.name);
    auto dir = fixtures().model(c.name, c.spec);
    auto model = load(dir);
    ASSERT_TRUE(model);
    for (std::size_t length : {1, 3, 17, 64}) {
      std::vector<std::uint32_t> prompt(length);
      for (std::size_t i = 0; i < length; ++i) prompt[i] = (kPrompt[i % kPrompt.size()] + 7 * static_cast<std::uint32_t>(i)) % 512;
      Json ref = reference(dir, prompt, 0);
      model->clear_kv_cache();
      auto logits = model->forward(prompt, 0);
      ASSERT_TRUE(logits) << logits.error().message;
      EXPECT_LE(max_difference(*logits, gguf_fixtures::floats(ref["logits"][0])), c.atol) << length << " tokens";
    }
  }
}

// Each output row and each block of attention queries is computed whole by
// one thread, so the thread count changes nothing, bit for bit; the prompt
// spans several blocks of queries.
TEST(Transformer, OneToFourThreadsGiveTheSameLogits) {
  std::vector<std::uint32_t> prompt;
  for (std::uint32_t i = 0; i < 40; ++i) prompt.push_back((kPrompt[i % kPrompt.size()] + 11 * i) % 512);
  for (const auto& c : {forward_cases()[3], forward_cases()[4], forward_cases()[8]}) {
    SCOPED_TRACE(c.name);
    auto dir = fixtures().model(c.name, c.spec);
    auto one = load(dir, {.threads = 1});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->threads(), 1u);
    auto a = one->forward(prompt, 0);
    ASSERT_TRUE(a);
    const std::uint32_t next = 9;
    auto a_next = one->forward(std::span(&next, 1), prompt.size());
    ASSERT_TRUE(a_next);
    for (std::size_t threads : {2, 3, 4}) {
      auto many = load(dir, {.threads = threads});
      ASSERT_TRUE(many);
      EXPECT_EQ(many->threads(), threads);
      auto b = many->forward(prompt, 0);
      ASSERT_TRUE(b);
      EXPECT_EQ(*a, *b) << threads << " threads";
      b = many->forward(std::span(&next, 1), prompt.size());
      ASSERT_TRUE(b);
      EXPECT_EQ(*a_next, *b) << threads << " threads";
    }
  }
}

TEST(Transformer, APositionBeforeTheCachedLengthOverwritesFromThere) {
  auto c = forward_cases()[0];
  auto dir = fixtures().model(c.name, c.spec);
  auto model = load(dir);
  ASSERT_TRUE(model);
  ASSERT_TRUE(model->forward(kPrompt, 0));
  const std::uint32_t a = 3, b = 250;
  ASSERT_TRUE(model->forward(std::span(&a, 1), kPrompt.size()));
  // Back to position 8: the prompt's last four tokens and `a` are replaced.
  const std::vector<std::uint32_t> tail = {b, b};
  auto logits = model->forward(tail, 8);
  ASSERT_TRUE(logits) << logits.error().message;
  EXPECT_EQ(model->cached(), 10u);
  std::vector<std::uint32_t> sequence(kPrompt.begin(), kPrompt.begin() + 8);
  sequence.insert(sequence.end(), tail.begin(), tail.end());
  Json ref = reference(dir, sequence, 0);
  EXPECT_LE(max_difference(*logits, gguf_fixtures::floats(ref["logits"][0])), c.atol);
}

TEST(Transformer, ForwardRefusesWhatTheCacheCannotHoldAndChangesNothing) {
  struct Case {
    std::string name;
    Json spec;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{
           {"dense-f32-tied", forward_cases()[0].spec, "inference failed: forward: "},
           {"moe-f32", forward_cases()[6].spec, "inference failed: forward moe: "},
       }) {
    SCOPED_TRACE(c.name);
    auto model = load(fixtures().model(c.name, c.spec), {.threads = 2, .context_cap = 32});
    ASSERT_TRUE(model);
    EXPECT_EQ(model->capacity(), 32u);
    const std::vector<std::uint32_t> five = {1, 2, 3, 4, 5};
    ASSERT_TRUE(model->forward(five, 0));
    struct Refusal {
      std::vector<std::uint32_t> ids;
      std::size_t position;
      std::string text;
    };
    for (const auto& r : std::vector<Refusal>{
             {{6}, 7, "position 7 is beyond the 5 cached positions"},
             {std::vector<std::uint32_t>(28, 1), 5, "context of 32 positions exceeded"},
             {std::vector<std::uint32_t>(33, 1), 0, "context of 32 positions exceeded"},
             {{}, 5, "no token ids to run"},
             {{100000}, 5, "token id 100000 is outside the vocabulary of "},
         }) {
      auto result = model->forward(r.ids, r.position);
      ASSERT_FALSE(result) << r.text;
      EXPECT_EQ(result.error().kind, halyn_inference::InferenceErrc::inference_failed);
      EXPECT_TRUE(result.error().message.starts_with(c.prefix + r.text)) << result.error().message;
      EXPECT_EQ(model->cached(), 5u) << r.text;
    }
    // The context fills exactly to its capacity.
    EXPECT_TRUE(model->forward(std::vector<std::uint32_t>(27, 1), 5));
    EXPECT_EQ(model->cached(), 32u);
  }
}

TEST(Transformer, LoadRefusesOtherArchitecturesAndIncompleteModels) {
  struct Case {
    std::string name;
    Json spec;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {"arch-llama", {{"arch", "llama"}, {"layers", 1}}, "unsupported architecture 'llama'"},
           {"omit-up", {{"layers", 2}, {"omit", {"blk.1.ffn_up.weight"}}}, "missing tensor blk.1.ffn_up.weight"},
           {"omit-experts",
            {{"arch", "qwen3moe"}, {"layers", 1}, {"omit", {"blk.0.ffn_down_exps.weight"}}},
            "missing tensor blk.0.ffn_down_exps.weight"},
           {"omit-norm", {{"layers", 1}, {"omit", {"output_norm.weight"}}}, "missing tensor output_norm.weight"},
       }) {
    auto file = GgufFile::open(halyn_core::default_file_system(), fixtures().model(c.name, c.spec) / "model.gguf");
    ASSERT_TRUE(file) << file.error().message;
    auto model = Transformer::load(std::move(*file), {.threads = 1});
    ASSERT_FALSE(model) << c.name;
    EXPECT_TRUE(model.error().message.starts_with("inference failed: tensor: " + c.text)) << model.error().message;
  }
}

}  // namespace transformer_test
