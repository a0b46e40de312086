// Page tracking, navigation, page state and waits against a real headless
// Chromium on pages of the scripted HTTP server. One backend serves the
// cases that do not need a fresh one.
#include <gtest/gtest.h>

#include "chromium_fixtures.hpp"
#include "chromium_pages.hpp"

namespace chromium_pages_test {

using namespace chromium_fixtures;
using halyn_browser::BrowserErrc;
using halyn_browser::CookieParam;

class ChromiumPages : public SharedBrowser<ChromiumPages> {};

TEST_F(ChromiumPages, AFreshBackendIsAtAboutBlankAndRefusesCookies) {
  Backend fresh = launch();
  const std::size_t after_launch = fresh->sent_count();
  EXPECT_EQ(fresh->get_current_url(), "about:blank");
  EXPECT_EQ(fresh->sent_count(), after_launch) << "the URL comes from the cache";
  auto refused = run(fresh->set_cookies({CookieParam{.name = "a", .value = "b", .domain = "127.0.0.1"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Platform internal error: set_cookie failed: Blank page can not have cookie");
  // An empty list only asks for the page.
  const std::size_t before = fresh->sent_count();
  EXPECT_TRUE(run(fresh->set_cookies({})));
  EXPECT_EQ(fresh->sent_count(), before);
}

TEST_F(ChromiumPages, NavigationFollowsRedirectsAndReportsNetworkErrors) {
  ASSERT_TRUE(run(shared().navigate(url("/redirect"))));
  EXPECT_EQ(shared().get_current_url(), url("/form"));
  EXPECT_EQ(run(shared().get_page_title()), "Form page");
  EXPECT_EQ(run(shared().is_page_loaded()), true);
  auto refused = run(shared().navigate("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Navigation failed: net::ERR_CONNECTION_REFUSED");
}

TEST_F(ChromiumPages, SlowSubresourceKeepsThePageInteractive) {
  ASSERT_TRUE(run(shared().navigate(url("/slow"))));
  EXPECT_EQ(run(shared().is_page_loaded()), false);
}

TEST_F(ChromiumPages, ExtraHeadersKeepTheLastValueOfANameAndAnEmptyListRemovesThem) {
  ASSERT_TRUE(run(shared().navigate(url("/form"))));
  ASSERT_TRUE(run(shared().set_extra_headers({{"X-Test", "first"}, {"X-Test", "second"}})));
  ASSERT_TRUE(run(shared().navigate(url("/echo"))));
  ASSERT_TRUE(run(shared().set_extra_headers({})));
  ASSERT_TRUE(run(shared().navigate(url("/echo?again"))));
  auto seen = request_headers(*server_, "/echo");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(header_values(seen[0], "X-Test"), std::vector<std::string>{"second"});
  EXPECT_TRUE(header_values(seen[1], "X-Test").empty());
}

TEST_F(ChromiumPages, CookiesSetOnAPageReachTheServer) {
  ASSERT_TRUE(run(shared().navigate(url("/form"))));
  ASSERT_TRUE(run(shared().set_cookies({CookieParam{.name = "flavour", .value = "oat", .domain = "127.0.0.1"}})));
  ASSERT_TRUE(run(shared().navigate(url("/echo"))));
  auto seen = request_headers(*server_, "/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header_values(seen[0], "Cookie"), std::vector<std::string>{"flavour=oat"});
}

TEST_F(ChromiumPages, LocalStorageChecksTheOriginAndWritesOneCallPerItem) {
  ASSERT_TRUE(run(shared().navigate(url("/form"))));
  const std::string here = url("/form");
  const std::string origin = server_->http_url();
  struct Case {
    std::string name;
    std::string origin;
  };
  for (const Case& c : std::vector<Case>{{"another scheme", "https" + origin.substr(4)},
                                         {"a port on one side only", "http://127.0.0.1"}}) {
    SCOPED_TRACE(c.name);
    auto refused = run(shared().set_local_storage(c.origin, {{"k", "v"}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Platform internal error: set_local_storage: page must be at origin '" + c.origin + "' first (currently '" +
                  here + "'). Add a `navigate` op before set_local_storage, or call set_local_storage before any "
                         "navigate (pre-page state).");
  }
  const std::size_t before = shared().sent_count();
  ASSERT_TRUE(run(shared().set_local_storage(origin, {{"say \"hi\"", "v1"}})));
  auto sent = shared().sent_commands();
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back().params["expression"], "localStorage.setItem(\"say \\\"hi\\\"\", \"v1\")");
}

TEST_F(ChromiumPages, LocalStorageIsRefusedOnAboutBlank) {
  Backend fresh = launch();
  auto refused = run(fresh->set_local_storage("http://127.0.0.1", {{"k", "v"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Platform internal error: localStorage.setItem failed: SecurityError: Failed to read the 'localStorage' "
            "property from 'Window': Access is denied for this document.");
}

TEST_F(ChromiumPages, ScreenshotIsAPng) {
  ASSERT_TRUE(run(shared().navigate(url("/form"))));
  auto shot = run(shared().capture_screenshot());
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_TRUE(shot->starts_with("\x89PNG\r\n\x1a\n"));
}

}  // namespace chromium_pages_test
