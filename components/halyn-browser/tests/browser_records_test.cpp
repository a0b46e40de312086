// The browser's plain pieces: error texts, cookie records, the key map,
// the tab registry, profile claims and the history rule.
#include <gtest/gtest.h>

#include "chromium_pages.hpp"
#include "halyn/browser/backend.hpp"
#include "halyn/browser/keymap.hpp"
#include "halyn/browser/models.hpp"
#include "halyn/browser/profile.hpp"
#include "halyn/browser/tabs.hpp"
#include "halyn/core/json_codec.hpp"

namespace browser_records_test {

using namespace halyn_browser;
using halyn_core::json::Json;

TEST(BrowserError, DisplayTextsAreTheKindsWordsAndThePayload) {
  struct Case {
    BrowserErrc kind;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{
           {BrowserErrc::screenshot, "Screenshot capture failed: x"},
           {BrowserErrc::accessibility, "Accessibility tree extraction failed: x"},
           {BrowserErrc::navigation, "Navigation failed: x"},
           {BrowserErrc::input_injection, "Input injection failed: x"},
           {BrowserErrc::element_not_found, "Element not found: x"},
           {BrowserErrc::platform_internal, "Platform internal error: x"},
           {BrowserErrc::browser_not_available, "Browser not available: x"},
           {BrowserErrc::not_supported, "Not supported: x"},
       }) {
    EXPECT_EQ(halyn_core::make_error(c.kind, "x").message, c.shown);
  }
  EXPECT_EQ(halyn_core::make_error(BrowserErrc::timeout).message, "Wait condition timed out");
}

TEST(CookieParam, ReadsObjectsAndShortArrays) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<CookieParam> read;
    std::string error;
  };
  const CookieParam plain{.name = "n", .value = "v", .domain = "d"};
  for (const Case& c : std::vector<Case>{
           {"three keys", R"({"name":"n","value":"v","domain":"d"})", plain, ""},
           {"extra key ignored", R"({"name":"n","value":"v","domain":"d","expires":5})", plain, ""},
           {"no domain", R"({"name":"n","value":"v"})", std::nullopt, "missing field `domain`"},
           {"array of three", R"(["n","v","d"])", plain, ""},
           {"array of seven", R"(["n","v","d","/p",true,true,"Lax"])",
            CookieParam{.name = "n", .value = "v", .domain = "d", .path = "/p", .secure = true, .http_only = true,
                        .same_site = "Lax"},
            ""},
       }) {
    SCOPED_TRACE(c.name);
    auto read = halyn_core::json::read<CookieParam>(c.text);
    if (!c.read) {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().message.starts_with(c.error)) << read.error().message;
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->name, c.read->name);
    EXPECT_EQ(read->value, c.read->value);
    EXPECT_EQ(read->domain, c.read->domain);
    EXPECT_EQ(read->path, c.read->path);
    EXPECT_EQ(read->secure, c.read->secure);
    EXPECT_EQ(read->http_only, c.read->http_only);
    EXPECT_EQ(read->same_site, c.read->same_site);
  }
}

TEST(KeyMap, DescribesNamedKeysSingleCharactersAndBareNames) {
  struct Case {
    std::string key;
    KeyDescriptor described;
  };
  for (const Case& c : std::vector<Case>{
           {"a", {.key_code = 65, .key = "a", .text = "a", .code = "KeyA"}},
           {"A", {.key_code = 65, .key = "A", .text = "A", .code = "KeyA"}},
           {"7", {.key_code = 55, .key = "7", .text = "7", .code = "Digit7"}},
           {"\xc3\xa9", {.key_code = std::nullopt, .key = "\xc3\xa9", .text = "\xc3\xa9", .code = std::nullopt}},
           {"enter", {.key_code = std::nullopt, .key = "enter", .text = std::nullopt, .code = std::nullopt}},
           {"F5", {.key_code = std::nullopt, .key = "F5", .text = std::nullopt, .code = std::nullopt}},
           {"", {.key_code = std::nullopt, .key = "", .text = std::nullopt, .code = std::nullopt}},
           {"Spacebar", {.key_code = 32, .key = " ", .text = " ", .code = "Space"}},
           {"Return", {.key_code = 13, .key = "Enter", .text = "\r", .code = "Enter"}},
           {"Esc", {.key_code = 27, .key = "Escape", .text = std::nullopt, .code = "Escape"}},
           {"Meta", {.key_code = 91, .key = "Meta", .text = std::nullopt, .code = "MetaLeft"}},
       }) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(describe_key(c.key, false), c.described);
    KeyDescriptor quiet = c.described;
    quiet.text.reset();
    EXPECT_EQ(describe_key(c.key, true), quiet);
  }
}

TEST(KeyMap, ModifierBitsAreOredOnce) {
  EXPECT_EQ(modifier_bits(std::vector<Modifier>{}), 0u);
  EXPECT_EQ(modifier_bits(std::vector<Modifier>{Modifier::shift, Modifier::shift}), 8u);
  EXPECT_EQ(modifier_bits(std::vector<Modifier>{Modifier::alt, Modifier::control, Modifier::meta, Modifier::shift}), 15u);
}

TEST(TabRegistry, IdsGrowAndClosingMovesTheActiveTabRight) {
  TabRegistry<int> tabs;
  EXPECT_EQ(tabs.open(10, "a", ""), 1u);
  EXPECT_EQ(tabs.open(20, "b", ""), 2u);
  EXPECT_EQ(tabs.close(1), 10);
  EXPECT_EQ(tabs.open(30, "c", ""), 3u);
  EXPECT_EQ(tabs.close(2), 20);
  EXPECT_EQ(tabs.close_all(), std::vector<int>{30});
  EXPECT_TRUE(tabs.close_all().empty());

  // Opening makes the newest tab active, so with 1, 2, 3 open tab 3 is.
  struct Case {
    std::string name;
    std::vector<std::uint64_t> closes;
    std::vector<std::optional<std::uint64_t>> active_after;
  };
  for (const Case& c : std::vector<Case>{
           {"the last, then the first, then the only one", {3, 1, 2}, {2, 2, std::nullopt}},
           {"not the active one", {1}, {3}},
           {"an id that is not open", {7}, {3}},
       }) {
    SCOPED_TRACE(c.name);
    TabRegistry<int> registry;
    for (int page : {1, 2, 3}) registry.open(page, "u", "t");
    for (std::size_t i = 0; i < c.closes.size(); ++i) {
      const auto closed = registry.close(c.closes[i]);
      EXPECT_EQ(closed.has_value(), c.closes[i] <= 3);
      EXPECT_EQ(registry.active(), c.active_after[i]);
    }
  }
}

TEST(TabRegistry, UpdatingTheStateOfAnUnknownTabChangesNothing) {
  TabRegistry<int> tabs;
  const auto id = tabs.open(1, "about:blank", "");
  tabs.update_nav_state(id + 1, "x", "y", true, true);
  EXPECT_EQ(tabs.active_entry()->url, "about:blank");
  tabs.update_nav_state(id, "x", "y", true, false);
  EXPECT_EQ(tabs.active_entry()->url, "x");
  EXPECT_TRUE(tabs.active_entry()->can_go_back);
}

TEST(ProfileClaim, OneHolderPerPathUntilItIsDropped) {
  auto first = ProfileClaim::acquire("/tmp/halyn-claim-test");
  ASSERT_TRUE(first);
  EXPECT_FALSE(ProfileClaim::acquire("/tmp/halyn-claim-test"));
  // Compared as given: another spelling is another path.
  EXPECT_TRUE(ProfileClaim::acquire("/tmp/halyn-claim-test/"));
  first.reset();
  EXPECT_TRUE(ProfileClaim::acquire("/tmp/halyn-claim-test"));
}

TEST(ProfileInUse, RecognisesTheLockAndProfileTexts) {
  struct Case {
    std::string text;
    bool in_use;
  };
  for (const Case& c : std::vector<Case>{{"Failed to create /p/SingletonLock: File exists (17)", true},
                                         {"SINGLETONLOCK", true},
                                         {"The profile is already in use", true},
                                         {"Cannot create a profile directory", true},
                                         {"profile could not be read", false},
                                         {"", false}}) {
    EXPECT_EQ(is_profile_in_use(c.text), c.in_use) << c.text;
  }
}

TEST(NavState, HistoryCountsAnInitialBlankPageOut) {
  using chromium_detail::NavState;
  auto history = [](std::vector<std::string> urls, int index) {
    Json entries = Json::array();
    for (auto& url : urls) entries.push_back(Json{{"url", url}, {"title", "T " + url}});
    return Json{{"currentIndex", index}, {"entries", entries}};
  };
  struct Case {
    std::string name;
    Json history;
    std::optional<NavState> state;
  };
  for (const Case& c : std::vector<Case>{
           {"blank then A", history({"about:blank", "A"}, 1), NavState{"A", "T A", false, false}},
           {"blank, A, B", history({"about:blank", "A", "B"}, 2), NavState{"B", "T B", true, false}},
           {"A, B at A", history({"A", "B"}, 0), NavState{"A", "T A", false, true}},
           {"index past the end", history({"A"}, 1), std::nullopt},
           {"negative index", history({"A"}, -1), std::nullopt},
       }) {
    EXPECT_EQ(chromium_detail::nav_state_from(c.history), c.state) << c.name;
  }
}

}  // namespace browser_records_test
