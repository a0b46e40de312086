#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/log.hpp"
#include "managed_agents/supervisor_state.hpp"
#include "supervision_fixtures.hpp"

namespace status_transition_test {

using namespace halyn_registry::managed_agents;
using halyn_core::block_on;
using halyn_core::log::Level;
using supervision_fixtures::SupervisionTest;

constexpr std::string_view kRefused = "refused status transition";

const std::vector<AgentStatus> kEvery = {AgentStatus::stopped, AgentStatus::starting, AgentStatus::running,
                                         AgentStatus::backoff, AgentStatus::errored};

// For each status, the statuses it may be entered from.
const std::map<AgentStatus, std::set<AgentStatus>> kAllowedFrom = {
    {AgentStatus::starting, {AgentStatus::stopped, AgentStatus::backoff, AgentStatus::errored}},
    {AgentStatus::running, {AgentStatus::starting, AgentStatus::backoff}},
    {AgentStatus::backoff, {AgentStatus::starting, AgentStatus::running, AgentStatus::backoff}},
    {AgentStatus::errored, {AgentStatus::backoff}},
    {AgentStatus::stopped, {kEvery.begin(), kEvery.end()}},
};

TEST(StatusTransition, EachStatusIsEnteredOnlyFromItsAllowedStatusesAndARefusalIsLogged) {
  for (const AgentStatus to : kEvery) {
    for (const AgentStatus from : kEvery) {
      SCOPED_TRACE(fmt::format("{} -> {}", status_display_name(from), status_display_name(to)));
      const bool allowed = kAllowedFrom.at(to).contains(from);
      AgentSlot slot;
      slot.spec.id = "a";
      slot.status = from;
      halyn_core::log::ScopedCapture capture;
      EXPECT_EQ(transition_allowed(from, to), allowed);
      EXPECT_EQ(transition(slot, to), allowed);
      EXPECT_EQ(slot.status, allowed ? to : from);
      const auto refusals = capture.sink().find(kSupervisorLogTarget, kRefused);
      if (allowed) {
        EXPECT_TRUE(refusals.empty());
        continue;
      }
      ASSERT_EQ(refusals.size(), 1U);
      EXPECT_EQ(refusals[0].level, Level::warn);
      EXPECT_EQ(*refusals[0].field("agent"), "a");
      EXPECT_EQ(*refusals[0].field("from"), std::string(status_display_name(from)));
      EXPECT_EQ(*refusals[0].field("to"), std::string(status_display_name(to)));
    }
  }
}

// The updates a supervision task makes leave a slot whose status refuses
// them exactly as it was: what a task that outlived its stop would write.
TEST_F(SupervisionTest, ARefusedUpdateOfAStoppedAgentChangesNothingInItsSlot) {
  open();
  upsert(spec("a", {"silent"}));
  halyn_core::log::ScopedCapture capture;
  block_on(SupervisorInternals::set_status(*supervisor, "a", AgentStatus::running, 42, 1'000));
  EXPECT_EQ(block_on(SupervisorInternals::bump_restart(*supervisor, "a")), 0U);
  block_on(SupervisorInternals::mark_errored(*supervisor, "a"));
  const ManagedAgent agent = *get("a");
  EXPECT_EQ(agent.status, AgentStatus::stopped);
  EXPECT_EQ(agent.pid, std::nullopt);
  EXPECT_EQ(agent.started_at, std::nullopt);
  EXPECT_EQ(agent.restart_count, 0U);
  EXPECT_EQ(capture.sink().find(kSupervisorLogTarget, kRefused).size(), 3U);
}

}  // namespace status_transition_test
