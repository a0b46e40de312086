#include "halyn/external_agents/types.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "halyn/external_agents/adapters.hpp"

namespace types_test {

using namespace halyn_external_agents;

TEST(AdapterId, WireIdsMatchExactly) {
  struct Case {
    const char* text;
    std::optional<AdapterId> id;
  };
  const std::vector<Case> cases = {
      {"claude-code", AdapterId::claude_code}, {"codex", AdapterId::codex},
      {"gemini", AdapterId::gemini},           {"mini-swe-agent", AdapterId::mini_swe_agent},
      {"Claude-Code", std::nullopt},           {"claude", std::nullopt},
      {"", std::nullopt},                      {"codex ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(from_wire(c.text), c.id) << c.text;
    if (c.id) EXPECT_EQ(as_wire(*c.id), c.text);
  }
  EXPECT_EQ(display_name(AdapterId::mini_swe_agent), "mini-swe-agent (baseline)");
}

ExternalAgentSpec codex_spec() {
  ExternalAgentSpec spec;
  spec.id = "codex";
  spec.display_name = "Codex CLI";
  spec.binary_path = "/opt/bin/codex";
  spec.auth_kind = AuthKind::api_key;
  spec.capabilities = kAdapters[1].capabilities;
  spec.detected_at = 5;
  return spec;
}

TEST(AgentRecords, AreWrittenCompactInMemberOrderWithoutAbsentMembers) {
  ExternalAgentSpec bare = codex_spec();

  ExternalAgentSpec unusable = codex_spec();
  unusable.version = "0.46.0";
  unusable.execution = Unusable{.reason = "not a regular file at /opt/bin/codex", .checked_at = 6};
  ExternalAgentHealth health;
  health.id = "codex";
  health.status = HealthStatus::not_executable;
  health.details["binary_path"] = "/opt/bin/codex";
  health.reason = "not a regular file at /opt/bin/codex";
  health.checked_at = 6;
  unusable.health = health;

  ExternalAgentHealth without_reason;
  without_reason.id = "gemini";
  without_reason.status = HealthStatus::ready;
  without_reason.checked_at = 7;

  const std::string capabilities =
      R"({"tool_use":true,"mcp":false,"hooks":false,"sessions":true,"streaming":true,"images":true})";
  EXPECT_EQ(write_spec(bare).value(), R"({"id":"codex","display_name":"Codex CLI","binary_path":"/opt/bin/codex",)"
                                      R"("auth_kind":"api_key","capabilities":)" +
                                          capabilities + R"(,"detected_at":5,"execution":{"state":"runnable"}})");
  const std::string health_text =
      R"({"id":"codex","status":"not_executable","details":{"binary_path":"/opt/bin/codex"},)"
      R"("reason":"not a regular file at /opt/bin/codex","checked_at":6})";
  EXPECT_EQ(write_spec(unusable).value(),
            R"({"id":"codex","display_name":"Codex CLI","binary_path":"/opt/bin/codex","version":"0.46.0",)"
            R"("auth_kind":"api_key","capabilities":)" +
                capabilities + R"(,"detected_at":5,"health":)" + health_text +
                R"(,"execution":{"state":"unusable","reason":"not a regular file at /opt/bin/codex","checked_at":6}})");
  EXPECT_EQ(write_health(without_reason), R"({"id":"gemini","status":"ready","details":{},"checked_at":7})");
  EXPECT_EQ(write_healths({without_reason, health}),
            "[" + write_health(without_reason) + "," + health_text + "]");
  EXPECT_EQ(write_specs({bare}).value(), "[" + write_spec(bare).value() + "]");
}

TEST(AgentRecords, APathThatIsNotUtf8CannotBeWritten) {
  ExternalAgentSpec spec = codex_spec();
  spec.binary_path = "/opt/bin/co\xff" "dex";
  for (auto written : {write_spec(spec), write_specs({codex_spec(), spec})}) {
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "path contains invalid UTF-8 characters");
  }
}

}  // namespace types_test
