#include <gtest/gtest.h>

#include "halyn/inference_types/message.hpp"
#include "halyn/testing/record_cases.hpp"

namespace message_json_test {

using halyn_inference_types::Message;
using halyn_inference_types::ThinkingBlock;
using halyn_inference_types::ToolCall;
using record_cases::Case;

TEST(MessageJson, WrittenForms) {
  const Case cases[] = {
      {R"({"role":"assistant"})", R"({"role":"assistant","content":"","tool_calls":[],"local_last_resort":false})"},
      {R"({"role":"assistant","model_id":null,"local_last_resort":true})",
       R"({"role":"assistant","content":"","tool_calls":[],"local_last_resort":true})"},
      {R"({"content":"hi","model_id":"m","role":"assistant","thinking":[{"text":"t","signature":"s"}],)"
       R"("tool_calls":[{"name":"f","arguments":{"b":1,"a":[true]}},{"id":"c1","name":"g","arguments":{}}]})",
       R"({"role":"assistant","content":"hi","tool_calls":[{"name":"f","arguments":{"a":[true],"b":1}},)"
       R"({"id":"c1","name":"g","arguments":{}}],"thinking":[{"text":"t","signature":"s"}],"model_id":"m",)"
       R"("local_last_resort":false})"},
      {R"({"role":"tool_result","tool_use_id":"t","content":"x","ok":null})",
       R"({"role":"tool_result","tool_use_id":"t","content":"x"})"},
      {R"({"role":"tool_result","tool_use_id":"t","content":"x","provenance":"internal"})",
       R"({"role":"tool_result","tool_use_id":"t","content":"x"})"},
      {R"({"ok":true,"provenance":"external","role":"tool_result","tool_use_id":"t","content":"x"})",
       R"({"role":"tool_result","tool_use_id":"t","content":"x","provenance":"external","ok":true})"},
      {R"({"role":"user","content":"hello","name":"ana"})", R"({"role":"user","content":"hello"})"},
      {R"({"role":"system","content":""})", R"({"role":"system","content":""})"},
      {R"({"role":"user_multimodal","content":[{"type":"text","text":"look"},{"type":"image_url","url":"u"}]})",
       R"({"role":"user_multimodal","content":[{"type":"text","text":"look"},)"
       R"({"type":"image_url","url":"u","detail":"auto"}]})"},
      {R"({"role":"provider_output_items","protocol":"openai-responses","items":[]})",
       R"({"role":"provider_output_items","protocol":"openai-responses","items":[]})"},
      {R"({"role":"provider_output_items","protocol":"p","items":[{"type":"reasoning","id":"r1"},3,null]})",
       R"({"role":"provider_output_items","protocol":"p","items":[{"id":"r1","type":"reasoning"},3,null]})"},
      {R"(["user","hi"])", R"({"role":"user","content":"hi"})"},
  };
  for (const Case& c : cases) record_cases::expect_outcome<Message>(c);
}

TEST(MessageJson, Refusals) {
  const Case cases[] = {
      {R"({"role":"Assistant"})",
       "unknown variant `Assistant`, expected one of `system`, `user`, `user_multimodal`, `assistant`, "
       "`tool_result`, `provider_output_items`"},
      {R"({"role":"tool","content":"x"})",
       "unknown variant `tool`, expected one of `system`, `user`, `user_multimodal`, `assistant`, `tool_result`, "
       "`provider_output_items`"},
      {R"({"content":"x"})", "missing field `role`"},
      {R"({"role":"user","role":"user","content":"x"})", "duplicate field `role`"},
      {R"({"role":"user_multimodal","content":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"role":"user","content":[]})", "invalid type: sequence, expected a string"},
      {R"({"role":"user"})", "missing field `content`"},
      {R"({"role":"user","content":null})", "invalid type: null, expected a string"},
      {R"({"role":"assistant","tool_calls":[{"name":"f","arguments":"{}"}]})",
       "invalid type: string \"{}\", expected a map"},
      {R"({"role":"assistant","tool_calls":[{"name":"f"}]})", "missing field `arguments`"},
      {R"({"role":"assistant","tool_calls":null})", "invalid type: null, expected a sequence"},
      {R"({"role":"assistant","local_last_resort":null})", "invalid type: null, expected a boolean"},
      {R"({"role":"user","content":"a","content":"b"})", "duplicate field `content`"},
      {R"({"role":"tool_result","content":"x"})", "missing field `tool_use_id`"},
      {R"({"role":"tool_result","tool_use_id":"t","content":"x","provenance":"External"})",
       "unknown variant `External`, expected `internal` or `external`"},
      {R"({"role":"provider_output_items","protocol":"p"})", "missing field `items`"},
      {R"("user")", "invalid type: string \"user\", expected internally tagged enum Message"},
      {"null", "invalid type: null, expected internally tagged enum Message"},
  };
  for (const Case& c : cases) record_cases::expect_outcome<Message>(c);
}

TEST(MessageJson, ToolCallsAndThinkingBlocks) {
  const Case calls[] = {
      {R"({"name":"f","arguments":{},"id":null,"extra":1})", R"({"name":"f","arguments":{}})"},
      {R"({"id":"c","name":"f","arguments":{"z":{"y":2,"x":1}}})",
       R"({"id":"c","name":"f","arguments":{"z":{"x":1,"y":2}}})"},
      {R"({"name":"f","arguments":[]})", "invalid type: sequence, expected a map"},
      {R"({"name":"f","name":"g","arguments":{}})", "duplicate field `name`"},
  };
  for (const Case& c : calls) record_cases::expect_outcome<ToolCall>(c);
  const Case blocks[] = {
      {"{}", R"({"text":""})"},
      {R"({"text":"t","signature":null,"redacted_data":"r"})", R"({"text":"t","redacted_data":"r"})"},
      {R"({"text":null})", "invalid type: null, expected a string"},
  };
  for (const Case& c : blocks) record_cases::expect_outcome<ThinkingBlock>(c);
}

TEST(MessageJson, TextAndParsedValueGiveTheSameRecord) {
  const char* text =
      R"({"role":"assistant","content":"c","tool_calls":[{"id":"1","name":"n","arguments":{"k":[1,2.5]}}]})";
  const auto from_text = halyn_core::json::read<Message>(text);
  const auto from_value = halyn_core::json::read_value<Message>(*halyn_core::json::parse(text));
  ASSERT_TRUE(from_text && from_value);
  EXPECT_EQ(*from_text, *from_value);
  EXPECT_EQ(halyn_core::json::to_value(*from_text).dump(), halyn_core::json::parse(halyn_core::json::write(*from_text))->dump());
}

}  // namespace message_json_test
