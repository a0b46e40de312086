// The accessibility capture, element input and waits against a real headless
// Chromium on the form page of the scripted HTTP server.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "chromium_fixtures.hpp"

namespace chromium_elements_test {

using namespace chromium_fixtures;
using halyn_browser::A11yContainsText;
using halyn_browser::A11yNode;
using halyn_browser::ElementWithName;
using halyn_browser::PageLoaded;
using halyn_browser::UrlChanged;

class ChromiumElements : public SharedBrowser<ChromiumElements> {
 protected:
  std::vector<A11yNode> capture() {
    auto nodes = run(shared().get_accessibility_tree());
    if (!nodes) throw std::runtime_error(nodes.error().message);
    return std::move(*nodes);
  }
  static std::string id_of(const std::vector<A11yNode>& nodes, std::string_view role, std::string_view name) {
    for (const A11yNode& node : nodes) {
      if (node.role == role && node.name == name) return node.id;
    }
    throw std::runtime_error("no " + std::string(role) + " named " + std::string(name));
  }
};

TEST_F(ChromiumElements, ClickingTheButtonByItsIdChangesTheHeading) {
  ASSERT_TRUE(run(shared().navigate(url("/form"))));
  auto nodes = capture();
  const std::string button = id_of(nodes, "button", "Submit order");
  for (const A11yNode& node : nodes) {
    if (node.id == button) EXPECT_GT(node.width, 0);
  }
  EXPECT_EQ(run(shared().element_exists_a11y("After", "heading")), false);
  ASSERT_TRUE(run(shared().click_element(button)));
  EXPECT_EQ(run(shared().element_exists_a11y("After", "HEADING")), true);
}

TEST_F(ChromiumElements, TypingGoesIntoTheFocusedInputAndNotIntoANodeThatCannotTakeFocus) {
  ASSERT_TRUE(run(shared().navigate(url("/form"))));
  auto nodes = capture();
  const std::string words = id_of(nodes, "StaticText", "Plain words here");
  const std::size_t before = shared().sent_count();
  auto refused = run(shared().type_into_element(words, "xy"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Input injection failed: DOM.focus failed: ")) << refused.error().message;
  EXPECT_EQ(methods_sent(shared(), before), std::vector<std::string>{"DOM.focus"}) << "nothing typed";

  ASSERT_TRUE(run(shared().type_into_element(id_of(nodes, "textbox", "Your name"), "Ada")));
  for (const A11yNode& node : capture()) {
    if (node.role == "textbox") EXPECT_EQ(node.value, "Ada");
  }
}

TEST_F(ChromiumElements, ElementIdsAreThoseOfTheLatestCaptureOfTheActiveTab) {
  Backend fresh = launch();
  const std::string not_cached =
      "Element not found: No cached BackendNodeId for 'ax_1'. Call get_accessibility_tree() first.";
  auto before_capture = run(fresh->click_element("ax_1"));
  ASSERT_FALSE(before_capture);
  EXPECT_EQ(before_capture.error().message, not_cached);
  ASSERT_TRUE(run(fresh->navigate(url("/form"))));
  auto nodes = run(fresh->get_accessibility_tree());
  ASSERT_TRUE(nodes);
  const std::string button = id_of(*nodes, "button", "Submit order");
  run(fresh->shutdown());
  auto after = run(fresh->click_element(button));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "Browser not available: Page closed");
}

TEST_F(ChromiumElements, WaitsEvaluateAtLeastOnceAndReportATimeOutAsFalse) {
  ASSERT_TRUE(run(shared().navigate(url("/form"))));
  struct Case {
    std::string name;
    halyn_browser::WaitCondition condition;
    std::uint64_t timeout_ms;
    bool holds;
  };
  for (const Case& c : std::vector<Case>{
           {"url changed, no time", UrlChanged{}, 0, false},
           {"page loaded", PageLoaded{}, 5000, true},
           {"text in upper case", A11yContainsText{"SUBMIT"}, 0, true},
           {"a role no node has", ElementWithName{"Submit order", "slider"}, 300, false},
       }) {
    SCOPED_TRACE(c.name);
    auto held = run(shared().wait_until(c.condition, c.timeout_ms));
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_EQ(*held, c.holds);
  }
}

TEST_F(ChromiumElements, TheUrlCacheFollowsOnlyNavigationsAndCaptures) {
  ASSERT_TRUE(run(shared().navigate(url("/moves"))));
  // The page moves itself to /other a second after its load: the cache
  // does not see it.
  EXPECT_EQ(run(shared().wait_until(UrlChanged{}, 3000)), false);
  EXPECT_EQ(shared().get_current_url(), url("/moves"));
  ASSERT_TRUE(run(shared().wait_until(A11yContainsText{"Other"}, 10000)));
  EXPECT_EQ(shared().get_current_url(), url("/other"));
}

}  // namespace chromium_elements_test

namespace chromium_elements_test {

// Navigations, captures and URL reads from several threads at once: the
// client's tables and the backend's locks under concurrent use (run under
// ThreadSanitizer).
TEST_F(ChromiumElements, NavigationsCapturesAndUrlReadsMayRunAtOnce) {
  const std::vector<std::string> pages{url("/form"), url("/other")};
  std::atomic<bool> done{false};
  std::atomic<int> captures{0};
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  auto note = [&](std::string text) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(std::move(text));
  };
  std::thread navigator([&] {
    for (int i = 0; i < 6; ++i) {
      if (auto went = run(shared().navigate(pages[i % 2])); !went) note(went.error().message);
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        // A capture may meet a page between two documents; it must answer.
        (void)run(shared().get_accessibility_tree());
        ++captures;
        auto current = shared().get_current_url();
        if (!current) note(current.error().message);
      }
    });
  }
  navigator.join();
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_GT(captures.load(), 0);
  EXPECT_EQ(shared().get_current_url(), pages[1]);
}

}  // namespace chromium_elements_test
