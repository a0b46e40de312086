// The Shortcuts listing's reader and each Shortcut's tool form.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halyn/automation/automation_error.hpp"
#include "halyn/automation/shortcuts.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace shortcut_listing_test {

namespace shortcuts = halyn_automation::shortcuts;
using shortcuts::Shortcut;

TEST(ShortcutListing, LinesAreTrimmedBlankOnesSkippedAndTheLastParenthesisIsTheIdentifier) {
  const std::string listing = "Morning Routine (A1B2-C3)\r\nA (B) (id1)\n  X (y\nZ ()\n\n \t \nPlain\n";
  EXPECT_EQ(shortcuts::parse_listing(listing, true),
            (std::vector<Shortcut>{{"Morning Routine", "A1B2-C3"},
                                   {"A (B)", "id1"},
                                   {"X (y", std::nullopt},
                                   {"Z", ""},
                                   {"Plain", std::nullopt}}));
  EXPECT_EQ(shortcuts::parse_listing(listing, false),
            (std::vector<Shortcut>{{"Morning Routine (A1B2-C3)", std::nullopt},
                                   {"A (B) (id1)", std::nullopt},
                                   {"X (y", std::nullopt},
                                   {"Z ()", std::nullopt},
                                   {"Plain", std::nullopt}}));
  EXPECT_TRUE(shortcuts::parse_listing("", true).empty());
  EXPECT_EQ(shortcuts::parse_listing("Last", true), (std::vector<Shortcut>{{"Last", std::nullopt}}));
}

TEST(ShortcutTool, TheSlugKeepsAsciiLettersAndDigitsAndFoldsEverythingElse) {
  struct Case {
    std::string name;
    std::string slug;
  };
  const Case cases[] = {
      {"Make GIF!", "shortcut_make_gif"}, {"R\u00e9sum\u00e9 2", "shortcut_r_sum_2"}, {"__", "shortcut"},
      {"", "shortcut"},                   {"_a__b_", "shortcut_a_b"},                   {"2024 Plan", "shortcut_2024_plan"},
  };
  for (const auto& c : cases) EXPECT_EQ((Shortcut{c.name, std::nullopt}.tool_slug()), c.slug) << c.name;
}

TEST(ShortcutTool, TheDescriptionNamesTheIdentifierWhenThereIsOne) {
  EXPECT_EQ((Shortcut{"Make GIF", std::nullopt}.tool_description()), "Run the macOS Shortcut \"Make GIF\".");
  EXPECT_EQ((Shortcut{"Make GIF", "A1"}.tool_description()), "Run the macOS Shortcut \"Make GIF\" (id=A1).");
  EXPECT_EQ((Shortcut{"M", ""}.tool_description()), "Run the macOS Shortcut \"M\" (id=).");
}

TEST(ShortcutTool, TheSchemaHasOneOptionalStringInput) {
  EXPECT_EQ(halyn_core::json::write(Shortcut{"x", std::nullopt}.parameters_schema()),
            R"({"properties":{"input":{"description":"Optional input text passed to the shortcut as Shortcut )"
            R"(Input.","type":"string"}},"type":"object"})");
}

TEST(Sandbox, AnyValueOfTheContainerVariableCounts) {
  struct Case {
    const char* value;
    bool sandboxed;
  };
  const Case cases[] = {{nullptr, false}, {"", true}, {"com.example.app", true}};
  for (const auto& c : cases) {
    halyn_testing::ScopedEnv env("APP_SANDBOX_CONTAINER_ID", c.value);
    EXPECT_EQ(halyn_automation::is_sandboxed(), c.sandboxed) << (c.value ? c.value : "(unset)");
  }
}

TEST(AutomationErrors, TheExitCodeIsWrittenAsSomeOrNone) {
  using halyn_automation::AutomationError;
  EXPECT_EQ(AutomationError::subprocess_failed({"out", "err", 3}).message, "subprocess failed (exit Some(3)): err");
  EXPECT_EQ(AutomationError::subprocess_failed({"out", "err", -1}).message, "subprocess failed (exit Some(-1)): err");
  EXPECT_EQ(AutomationError::subprocess_failed({"out", "", std::nullopt}).message, "subprocess failed (exit None): ");
  EXPECT_EQ(AutomationError::from_os_error(32).message, "i/o error: Broken pipe (os error 32)");
}

}  // namespace shortcut_listing_test
