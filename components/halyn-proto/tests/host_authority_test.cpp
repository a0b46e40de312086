#include <gtest/gtest.h>

#include <string_view>

#include "halyn/proto/host_authority.hpp"

using halyn_proto::method_accepts_host_authority;

TEST(HostAuthority, AcceptsListedMethodsFromTheTableAndTheInlineNames) {
  for (std::string_view method :
       {"agent_permissions.evaluate_tool", "agents.install", "auth.status", "lattice.connect.accept",
        "lattice.respond", "models.pull", "session.clear_halt", "tasks.unschedule",
        // compared apart from the table
        "agents.stop", "agents.start", "agents.restart", "lattice.find", "lattice.join",
        "lattice.leave", "lattice.nodes"}) {
    EXPECT_TRUE(method_accepts_host_authority(method)) << method;
  }
}

TEST(HostAuthority, RefusesEverythingElseByExactText) {
  using namespace std::string_view_literals;
  for (std::string_view method : std::initializer_list<std::string_view>{
           "models.list", "", "Models.pull", "AUTH.STATUS", "auth.status ", " auth.status", "auth.",
           "agents.stop.now", "agents.sto", "lattice", "secret.get", "infer", "agents.Start",
           "auth.status\0"sv}) {
    EXPECT_FALSE(method_accepts_host_authority(method)) << method;
  }
}
