#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/daemon_client/proxy_params.hpp"

using json = halyn_core::json::Json;
namespace dc = halyn_daemon_client;

TEST(StateParams, SetsTheTenantOnlyWhenOneIsGiven) {
  const json params = {{"key", "k"}, {"tenant_id", "old"}};
  EXPECT_EQ(dc::state_params(params, std::nullopt), params);
  EXPECT_EQ(dc::state_params(params, ""), params);
  EXPECT_EQ(dc::state_params(json{{"key", "k"}}, ""), (json{{"key", "k"}}));
  EXPECT_EQ(dc::state_params(params, "t-1"), (json{{"key", "k"}, {"tenant_id", "t-1"}}));
  EXPECT_EQ(dc::state_params(json::object(), " "), (json{{"tenant_id", " "}}));
}

TEST(UtilitySetParams, WritesExplorationOnlyWhenGivenAndNonFiniteAsNull) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(dc::utility_set_params(0.5, std::nullopt).dump(), R"({"utility_weight":0.5})");
  EXPECT_EQ(dc::utility_set_params(1.0, 0.25).dump(), R"({"utility_exploration":0.25,"utility_weight":1.0})");
  EXPECT_EQ(dc::utility_set_params(0.5, nan).dump(), R"({"utility_exploration":null,"utility_weight":0.5})");
  EXPECT_EQ(dc::utility_set_params(-inf, inf).dump(), R"({"utility_exploration":null,"utility_weight":null})");
}

TEST(GrantedTierFrom, TakesTheTextTierOrShowsTheWholeReply) {
  EXPECT_EQ(dc::granted_tier_from("permission.get_tier", json{{"granted_tier", "write"}, {"x", 1}}).value(), "write");
  struct Case { json reply; std::string message; };
  const Case cases[] = {
      {json{{"granted_tier", 2}}, R"(permission.set_tier response missing 'granted_tier': {"granted_tier":2})"},
      {json{{"granted_tier", nullptr}}, R"(permission.set_tier response missing 'granted_tier': {"granted_tier":null})"},
      {json::object(), "permission.set_tier response missing 'granted_tier': {}"},
      {json::array({"write"}), R"(permission.set_tier response missing 'granted_tier': ["write"])"},
      {json("write"), R"(permission.set_tier response missing 'granted_tier': "write")"},
  };
  for (const auto& c : cases) {
    auto tier = dc::granted_tier_from("permission.set_tier", c.reply);
    ASSERT_FALSE(tier.has_value()) << c.reply;
    EXPECT_EQ(tier.error().message, c.message);
  }
}

TEST(DecodeSkillImportReceipt, ImportedUnlessRefusedPendingApproval) {
  const json pending = {{"request_id", "r1"}};
  EXPECT_EQ(dc::decode_skill_import_receipt(json{{"imported", true}, {"pending_approval", pending}}).value(), true);
  EXPECT_EQ(dc::decode_skill_import_receipt(json{{"imported", false}, {"pending_approval", nullptr}}).value(), false);
  EXPECT_EQ(dc::decode_skill_import_receipt(json{{"imported", false}}).value(), false);

  struct Case { json reply; std::string message; };
  const Case cases[] = {
      {json{{"imported", false}, {"pending_approval", pending}},
       R"(skill import awaits original receiver approval; use daemon_call for the complete skill.import review receipt: {"imported":false,"pending_approval":{"request_id":"r1"}})"},
      {json{{"imported", false}, {"pending_approval", false}},
       R"(skill import awaits original receiver approval; use daemon_call for the complete skill.import review receipt: {"imported":false,"pending_approval":false})"},
      {json{{"imported", "true"}}, R"(skill.import response missing boolean imported: {"imported":"true"})"},
      {json{{"imported", 1}}, R"(skill.import response missing boolean imported: {"imported":1})"},
      {json::object(), "skill.import response missing boolean imported: {}"},
      {json(nullptr), "skill.import response missing boolean imported: null"},
  };
  for (const auto& c : cases) {
    auto imported = dc::decode_skill_import_receipt(c.reply);
    ASSERT_FALSE(imported.has_value()) << c.reply;
    EXPECT_EQ(imported.error().message, c.message);
  }
}

namespace proxy_params_test {
namespace {

// `text` as the client reads a reply.
json reply(std::string_view text) { return halyn_core::json::parse(text).value(); }

TEST(UnsignedIntegerFrom, TakesIntegerLiteralsWholeAndShowsAnyOtherReply) {
  struct Accepted { std::string_view text; std::uint64_t value; };
  const Accepted accepted[] = {
      {"0", 0}, {"7", 7}, {"4294967303", 4294967303ULL}, {"18446744073709551615", 18446744073709551615ULL},
  };
  for (const auto& c : accepted) {
    EXPECT_EQ(dc::unsigned_integer_from(dc::ProxyErrc::fact_id_not_u64, reply(c.text)).value(), c.value) << c.text;
  }
  struct Refused { std::string_view text; std::string message; };
  const Refused refused[] = {
      {R"("7")", R"(memory.add_fact returned non-u64: "7")"},
      {"7.0", "memory.add_fact returned non-u64: 7.0"},
      {"1e2", "memory.add_fact returned non-u64: 100.0"},
      {"-1", "memory.add_fact returned non-u64: -1"},
      {"-0", "memory.add_fact returned non-u64: -0.0"},
      {"null", "memory.add_fact returned non-u64: null"},
      {"true", "memory.add_fact returned non-u64: true"},
      {R"({"id":7})", R"(memory.add_fact returned non-u64: {"id":7})"},
  };
  for (const auto& c : refused) {
    auto value = dc::unsigned_integer_from(dc::ProxyErrc::fact_id_not_u64, reply(c.text));
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().message, c.message);
  }
  // One past the largest: the reader holds it as a float.
  auto beyond = dc::unsigned_integer_from(dc::ProxyErrc::fact_id_not_u64, reply("18446744073709551616"));
  ASSERT_FALSE(beyond);
  EXPECT_TRUE(beyond.error().message.starts_with("memory.add_fact returned non-u64: 1.8446744073709552e")) 
      << beyond.error().message;
}

TEST(UnsignedIntegerFrom, EachCountHasItsOwnText) {
  struct Case { dc::ProxyErrc kind; std::string message; };
  const Case cases[] = {
      {dc::ProxyErrc::fact_count_not_u64, "memory.fact_count returned non-u64: 3.0"},
      {dc::ProxyErrc::load_not_numeric, "memory.load returned non-numeric: 3.0"},
      {dc::ProxyErrc::persist_not_numeric, "memory.persist returned non-numeric: 3.0"},
      {dc::ProxyErrc::event_count_not_u64, "events.count returned non-u64: 3.0"},
  };
  for (const auto& c : cases) {
    auto value = dc::unsigned_integer_from(c.kind, reply("3.0"));
    ASSERT_FALSE(value) << c.message;
    EXPECT_EQ(value.error().message, c.message);
    EXPECT_EQ(value.error().failure_class(), halyn_core::FailureClass::internal);
  }
}

TEST(TextOrEmpty, TakesTheContentOfAStringOnly) {
  EXPECT_EQ(dc::text_or_empty(reply(R"("ctx \"q\"")")), R"(ctx "q")");
  for (std::string_view text : {R"({"a":1})", "null", "[\"x\"]", "3"}) EXPECT_EQ(dc::text_or_empty(reply(text)), "") << text;
}

TEST(StateKeysFrom, ReadsAnArrayOfStringsInItsOrder) {
  EXPECT_EQ(dc::state_keys_from(reply(R"(["b","a"])")).value(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(dc::state_keys_from(reply("[]")).value(), std::vector<std::string>{});
  for (std::string_view text : {"{}", "[1]", "null", R"(["a",null])"}) {
    auto keys = dc::state_keys_from(reply(text));
    ASSERT_FALSE(keys) << text;
    EXPECT_TRUE(keys.error().message.starts_with("parse state.keys: ")) << keys.error().message;
    EXPECT_GT(keys.error().message.size(), std::string_view("parse state.keys: ").size()) << text;
  }
}

}  // namespace
}  // namespace proxy_params_test
