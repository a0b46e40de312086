#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/proto/frame.hpp"

using halyn_proto::DaemonRpcError;
using halyn_proto::FrameKind;
using halyn_proto::Json;
using halyn_proto::parse_incoming_frame;

TEST(FrameWriter, KeysInLexicographicOrderCompactAndParamsUnchanged) {
  EXPECT_EQ(halyn_proto::write_request(7, "state.get", Json::parse(R"({"z":1,"a":[1.0,null]})")).value(),
            R"({"id":7,"jsonrpc":"2.0","method":"state.get","params":{"a":[1.0,null],"z":1}})");
  EXPECT_EQ(halyn_proto::write_notification("voice.event", nullptr).value(),
            R"({"jsonrpc":"2.0","method":"voice.event","params":null})");
  EXPECT_EQ(halyn_proto::write_result_reply("abc", Json::parse(R"({"ok":true})")).value(),
            R"({"id":"abc","jsonrpc":"2.0","result":{"ok":true}})");
  EXPECT_EQ(halyn_proto::write_error_reply(Json::array({1}), DaemonRpcError{-32601, "nope", std::nullopt}).value(),
            R"({"error":{"code":-32601,"message":"nope"},"id":[1],"jsonrpc":"2.0"})");
  EXPECT_EQ(halyn_proto::write_error_reply(4, DaemonRpcError{-32000, "bad", Json{{"terminal", true}}}).value(),
            R"({"error":{"code":-32000,"data":{"terminal":true},"message":"bad"},"id":4,"jsonrpc":"2.0"})");
}

// A request is written member by member; its text is the one of the frame
// object it stands for, whatever the method and params hold.
TEST(FrameWriter, RequestTextIsTheTextOfItsFrameObject) {
  struct Case {
    std::uint64_t id;
    std::string method;
    const char* params;
  };
  for (const auto& c : std::initializer_list<Case>{
           {0, "echo", "{}"},
           {18446744073709551615ull, "state.get", R"({"z":1,"a":[1.0,null],"m":{"y":"\u0000","b":true}})"},
           {42, "with \"quotes\" and \\ and \n", "null"},
           {43, std::string("nul\0inside", 11), R"(["\u001f","é","\ud83d\ude00",-0.0,1e300,-7])"},
           {44, "\x7f\xc3\xa9\xe2\x82\xac", R"("text with \"quote\" and /slash")"},
           {45, "", "12345678901234567890"},
           {46, "m", R"({"":{"":[]},"\t":"\b\f\r"})"},
       }) {
    const Json params = Json::parse(c.params);
    Json frame = Json::object();
    frame["id"] = c.id;
    frame["jsonrpc"] = "2.0";
    frame["method"] = c.method;
    frame["params"] = params;
    EXPECT_EQ(halyn_proto::write_request(c.id, c.method, params).value(), halyn_core::json::write(frame)) << c.params;
  }
}

TEST(FrameWriter, TextThatIsNotUtf8FailsWithTheSerialiserMessage) {
  auto written = halyn_proto::write_request(3, "m", Json(std::string("\xff")));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, halyn_proto::ProtoErrc::frame_not_utf8);
  EXPECT_NE(written.error().message.find("UTF-8"), std::string::npos) << written.error().message;
}

TEST(IncomingFrame, ClassificationByMethodAndId) {
  struct Case {
    const char* text;
    FrameKind kind;
  };
  for (auto c : std::initializer_list<Case>{
           {R"({"id":3,"result":1})", FrameKind::response},
           {R"({"id":0})", FrameKind::response},
           {R"({"id":"3","result":1})", FrameKind::stray},
           {R"({"id":-3,"result":1})", FrameKind::stray},
           {R"({"id":3.0,"result":1})", FrameKind::stray},
           {R"({"id":3e0,"result":1})", FrameKind::stray},
           {R"({"id":[3]})", FrameKind::stray},
           {R"({"id":{}})", FrameKind::stray},
           {R"({"result":1})", FrameKind::stray},
           {R"({"id":null,"result":1})", FrameKind::stray},
           {R"({"method":"tools.execute","id":"abc"})", FrameKind::request},
           {R"({"method":"tools.execute","id":{"x":1}})", FrameKind::request},
           {R"({"method":"voice.event","params":{}})", FrameKind::notification},
           {R"({"method":"voice.event","id":null})", FrameKind::notification},
           {R"({"method":null,"id":5})", FrameKind::response},
           {R"(["infer.progress",{"id":3}])", FrameKind::notification},
           {R"([null,null,42,null,9])", FrameKind::response},
           {R"({})", FrameKind::stray},
       }) {
    auto frame = parse_incoming_frame(c.text);
    ASSERT_TRUE(frame) << c.text << ": " << frame.error().message;
    EXPECT_EQ(halyn_proto::classify(*frame), c.kind) << c.text;
  }
}

TEST(IncomingFrame, ReplyIsTheErrorWhenPresentElseTheResultElseNull) {
  auto both = parse_incoming_frame(R"({"id":3,"result":1,"error":{"code":-1,"message":"m","extra":0}})").value();
  EXPECT_EQ(std::get<DaemonRpcError>(halyn_proto::response_reply(both)), (DaemonRpcError{-1, "m", std::nullopt}));

  auto neither = parse_incoming_frame(R"({"jsonrpc":"1.0","id":3})").value();
  EXPECT_EQ(std::get<Json>(halyn_proto::response_reply(neither)), Json());

  auto with_data = parse_incoming_frame(R"({"id":3,"error":[7,"m",{"k":1}]})").value();
  EXPECT_EQ(std::get<DaemonRpcError>(halyn_proto::response_reply(with_data)).data, Json({{"k", 1}}));

  auto null_data = parse_incoming_frame(R"({"id":3,"error":{"code":7,"message":"m","data":null}})").value();
  EXPECT_EQ(std::get<DaemonRpcError>(halyn_proto::response_reply(null_data)).data, std::nullopt);
}

TEST(IncomingFrame, UnparseableFrames) {
  for (const char* text : {
           R"({"id":3,"error":{"message":"m"}})",           // no code
           R"({"id":3,"error":{"code":1.5,"message":"m"}})", // code not an integer
           R"({"id":3,"error":{"code":"1","message":"m"}})",
           R"({"id":3,"error":{"code":9223372036854775808,"message":"m"}})",  // beyond i64
           R"({"id":3,"error":{"code":1}})",                 // no message
           R"({"id":3,"error":{"code":1,"message":2}})",
           R"({"id":3,"error":{"code":1,"message":"m","code":2}})",  // duplicate in the error object
           R"({"id":3,"error":"boom"})",
           R"({"id":3,"error":[1]})",
           R"({"id":3,"id":4})",                             // duplicate member
           R"({"method":"a","method":"a"})",
           R"([null,null,null,{"code":1,"message":"m","message":"n"}])",
           R"({"method":5})",
           R"([1,2,3,4,5,6])",
           R"("text")",
           R"(7)",
           "{",
           "",
       }) {
    EXPECT_FALSE(parse_incoming_frame(text)) << text;
  }
}

TEST(IncomingFrame, FaultsReadAsTheJsonLayerWordsThem) {
  EXPECT_EQ(parse_incoming_frame(R"({"id":3,"id":4})").error().message, "duplicate field `id` at line 1 column 12");
  EXPECT_EQ(parse_incoming_frame(R"({"id":3,"error":{"message":"m"}})").error().message,
            "missing field `code` at line 1 column 31");
}

TEST(IncomingFrame, DuplicatesInsideValuesAndUnknownMembersAreNotChecked) {
  auto frame = parse_incoming_frame(R"({"id":3,"result":{"a":1,"a":2},"x":1,"x":2,"jsonrpc":7})");
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(frame->result, Json({{"a", 2}}));
}

TEST(CallErrors, DisplayTexts) {
  DaemonRpcError rpc{-32601, "method not found", Json{{"x", 1}}};
  EXPECT_EQ(rpc.display(), "-32601 method not found");
}
