// The generate request, its parameters, response format and intent hint as
// read from parsed JSON: what each edge case reads to, or the one message
// it fails with.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "halyn/core/json_codec.hpp"
#include "halyn/inference/intent.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace generate_request_test {

namespace json = halyn_core::json;
using halyn_inference::intent::IntentHint;
using halyn_inference::intent::TaskHint;
using namespace halyn_inference::tasks::generate;

json::Json parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Json();
}

struct Refused {
  const char* json;
  const char* message;
};

class GenerateRequestRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(GenerateRequestRefused, WithTheReadersMessage) {
  auto r = GenerateRequest::deserialize(parsed(GetParam().json));
  ASSERT_FALSE(r) << GetParam().json;
  EXPECT_EQ(r.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateRequestRefused,
    ::testing::Values(
        Refused{R"({"model":"m"})", "missing field `prompt`"},
        Refused{R"(["p"])", "invalid length 1, expected struct GenerateRequest with 14 elements"},
        Refused{R"([])", "invalid length 0, expected struct GenerateRequest with 14 elements"},
        Refused{R"(["p",null,{},null,null,null,null,null,false,null,null,null,null,null,1])",
                "invalid length 15, expected fewer elements in array"},
        Refused{R"("p")", "invalid type: string \"p\", expected struct GenerateRequest"},
        Refused{R"({"prompt":"","params":null})", "invalid type: null, expected struct GenerateParams"},
        Refused{R"({"prompt":"","params":"x"})", "invalid type: string \"x\", expected struct GenerateParams"},
        Refused{R"({"prompt":"","params":{"max_tokens":-1}})", "invalid value: integer `-1`, expected u64"},
        Refused{R"({"prompt":"","params":{"top_k":2.5}})", "invalid type: floating point `2.5`, expected u64"},
        Refused{R"({"prompt":"","params":{"strict_model":null}})", "invalid type: null, expected a boolean"},
        Refused{R"({"prompt":"","cache_control":null})", "invalid type: null, expected a boolean"},
        Refused{R"({"prompt":"","params":{"thinking":"ON"}})",
                "unknown variant `ON`, expected one of `auto`, `on`, `off`"},
        Refused{R"({"prompt":"","params":{"thinking":{"off":null,"on":null}}})",
                "invalid value: map, expected map with a single key"},
        Refused{R"({"prompt":"","params":{"thinking":1}})", "invalid type: integer `1`, expected string or map"},
        Refused{R"({"prompt":"","params":{"cache_ttl":"1h"}})",
                "unknown variant `1h`, expected `five_minutes` or `one_hour`"},
        Refused{R"({"prompt":"","params":{"workload":"local-preferred"}})",
                "unknown variant `local-preferred`, expected one of `interactive`, `batch`, `background`, "
                "`local_preferred`, `fastest`, `quality`"},
        Refused{R"({"prompt":"","response_format":{"type":"json_schema"}})", "missing field `schema`"},
        Refused{R"({"prompt":"","response_format":{"schema":{}}})", "missing field `type`"},
        Refused{R"({"prompt":"","response_format":{"type":"xml"}})",
                "unknown variant `xml`, expected `json_schema` or `json_object`"},
        Refused{R"({"prompt":"","response_format":"json"})",
                "invalid type: string \"json\", expected internally tagged enum ResponseFormat"},
        Refused{R"({"prompt":"","response_format":{"type":"json_schema","schema":{},"strict":null}})",
                "invalid type: null, expected a boolean"},
        Refused{R"({"prompt":"","intent":{"task":"Reasoning"}})",
                "unknown variant `Reasoning`, expected one of `chat`, `classify`, `reasoning`, `code`"},
        Refused{R"({"prompt":"","intent":{"task":{"code":null,"chat":null}}})",
                "invalid value: map, expected map with a single key"},
        Refused{R"({"prompt":"","intent":{"exclude_models":"x"}})",
                "invalid type: string \"x\", expected a sequence"},
        Refused{R"({"prompt":"","intent":{"strict_exclusions":null}})", "invalid type: null, expected a boolean"},
        Refused{R"({"prompt":"","intent":"chat"})", "invalid type: string \"chat\", expected struct IntentHint"},
        // A wrong value is found before the missing key.
        Refused{R"({"params":{"top_k":-2}})", "invalid value: integer `-2`, expected u64"}));

struct Read {
  const char* json;
  std::function<void(const GenerateRequest&)> check;
};

class GenerateRequestRead : public ::testing::TestWithParam<Read> {};

TEST_P(GenerateRequestRead, Fields) {
  auto r = GenerateRequest::deserialize(parsed(GetParam().json));
  ASSERT_TRUE(r) << GetParam().json << ": " << r.error().message;
  GetParam().check(*r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateRequestRead,
    ::testing::Values(
        Read{R"({"prompt":""})",
             [](const GenerateRequest& r) {
               EXPECT_EQ(r.prompt, "");
               EXPECT_FALSE(r.model || r.context || r.context_stable_prefix || r.tools || r.images || r.messages ||
                            r.response_format || r.intent || r.client_ref || r.expected_row_digest ||
                            r.expected_catalog_revision || r.work_context);
               EXPECT_FALSE(r.cache_control);
               const GenerateParams& p = r.params;
               EXPECT_EQ(p.temperature, 0.7);
               EXPECT_EQ(p.top_p, 0.9);
               EXPECT_EQ(p.top_k, 0U);
               EXPECT_EQ(p.max_tokens, 4096U);
               EXPECT_TRUE(p.stop.empty());
               EXPECT_EQ(p.budget_tokens, 0U);
               EXPECT_EQ(p.workload, RoutingWorkload::interactive);
               EXPECT_EQ(p.thinking, ThinkingMode::automatic);
               EXPECT_EQ(p.cache_ttl, CacheTtl::five_minutes);
               EXPECT_EQ(p.estimated_cache_read_input_tokens, 0U);
               EXPECT_EQ(p.estimated_cache_write_input_tokens, 0U);
               EXPECT_FALSE(p.strict_model || p.tool_choice || p.parallel_tool_calls);
             }},
        Read{R"({"prompt":"p","params":{}})", [](const GenerateRequest& r) { EXPECT_EQ(r.params, GenerateParams{}); }},
        Read{R"(["p",null])", [](const GenerateRequest& r) { EXPECT_EQ(r.prompt, "p"); }},
        Read{R"(["p","m",[0.5]])",
             [](const GenerateRequest& r) {
               EXPECT_EQ(r.model, "m");
               EXPECT_EQ(r.params.temperature, 0.5);
             }},
        Read{R"({"prompt":"","params":{"temperature":1}})",
             [](const GenerateRequest& r) { EXPECT_EQ(r.params.temperature, 1.0); }},
        Read{R"({"prompt":"","model":null,"params":{"parallel_tool_calls":null,"tool_choice":null}})",
             [](const GenerateRequest& r) { EXPECT_FALSE(r.model || r.params.parallel_tool_calls); }},
        Read{R"({"prompt":"","params":{"thinking":{"off":null},"workload":"local_preferred"}})",
             [](const GenerateRequest& r) {
               EXPECT_EQ(r.params.thinking, ThinkingMode::off);
               EXPECT_EQ(r.params.workload, RoutingWorkload::local_preferred);
             }},
        Read{R"({"prompt":"","response_format":{"type":"json_object","schema":{"a":1}}})",
             [](const GenerateRequest& r) {
               ASSERT_TRUE(r.response_format);
               EXPECT_TRUE(std::holds_alternative<ResponseFormat::JsonObject>(*r.response_format));
             }},
        Read{R"({"prompt":"","response_format":{"type":"json_schema","schema":true,"zzz":1}})",
             [](const GenerateRequest& r) {
               ASSERT_TRUE(r.response_format);
               const auto& s = std::get<ResponseFormat::JsonSchema>(*r.response_format);
               EXPECT_TRUE(json::exactly_equal(s.schema, json::Json(true)));
               EXPECT_FALSE(s.strict);
               EXPECT_FALSE(s.name);
             }},
        Read{R"({"prompt":"","intent":null})", [](const GenerateRequest& r) { EXPECT_FALSE(r.intent); }},
        Read{R"({"prompt":"","intent":{}})",
             [](const GenerateRequest& r) {
               ASSERT_TRUE(r.intent);
               EXPECT_EQ(*r.intent, IntentHint{});
             }},
        Read{R"({"prompt":"","intent":{"task":{"code":null},"require":["vision"],"prefer_fats":"x"}})",
             [](const GenerateRequest& r) {
               ASSERT_TRUE(r.intent);
               EXPECT_EQ(r.intent->task, TaskHint::code);
               EXPECT_EQ(r.intent->require.size(), 1U);
               EXPECT_FALSE(r.intent->prefer_fast);
             }},
        Read{R"({"prompt":"","intent":{"task":null}})",
             [](const GenerateRequest& r) { EXPECT_FALSE(r.intent->task); }},
        // Keys the record does not know are ignored, whatever they are named.
        Read{R"({"prompt":"","work_context":{"api_base":"https://x","account_id":"a"},"unknown":[1]})",
             [](const GenerateRequest& r) { EXPECT_FALSE(r.work_context); }},
        Read{R"({"prompt":"","messages":[{"role":"user","content":"hi"}],"tools":[{"name":"t"}]})",
             [](const GenerateRequest& r) {
               EXPECT_EQ(r.messages->size(), 1U);
               EXPECT_EQ(r.tools->size(), 1U);
             }}));

TEST(GenerateRequest, CopyIsDeepWithTheWorkContext) {
  auto read = GenerateRequest::deserialize(parsed(R"({"prompt":"p","messages":[{"role":"user","content":"u"}]})"));
  ASSERT_TRUE(read);
  GenerateRequest original = std::move(*read);
  original.work_context = halyn_context::WorkContext{"https://api.example", "acct", "org"};
  GenerateRequest copy = original.clone();
  original.work_context->account_id = "changed";
  std::get<halyn_inference_types::Message::User>((*original.messages)[0]).content = "changed";
  EXPECT_EQ(copy.work_context->account_id, "acct");
  EXPECT_EQ(copy.work_context->organization_id, "org");
  EXPECT_EQ(std::get<halyn_inference_types::Message::User>((*copy.messages)[0]).content, "u");
}

TEST(GenerateRequest, WorkloadTraceNames) {
  const std::pair<RoutingWorkload, const char*> cases[] = {
      {RoutingWorkload::interactive, "Interactive"}, {RoutingWorkload::batch, "Batch"},
      {RoutingWorkload::background, "Background"},   {RoutingWorkload::local_preferred, "LocalPreferred"},
      {RoutingWorkload::fastest, "Fastest"},         {RoutingWorkload::quality, "Quality"}};
  for (const auto& [workload, name] : cases) EXPECT_EQ(trace_name(workload), name);
}

TEST(IntentHint, ArrayFormAndWrongTypes) {
  auto hint = IntentHint::deserialize(parsed(R"(["chat",[],["x"],true])"));
  ASSERT_TRUE(hint) << hint.error().message;
  EXPECT_EQ(hint->task, TaskHint::chat);
  EXPECT_EQ(hint->exclude_models, std::vector<std::string>{"x"});
  EXPECT_TRUE(hint->strict_exclusions);
  EXPECT_EQ(IntentHint::deserialize(parsed("[null,[],[],false,false,false,false,false,false,1]")).error().message,
            "invalid length 10, expected fewer elements in array");
  EXPECT_EQ(IntentHint::deserialize(parsed("5")).error().message, "invalid type: integer `5`, expected struct IntentHint");
}

}  // namespace generate_request_test
