#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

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
