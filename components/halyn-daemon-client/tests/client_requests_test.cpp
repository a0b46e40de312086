#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/daemon_client/client_requests.hpp"
#include "halyn/daemon_client/proxy_tools.hpp"

namespace {

using namespace halyn_daemon_client;
using Json = halyn_core::json::Json;
namespace json = halyn_core::json;

std::string call_json(std::string_view params) {
  return json::write(tool_handler_call(tool_execute_request(*json::parse(params))));
}

TEST(ToolCallTest, MissingMembersTakeTheirDefaultsInFixedKeyOrder) {
  EXPECT_EQ(call_json(R"({"tool":"t"})"),
            R"({"action_id":"","attempt":1,"params":null,"request_id":"","session_id":null,"timeout_ms":null,)"
            R"("tool":"t"})");
  EXPECT_EQ(call_json("null"), call_json("{}"));
}

TEST(ToolCallTest, GivenMembersAreCarriedAndParametersRenamed) {
  EXPECT_EQ(call_json(R"({"tool":"t","parameters":{"b":1,"a":[2]},"action_id":"a1","request_id":"r",)"
                      R"("timeout_ms":250,"session_id":"s","attempt":3,"extra":true})"),
            R"({"action_id":"a1","attempt":3,"params":{"a":[2],"b":1},"request_id":"r","session_id":"s",)"
            R"("timeout_ms":250,"tool":"t"})");
}

TEST(ToolCallTest, MembersOfAnotherTypeCountAsMissing) {
  for (const char* params : {R"({"timeout_ms":2.5,"attempt":"2"})", R"({"timeout_ms":-1,"attempt":-3})",
                             R"({"tool":5,"action_id":null,"request_id":[],"session_id":false})"}) {
    EXPECT_EQ(call_json(params), call_json("{}")) << params;
  }
}

TEST(VoiceEventTest, SessionAndEvent) {
  struct Case {
    const char* params;
    const char* session_id;
    std::optional<Json> event;
  };
  for (const Case& c : {Case{R"({"session_id":"s","event":{"z":1,"a":"x"}})", "s", Json{{"a", "x"}, {"z", 1}}},
                        Case{R"({"event":null})", "", Json(nullptr)}, Case{R"({"session_id":7})", "", std::nullopt},
                        Case{"[1]", "", std::nullopt}}) {
    auto event = voice_event_from_params(*json::parse(c.params));
    EXPECT_EQ(event.session_id, c.session_id) << c.params;
    EXPECT_EQ(event.event, c.event) << c.params;
  }
}

TEST(CancelledRequestIdTest, OnlyNonEmptyStrings) {
  EXPECT_EQ(cancelled_request_id(Json{{"request_id", "r1"}}), "r1");
  for (Json params : {Json{{"request_id", ""}}, Json{{"request_id", 5}}, Json::object(), Json()}) {
    EXPECT_FALSE(cancelled_request_id(params)) << params.dump();
  }
}

TEST(ChatSessionIdTest, OnlyNonEmptyStrings) {
  EXPECT_EQ(chat_session_id(Json::parse(R"({"session_id":"s","prompt":"p"})")), "s");
  for (const char* text : {R"({"session_id":""})", R"({"session_id":1})", R"("not an object")", "null"}) {
    EXPECT_FALSE(chat_session_id(Json::parse(text))) << text;
  }
}

TEST(ChatEventParamsTest, DeltaIsNullWhenAbsent) {
  EXPECT_EQ(json::write(chat_event_params("s", "done", std::nullopt)),
            R"({"delta":null,"kind":"done","session_id":"s"})");
  EXPECT_EQ(json::write(chat_event_params("s", "token", "hi")), R"({"delta":"hi","kind":"token","session_id":"s"})");
}

TEST(ProposalSubmitParamsTest, SessionIdWhenGivenEvenEmptyScopeWhenGiven) {
  EXPECT_EQ(json::write(proposal_submit_params(Json::array(), std::nullopt, std::nullopt)), R"({"proposal":[]})");
  EXPECT_EQ(json::write(proposal_submit_params(Json{{"id", "p"}}, "", Json())),
            R"({"proposal":{"id":"p"},"scope":null,"session_id":""})");
}

}  // namespace
