// A browser backend for tests of what drives one: it records each call as
// one line ("navigate <url>", "click <id>", ...) and fails, with
// element_not_found, the methods named in `refuse`. The accessibility tree
// it answers is `nodes`; the current URL is always "https://page.test/".
//
// Thread-safety: `shutdowns` may be read from any thread; the rest belongs
// to the test that drives the backend.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/browser/backend.hpp"

namespace halyn_testing {

class RecordingBrowserBackend final : public halyn_browser::BrowserBackend {
 public:
  template <class T>
  using Result = halyn_browser::BrowserResult<T>;
  template <class T>
  using Step = boost::asio::awaitable<Result<T>>;

  std::vector<std::string> calls;
  std::set<std::string> refuse;
  std::vector<halyn_browser::A11yNode> nodes;
  std::atomic<int> shutdowns = 0;

  Step<void> navigate(std::string url) override { co_return record("navigate " + url); }
  Step<std::string> get_page_title() override {
    co_return value<std::string>("get_page_title", "Title");
  }
  Result<std::string> get_current_url() const override { return std::string("https://page.test/"); }
  Step<std::vector<halyn_browser::A11yNode>> get_accessibility_tree() override {
    co_return value("get_accessibility_tree", nodes);
  }
  Step<void> click_element(std::string id) override { co_return record("click " + id); }
  Step<void> type_into_element(std::string id, std::string text) override {
    co_return record("type " + id + " " + text);
  }
  Step<void> inject_keypress(std::string key, std::vector<halyn_browser::Modifier> modifiers) override {
    co_return record("keypress " + key + " " + std::to_string(modifiers.size()) + " modifiers");
  }
  Step<void> inject_scroll(std::int32_t delta_y) override {
    co_return record("scroll " + std::to_string(delta_y));
  }
  Step<std::string> capture_screenshot() override {
    co_return value<std::string>("capture_screenshot", "");
  }
  Step<void> set_cookies(std::vector<halyn_browser::CookieParam> cookies) override {
    co_return record("set_cookies " + std::to_string(cookies.size()));
  }
  Step<void> set_extra_headers(std::vector<std::pair<std::string, std::string>> h) override {
    co_return record("set_extra_headers " + std::to_string(h.size()));
  }
  Step<void> set_local_storage(std::string origin, std::vector<std::pair<std::string, std::string>> items) override {
    co_return record("set_local_storage " + origin + " " + std::to_string(items.size()));
  }
  Step<bool> wait_until(halyn_browser::WaitCondition, std::uint64_t timeout_ms) override {
    co_return value("wait_until " + std::to_string(timeout_ms), false);
  }
  boost::asio::awaitable<void> shutdown() override {
    ++shutdowns;
    co_return;
  }

 private:
  Result<void> record(std::string call) {
    const std::string method = call.substr(0, call.find(' '));
    calls.push_back(std::move(call));
    if (refuse.contains(method)) {
      return halyn_core::fail(halyn_browser::BrowserErrc::element_not_found, method + " refused");
    }
    return {};
  }
  template <class T>
  Result<T> value(std::string call, T v) {
    HALYN_TRY(record(std::move(call)));
    return v;
  }
};


}  // namespace halyn_testing
