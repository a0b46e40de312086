#include "halyn/registry/method_allowlist.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "halyn/registry/managed_agents/supervisor_error.hpp"

namespace method_allowlist_test {

using halyn_registry::method_allowlist::inventory;
using halyn_registry::method_allowlist::normalize_method_allowlist;
using Names = std::vector<std::string>;

TEST(MethodInventory, HoldsTheListedNamesExactly) {
  EXPECT_EQ(inventory().size(), 448U);
  const struct {
    const char* name;
    bool usable;
  } cases[] = {
      {"agents.list", true},
      {"ostrel.auth", true},
      {"infer", true},
      {"tasks/get", true},
      {"verify.monte_carlo", true},
      // Listed under "methods", not only among the notifications.
      {"agent.chat.event", true},
      {"CancelTask", true},
      {"agents", false},
      {"AGENTS.LIST", false},
      {"agents.list ", false},
      {"owner", false},
      {"agent", false},
      {"browser.producer", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inventory().contains(c.name), c.usable) << c.name;
  EXPECT_EQ(&inventory(), &inventory());
}

TEST(MethodAllowlist, SortsAndDedupesAcceptedListsAndReportsRejectedOnes) {
  const struct {
    std::optional<Names> allowlist;
    std::optional<Names> after;
    std::optional<Names> rejected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {Names{}, Names{}, std::nullopt},
      {Names{"agents.list", "infer", "agents.list"}, Names{"agents.list", "infer"}, std::nullopt},
      {Names{"tasks/get", "CancelTask", "agents.list"}, Names{"CancelTask", "agents.list", "tasks/get"}, std::nullopt},
      // Rejected: the list stays as it was.
      {Names{"zzz", "agents.list", "aaa", "zzz"}, Names{"zzz", "agents.list", "aaa", "zzz"}, Names{"aaa", "zzz"}},
      {Names{"Agents.List"}, Names{"Agents.List"}, Names{"Agents.List"}},
  };
  for (const auto& c : cases) {
    auto allowlist = c.allowlist;
    EXPECT_EQ(normalize_method_allowlist(allowlist), c.rejected);
    EXPECT_EQ(allowlist, c.after);
  }
}

TEST(MethodAllowlist, RejectedEntriesJoinIntoTheErrorText) {
  const Names rejected = {"x", "y"};
  EXPECT_EQ(halyn_registry::managed_agents::invalid_method_allowlist(rejected).message,
            "invalid method_allowlist entries (not agent-usable daemon methods): x, y");
}

}  // namespace method_allowlist_test
