#include <gtest/gtest.h>

#include <string>

#include "halyn/core/log.hpp"
#include "halyn/proto/log_target.hpp"
#include "halyn/proto/read_timeout.hpp"
#include "halyn/testing/scoped_env.hpp"

using halyn_proto::client_read_timeout_for;
using halyn_proto::derive_proposal_budget_secs;
using halyn_testing::ScopedEnv;
using Json = halyn_core::json::Json;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

Json proposal(Json actions) { return Json{{"proposal", {{"actions", std::move(actions)}}}}; }

}  // namespace

TEST(ReadTimeout, DefaultFromTheEnvironment) {
  struct Case {
    const char* value;
    long secs;
  };
  for (auto c : std::initializer_list<Case>{{nullptr, 30}, {" 45 ", 45}, {"+45", 45}, {"0", 0}, {"-5", 30},
                                            {"4.5", 30}, {"+", 30}, {"", 30}, {"++4", 30}, {"4 5", 30},
                                            {"18446744073709551616", 30}, {"\xff", 30}}) {
    ScopedEnv env("HALYN_DAEMON_TIMEOUT", c.value);
    EXPECT_EQ(halyn_proto::read_timeout(), seconds(c.secs)) << (c.value ? c.value : "unset");
    EXPECT_EQ(client_read_timeout_for("state.get", Json()), seconds(c.secs));
  }
  ScopedEnv huge("HALYN_DAEMON_TIMEOUT", "18446744073709551615");
  EXPECT_EQ(halyn_proto::read_timeout(), halyn_proto::ReadTimeout::max());
}

TEST(ReadTimeout, PerMethodRules) {
  ScopedEnv unset_cap("HALYN_EXECUTE_TIMEOUT", nullptr);
  struct Case {
    const char* method;
    Json params;
    const char* daemon_timeout;
    std::optional<halyn_proto::ReadTimeout> expected;
  };
  auto s = [](long n) { return std::optional<halyn_proto::ReadTimeout>(seconds(n)); };
  const std::string prompt_2048(2048, 'p'), prompt_1023(1023, 'p');
  for (const auto& c : std::initializer_list<Case>{
           {"infer", Json{{"prompt", prompt_2048}}, nullptr, s(182)},
           {"infer", Json{{"prompt", prompt_1023}}, nullptr, s(180)},
           {"infer", Json{{"prompt", prompt_2048}}, "600", s(600)},
           {"image.generate", Json(), nullptr, s(300)},
           {"image.generate", Json(), "600", s(600)},
           {"video.generate", Json(), "600", s(1800)},
           {"lattice.wait", Json{{"timeout_secs", 1000}}, nullptr, s(315)},
           {"lattice.wait", Json{{"timeout_secs", 20}}, nullptr, s(35)},
           {"lattice.wait", Json{{"timeout_secs", 20}}, "40", s(40)},
           {"lattice.wait", Json{{"timeout_secs", -3}}, nullptr, s(45)},
           {"lattice.wait", Json{{"timeout_secs", 2.5}}, nullptr, s(45)},
           {"lattice.wait", Json::object(), nullptr, s(45)},
           {"agents.wait", Json{{"timeout_secs", 2.5}}, nullptr, milliseconds(17500)},
           {"agents.wait", Json{{"timeout_secs", -10}}, nullptr, s(15)},
           {"agents.wait", Json{{"timeout_secs", "5"}}, nullptr, s(45)},
           {"agents.wait", Json::object(), "600", s(45)},
           {"agents.wait", Json{{"timeout_secs", 1e300}}, nullptr, halyn_proto::ReadTimeout::max()},
           {"coder.start", Json(), nullptr, std::nullopt},
           {"coder.refresh_review", Json(), nullptr, std::nullopt},
           {"coder.revise_contract", Json(), nullptr, std::nullopt},
           {"coder.confirm_contract", Json(), nullptr, std::nullopt},
           {"coder.approve_merge", Json(), nullptr, std::nullopt},
           {"coder.get", Json(), nullptr, s(30)},
           {"Coder.start", Json(), nullptr, s(30)},
           {"coder.start ", Json(), nullptr, s(30)},
           {"INFER", Json{{"prompt", prompt_2048}}, nullptr, s(30)},
       }) {
    ScopedEnv env("HALYN_DAEMON_TIMEOUT", c.daemon_timeout);
    auto got = client_read_timeout_for(c.method, c.params);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.method << " " << c.params.dump();
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.method << " " << c.params.dump();
    }
  }
}

TEST(ReadTimeout, ProposalBudget) {
  struct Case {
    Json params;
    std::uint64_t secs;
  };
  const Json retry_upper = Json{{"timeout_ms", 300000}, {"failure_behavior", "RETRY"}};
  for (const auto& c : std::initializer_list<Case>{
           {Json(), 0},
           {Json{{"proposal", "x"}}, 0},
           {proposal(Json::array()), 0},
           {proposal("many"), 0},
           {proposal(Json::array({Json::object()})), 330},
           {proposal(Json::array({7})), 330},  // a non-object action takes the defaults
           {proposal(Json::array({retry_upper, retry_upper, retry_upper})), 3630},
           {proposal(Json::array({Json{{"timeout_ms", 1001}}})), 32},
           {proposal(Json::array({Json{{"timeout_ms", 1000}, {"failure_behavior", "retry"}, {"max_retries", 2}}})), 33},
           {proposal(Json::array({Json{{"timeout_ms", 1000}, {"failure_behavior", "retry "}}})), 31},
           {proposal(Json::array({Json{{"timeout_ms", -1}}})), 330},
           {proposal(Json::array({Json{{"timeout_ms", 18446744073709551615ull}, {"failure_behavior", "Retry"},
                                       {"max_retries", 18446744073709551615ull}}})),
            18446744073709551ull + 1 + 30},
       }) {
    EXPECT_EQ(derive_proposal_budget_secs(c.params), c.secs) << c.params.dump();
  }
}

TEST(ReadTimeout, ProposalSubmitCeilingAndItsWarning) {
  halyn_core::log::ScopedCapture capture;
  const Json one_action = proposal(Json::array({Json::object()}));
  {
    ScopedEnv cap("HALYN_EXECUTE_TIMEOUT", nullptr);
    EXPECT_EQ(client_read_timeout_for("proposal.submit", one_action), seconds(900));
  }
  {
    ScopedEnv cap("HALYN_EXECUTE_TIMEOUT", "5000");
    EXPECT_EQ(client_read_timeout_for("proposal.submit", one_action), seconds(5000));
  }
  EXPECT_TRUE(capture.sink().events().empty());
  {
    ScopedEnv cap("HALYN_EXECUTE_TIMEOUT", " 60 ");
    EXPECT_EQ(client_read_timeout_for("proposal.submit", one_action), seconds(60));
  }
  auto events = capture.sink().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, halyn_core::log::Level::warn);
  EXPECT_EQ(events[0].target, halyn_proto::kLogTarget);
  EXPECT_TRUE(events[0].message.starts_with(
      "HALYN_EXECUTE_TIMEOUT caps the proposal.submit deadline BELOW the budget-derived safe value; a legitimately "
      "in-budget (retried/chained) call may be re-reaped client-side."));
  EXPECT_EQ(*events[0].field("cap_secs"), 60);
  EXPECT_EQ(*events[0].field("derived_secs"), 900);
}

TEST(ReadTimeout, StringBytesCountTextOnly) {
  EXPECT_EQ(halyn_proto::json_string_bytes(Json::parse(R"({"key":"ab","n":[1,"é",true,null,{"deep":"xyz"}]})")),
            2u + 2u + 3u);
  EXPECT_EQ(halyn_proto::json_string_bytes(Json(5)), 0u);
}

TEST(EnvSeconds, NumberSyntax) {
  EXPECT_EQ(halyn_proto::parse_env_seconds("\u00a012\u3000"), 12u);  // Unicode blanks are trimmed too
  EXPECT_EQ(halyn_proto::parse_env_seconds("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(halyn_proto::parse_env_seconds("0x10"), std::nullopt);
}
