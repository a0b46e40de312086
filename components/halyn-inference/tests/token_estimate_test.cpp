#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/inference/token_estimate.hpp"
#include "routing_rows.hpp"

namespace token_estimate_test {

using halyn_inference::estimated_tokens;
using halyn_inference::routing_cache_estimates;
using halyn_inference::TokenEstimate;
using halyn_inference::registry::UnifiedRegistry;
using halyn_inference::tasks::generate::GenerateRequest;
using halyn_inference_types::Message;
using routing_rows::Row;
namespace cb = halyn_inference_types::content_block;

GenerateRequest prompt_of(std::string prompt) {
  GenerateRequest request;
  request.prompt = std::move(prompt);
  return request;
}

TEST(TokenEstimate, AddsThePartsOfTheRequest) {
  auto tool = halyn_core::json::parse(R"({"name":"x"})");  // [{"name":"x"}]: 14 bytes
  ASSERT_TRUE(tool);
  struct Case {
    const char* name;
    GenerateRequest request;
    std::uint64_t tokens;
  };
  std::vector<Case> cases;
  cases.push_back({"an empty prompt counts 1", prompt_of(""), 1});
  cases.push_back({"3 bytes count 1", prompt_of("abc"), 1});
  cases.push_back({"9 bytes count 2", prompt_of("abcdefghi"), 2});
  {
    auto r = prompt_of("abcdefgh");
    r.context = "xy";
    cases.push_back({"a short context counts 1", r, 2 + 1});
  }
  {
    auto r = prompt_of("abcdefgh");
    r.tools = std::vector<halyn_core::json::Json>{};
    cases.push_back({"an empty tool list counts 1", r, 2 + 1});
    r.tools = std::vector<halyn_core::json::Json>{*tool};
    cases.push_back({"a tool list by its bytes, rounded down", r, 2 + 3});
  }
  {
    auto r = prompt_of("abcdefgh");
    r.images = std::vector<halyn_inference_types::ContentBlock>{cb::ImageUrl{"u", "auto"}};
    r.messages = std::vector<Message>{Message::UserMultimodal{{cb::Text{"0123456789"}}}};
    cases.push_back({"images and history", r, 2 + 258 + 3});
  }
  const UnifiedRegistry empty;
  for (const auto& c : cases) {
    EXPECT_EQ(estimated_tokens(c.request, std::nullopt, empty), (TokenEstimate{c.tokens, 0, true})) << c.name;
  }
}

TEST(TokenEstimate, ChecksTheNamedModelsWindow) {
  const UnifiedRegistry registry("/m", "/s",
                                 {Row("vendor/small").name("Small").context(8192), Row("big").context(9096),
                                  Row("open").context(0)});
  auto request = prompt_of(std::string(20000, 'a'));  // 5000 tokens
  request.params.max_tokens = 4096;
  struct Case {
    std::optional<std::string_view> model;
    TokenEstimate expected;
  };
  const Case cases[] = {
      {std::nullopt, {5000, 0, true}},
      {"vendor/small", {5000, 8192, false}},
      {"SMALL", {5000, 8192, false}},       // by name, ignoring ASCII case
      {"VENDOR/SMALL", {5000, 0, true}},    // ids match exactly
      {"big", {5000, 9096, true}},          // 5000 + 4096 fits exactly
      {"open", {5000, 0, true}},
      {"unknown", {5000, 0, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimated_tokens(request, c.model, registry), c.expected) << c.model.value_or("(none)");
  }
}

TEST(TokenEstimate, CacheEstimatesStayWithinTheInput) {
  struct Case {
    std::uint64_t input, read, write;
    std::pair<std::uint64_t, std::uint64_t> expected;
  };
  const Case cases[] = {
      {1000, 1200, 500, {1000, 0}},
      {1000, 300, 500, {300, 500}},
      {1000, 300, 900, {300, 700}},
      {1000, 0, 0, {0, 0}},
      {0, 10, 10, {0, 0}},
  };
  for (const auto& c : cases) {
    auto request = prompt_of("x");
    request.params.estimated_cache_read_input_tokens = c.read;
    request.params.estimated_cache_write_input_tokens = c.write;
    EXPECT_EQ(routing_cache_estimates(request, c.input), c.expected) << c.input << " " << c.read << " " << c.write;
  }
}

}  // namespace token_estimate_test
