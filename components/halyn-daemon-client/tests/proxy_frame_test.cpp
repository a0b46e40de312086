// The proxy frame's result forms against the test daemon, and what its
// failures say and are.
#include "halyn/daemon_client/proxy_frame.hpp"
#include "halyn/testing/daemon_client_fixture.hpp"

namespace proxy_frame_test {
namespace {

namespace dc = halyn_daemon_client;
namespace proxy = dc::proxy;
using client_test::ClientTest;
using client_test::Json;
using client_test::run;
using halyn_core::FailureClass;

class ProxyFrameTest : public ClientTest {
 protected:
  ProxyFrameTest() : client_(connected_client()) {}

  std::shared_ptr<dc::DaemonClient> connected_client() {
    auto client = client_for(daemon_);
    EXPECT_TRUE(run(client->connect()));
    return client;
  }
  void reply_with(const Json& result) { daemon_.script({{"probe", {{"result", result}}}}, true); }

  halyn_testing::TestDaemon daemon_;
  std::shared_ptr<dc::DaemonClient> client_;
};

TEST_F(ProxyFrameTest, TheMemberFormAnswersEmptyWithoutTheMember) {
  struct Case {
    Json result;
    Json member;
  };
  const Case cases[] = {
      {Json{{"items", {1, 2}}, {"other", 3}}, Json{1, 2}},
      {Json{{"items", nullptr}}, Json(nullptr)},
      {Json{{"other", 1}}, Json::array()},
      {Json::array({Json{{"items", 1}}}), Json::array()},
      {Json(nullptr), Json::array()},
  };
  for (const auto& c : cases) {
    reply_with(c.result);
    auto member = run(proxy::member(client_, "probe", Json::object(), "items"));
    ASSERT_TRUE(member) << c.result.dump();
    EXPECT_EQ(*member, c.member) << c.result.dump();
  }
}

TEST_F(ProxyFrameTest, WholeAndNoneSendTheParamsOnce) {
  reply_with(Json{{"b", 1}});
  EXPECT_EQ(run(proxy::whole(client_, "probe", Json::array({1}))).value(), (Json{{"b", 1}}));
  EXPECT_TRUE(run(proxy::none(client_, "probe", nullptr)));
  std::vector<Json> sent;
  for (const auto& text : daemon_.received_texts()) {
    Json frame = Json::parse(text);
    if (frame["method"] == "probe") sent.push_back(frame.at("params"));
  }
  EXPECT_EQ(sent, (std::vector<Json>{Json::array({1}), Json(nullptr)}));
}

TEST_F(ProxyFrameTest, FailuresKeepTheCallTextOrGiveTheDecoderText) {
  daemon_.script({{"probe", {{"error", {{"code", -32602}, {"message", "bad params"}}}}}}, true);
  auto failed = run(proxy::whole(client_, "probe", Json::object()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, dc::ProxyErrc::call);
  EXPECT_EQ(failed.error().message, "-32602 bad params");

  reply_with(Json{{"flag", 1}});
  auto refused = run(proxy::decoded(client_, "probe", Json::object(), [](const Json& result) {
    return halyn_core::Result<bool, dc::ProxyError>(
        halyn_core::fail(dc::ProxyErrc::cancel_unexpected_shape, result.dump()));
  }));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, R"(tools.cancel returned unexpected shape: {"flag":1})");
  EXPECT_EQ(refused.error().failure_class(), FailureClass::internal);
}

TEST(ProxyErrc, KeepsTheClassesOfTheTablesItMerges) {
  struct Case {
    dc::ProxyErrc kind;
    FailureClass failure_class;
  };
  const Case cases[] = {
      {dc::ProxyErrc::call, FailureClass::internal},
      {dc::ProxyErrc::granted_tier_missing, FailureClass::internal},
      {dc::ProxyErrc::imported_missing, FailureClass::internal},
      {dc::ProxyErrc::import_awaits_approval, FailureClass::permission_denied},
      {dc::ProxyErrc::cancel_unexpected_shape, FailureClass::internal},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_class(c.kind), c.failure_class) << static_cast<int>(c.kind);
}

}  // namespace
}  // namespace proxy_frame_test
