// The local decode loop on the scripted model, and sampling with scripted
// draws: budgets, end tokens, stop texts, failures, the cuts of top-k and
// nucleus sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fake_local_model.hpp"
#include "halyn/inference/tasks/chat_markup.hpp"
#include "halyn/inference/tasks/decode_loop.hpp"

namespace decode_loop_test {

using halyn_inference::Tensor;
using inference_tests::FakeLocalModel;
using namespace halyn_inference::tasks::generate;

GenerateRequest greedy(std::uint64_t max_tokens, std::vector<std::string> stop = {}) {
  GenerateRequest r;
  r.prompt = "p";
  r.params.temperature = 0.0;
  r.params.max_tokens = max_tokens;
  r.params.stop = std::move(stop);
  return r;
}

TEST(Generate, MaxTokensZeroStillEvaluatesThePrompt) {
  FakeLocalModel model;
  auto r = generate(greedy(0), model);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "");
  EXPECT_EQ(r->completion_tokens, 0U);
  EXPECT_EQ(r->prompt_tokens, 2U);
  EXPECT_TRUE(r->first_token_ms);
  EXPECT_EQ(model.forward_calls, 1U);
  EXPECT_EQ(model.clear_calls, 1U);
}

TEST(Generate, PromptThatEncodesToNothingRunsNoModel) {
  FakeLocalModel model;
  model.prompt_ids.clear();
  auto r = generate(greedy(10), model);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, GenerateResult{});
  EXPECT_EQ(model.forward_calls, 0U);
}

TEST(Generate, RendersTheTemplateAroundAPlainPrompt) {
  FakeLocalModel model;
  auto request = greedy(0);
  request.params.thinking = ThinkingMode::off;
  ASSERT_TRUE(generate(request, model));
  ASSERT_EQ(model.encoded.size(), 1U);
  EXPECT_EQ(model.encoded[0], apply_chat_template("p", std::nullopt, ThinkingMode::off));
}

struct Budget {
  std::uint64_t max_tokens;
  std::size_t prompt_length;
  std::size_t kept;
  const char* stderr_line;
};

class GeneratePromptBudget : public ::testing::TestWithParam<Budget> {};

TEST_P(GeneratePromptBudget, KeepsTheLastTokens) {
  FakeLocalModel model;
  model.prompt_ids.resize(GetParam().prompt_length);
  for (std::size_t i = 0; i < model.prompt_ids.size(); ++i) model.prompt_ids[i] = 2 + static_cast<std::uint32_t>(i % 2);
  model.prompt_ids.back() = 6;
  model.next_tokens = {FakeLocalModel::kEndOfTurn};
  ::testing::internal::CaptureStderr();
  auto r = generate(greedy(GetParam().max_tokens), model);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(err, GetParam().stderr_line);
  EXPECT_EQ(r->prompt_tokens, GetParam().kept);
  ASSERT_EQ(model.passes.size(), 1U);
  EXPECT_EQ(model.passes[0], std::make_pair(GetParam().kept, std::size_t{0}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GeneratePromptBudget,
    ::testing::Values(
        Budget{10000, 30000, 24576,
               "[halyn-inference] truncating prompt from 30000 to 24576 tokens (context_length=32768)\n"},
        Budget{100, 32668, 32668, ""},
        Budget{100, 32669, 32668,
               "[halyn-inference] truncating prompt from 32669 to 32668 tokens (context_length=32768)\n"}));

TEST(Generate, FirstTokenEndingTheTurnGivesNothing) {
  for (std::uint32_t end : {FakeLocalModel::kEndOfText, FakeLocalModel::kEndOfTurn}) {
    FakeLocalModel model;
    model.next_tokens = {end};
    auto r = generate(greedy(10), model);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "");
    EXPECT_EQ(r->completion_tokens, 0U);
    EXPECT_EQ(model.forward_calls, 1U);
  }
}

TEST(Generate, AbsentEndTokensNeverMatch) {
  FakeLocalModel model;
  model.vocabulary = {"a", "b"};
  model.prompt_ids = {0};
  model.next_tokens = {0, 1};
  auto r = generate(greedy(3), model);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "aba");
  EXPECT_EQ(r->completion_tokens, 3U);
}

TEST(Generate, StepsFeedOneTokenAtTheNextPosition) {
  FakeLocalModel model;
  model.next_tokens = {2, 3, FakeLocalModel::kEndOfTurn};
  auto r = generate(greedy(10), model);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "ab");
  EXPECT_EQ(r->completion_tokens, 2U);
  const std::vector<std::pair<std::size_t, std::size_t>> passes{{2, 0}, {1, 2}, {1, 3}};
  EXPECT_EQ(model.passes, passes);
}

TEST(Generate, StopTextEndsAtTheTokenThatBringsIt) {
  FakeLocalModel model;
  model.next_tokens = {2, 4, 3, 3};
  auto r = generate(greedy(10, {"\n"}), model);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "a");
  EXPECT_EQ(r->completion_tokens, 2U);
  EXPECT_EQ(model.forward_calls, 2U);
}

TEST(Generate, EmptyStopTextIsNoStop) {
  FakeLocalModel model;
  model.next_tokens = {2, 3, 3, FakeLocalModel::kEndOfTurn};
  auto r = generate(greedy(10, {""}), model);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "abb");
  EXPECT_EQ(model.forward_calls, 4U);
}

TEST(Generate, ThinkingBlockKeptOnlyWhenOn) {
  for (auto [mode, text] : {std::pair{ThinkingMode::on, "<think>c</think>a"}, std::pair{ThinkingMode::off, "a"},
                            std::pair{ThinkingMode::automatic, "a"}}) {
    FakeLocalModel model;
    model.vocabulary.push_back("<think>");
    model.vocabulary.push_back("</think>");
    model.next_tokens = {7, 6, 8, 2, FakeLocalModel::kEndOfTurn};
    auto request = greedy(10);
    request.params.thinking = mode;
    auto r = generate(request, model);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, text);
  }
}

TEST(Generate, FailureReturnsNoPartialText) {
  for (std::size_t failing : {1U, 3U}) {
    FakeLocalModel model;
    model.fail_forward_at = failing;
    auto r = generate(greedy(10), model);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "inference failed: forward: scripted failure");
  }
  FakeLocalModel model;
  model.fail_decode_at = 2;
  auto r = generate(greedy(10, {"x"}), model);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "tokenization error: scripted failure");
}

Tensor row(std::vector<float> values) {
  const std::size_t width = values.size();
  return *Tensor::from_f32({1, width}, std::move(values));
}

GenerateParams sampling(double temperature, std::uint64_t top_k, double top_p) {
  GenerateParams p;
  p.temperature = temperature;
  p.top_k = top_k;
  p.top_p = top_p;
  return p;
}

// The indices a sampler returns over draws spread evenly across [0, 1).
std::set<std::uint32_t> reachable(const Tensor& logits, const GenerateParams& params) {
  std::set<std::uint32_t> seen;
  constexpr int kDraws = 1000;
  for (int i = 0; i < kDraws; ++i) {
    const float r = static_cast<float>(i) / kDraws;
    auto token = sample_token(logits, params, [r] { return r; });
    EXPECT_TRUE(token);
    if (token) seen.insert(*token);
  }
  return seen;
}

TEST(SampleToken, GreedyNeverDraws) {
  int draws = 0;
  const UniformDraw counting = [&draws] {
    ++draws;
    return 0.5F;
  };
  for (double temperature : {0.0, -1.0}) {
    auto token = sample_token(row({1, 7, 3}), sampling(temperature, 0, 1.0), counting);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, 1U);
  }
  EXPECT_EQ(draws, 0);
  ASSERT_TRUE(sample_token(row({1, 7, 3}), sampling(1.0, 0, 1.0), counting));
  EXPECT_EQ(draws, 1);
}

struct Cut {
  std::vector<float> logits;
  std::uint64_t top_k;
  double top_p;
  std::set<std::uint32_t> reachable;
};

class SampleTokenCuts : public ::testing::TestWithParam<Cut> {};

TEST_P(SampleTokenCuts, ReachOnlyTheKeptIndices) {
  EXPECT_EQ(reachable(row(GetParam().logits), sampling(1.0, GetParam().top_k, GetParam().top_p)),
            GetParam().reachable);
}

// 64 logits, 0 but for the given ones: wide enough for the selection the
// sampler uses on a real vocabulary.
std::vector<float> wide(std::initializer_list<std::pair<std::size_t, float>> set) {
  std::vector<float> values(64, 0.0F);
  for (auto [index, value] : set) values[index] = value;
  return values;
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleTokenCuts,
                         ::testing::Values(Cut{{5, 4, 3, 2}, 1, 1.0, {0, 1}},      // k+1 survive
                                           Cut{{5, 4, 4, 2}, 1, 1.0, {0, 1, 2}},   // ties with the threshold
                                           Cut{{5, 4, 3, 2}, 4, 1.0, {0, 1, 2, 3}},  // k = vocabulary: no cut
                                           Cut{{5, 4, 3, 2}, 0, 1.0, {0, 1, 2, 3}},
                                           Cut{{2, 5, 5, 1}, 0, 0.0, {1}},          // nucleus 0: the first maximum
                                           Cut{{0, 0, 10}, 0, 0.5, {2}},
                                           Cut{wide({{10, 9}, {20, 8}, {30, 8}, {40, 8}}), 2, 1.0, {10, 20, 30, 40}},
                                           Cut{wide({{10, 9}, {20, 8}, {30, 7}, {40, 6}}), 2, 1.0, {10, 20, 30}},
                                           Cut{wide({{5, 3}, {9, 9}, {63, 9}}), 1, 0.0, {9}},
                                           Cut{wide({{5, 20}, {9, 20}, {63, 20}}), 1, 0.6, {5, 9}}));

TEST(SampleToken, NaNLogitsDoNotCrash) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (auto params : {sampling(1.0, 0, 1.0), sampling(1.0, 2, 0.5), sampling(0.0, 0, 1.0)}) {
    EXPECT_TRUE(sample_token(row({nan, 1, nan, 2}), params, [] { return 0.99F; }));
    EXPECT_TRUE(sample_token(row({nan, nan}), params, [] { return 0.5F; }));
  }
  EXPECT_TRUE(sample_token(row({1, 2}), sampling(std::nan(""), 0, 1.0), [] { return 0.5F; }));
}

TEST(SampleToken, RowPerPositionTakesTheLast) {
  auto logits = *Tensor::from_f32({1, 2, 3}, {9, 0, 0, 0, 0, 9});
  EXPECT_EQ(*sample_token(logits, sampling(0.0, 0, 1.0)), 2U);
}

TEST(SampleToken, StepFailuresNameTheStep) {
  const auto params = sampling(1.0, 0, 1.0);
  EXPECT_EQ(sample_token(*Tensor::from_f32({2, 1}, {1, 2}), params).error().message,
            "inference failed: squeeze: dimension 0 has size 2, not 1");
  EXPECT_EQ(sample_token(*Tensor::from_f32({1, 1, 1, 1}, {1}), params).error().message,
            "inference failed: to_vec: to_vec needs a tensor of rank 1, not 3");
  EXPECT_EQ(sample_token(*Tensor::from_f32({1, 0, 3}, {}), params).error().message,
            "inference failed: get last: last row of an empty tensor");
  EXPECT_EQ(sample_token(*Tensor::from_f32({1, 0}, {}), sampling(0.0, 0, 1.0)).error().message,
            "inference failed: argmax: argmax of an empty tensor");
}

TEST(SampleToken, EmptyVocabularyGivesTheFallbackIndex) {
  EXPECT_EQ(*sample_token(*Tensor::from_f32({1, 0}, {}), sampling(1.0, 0, 1.0)), 0U);
}

TEST(RandF32, InTheUnitIntervalOn24Bits) {
  for (int i = 0; i < 10000; ++i) {
    const float r = rand_f32();
    ASSERT_GE(r, 0.0F);
    ASSERT_LT(r, 1.0F);
    ASSERT_EQ(r * 16777216.0F, std::floor(r * 16777216.0F));
  }
}

}  // namespace decode_loop_test
