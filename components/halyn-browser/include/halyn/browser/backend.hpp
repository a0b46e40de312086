// The interface every browser is driven through, and what its operations
// fail with.
//
// The one real backend is `ChromiumBackend` (chromium.hpp); the browser
// session's interpreter sees only `BrowserBackend`, so that its tests can
// record calls on a fake. The operations (navigate, capture the accessibility tree,
// click, type, press keys, scroll, read the page's state, set cookies,
// headers and local storage, wait for a condition, shut down) all fail with
// a `BrowserError`, whose message is the display text callers see: the
// kind's fixed words followed by the payload the operation gives (a DevTools
// error text, a launch failure), written as is.
//
// Thread-safety: the errors are plain values; a backend's operations may be
// awaited from several tasks at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/browser/models.hpp"
#include "halyn/core/error.hpp"

namespace halyn_browser {

enum class BrowserErrc {
  screenshot,
  accessibility,
  navigation,
  input_injection,
  element_not_found,
  platform_internal,
  // No operation fails with it: `wait_until` answers false instead.
  timeout,
  browser_not_available,
  not_supported,
};

constexpr std::string_view error_format(BrowserErrc e) {
  switch (e) {
    case BrowserErrc::screenshot: return "Screenshot capture failed: {}";
    case BrowserErrc::accessibility: return "Accessibility tree extraction failed: {}";
    case BrowserErrc::navigation: return "Navigation failed: {}";
    case BrowserErrc::input_injection: return "Input injection failed: {}";
    case BrowserErrc::element_not_found: return "Element not found: {}";
    case BrowserErrc::platform_internal: return "Platform internal error: {}";
    case BrowserErrc::timeout: return "Wait condition timed out";
    case BrowserErrc::browser_not_available: return "Browser not available: {}";
    case BrowserErrc::not_supported: return "Not supported: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(BrowserErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case BrowserErrc::element_not_found: return FailureClass::not_found;
    case BrowserErrc::timeout: return FailureClass::deadline_exceeded;
    case BrowserErrc::browser_not_available: return FailureClass::unavailable;
    case BrowserErrc::not_supported: return FailureClass::invalid_input;
    case BrowserErrc::screenshot:
    case BrowserErrc::accessibility:
    case BrowserErrc::navigation:
    case BrowserErrc::input_injection:
    case BrowserErrc::platform_internal: return FailureClass::internal;
  }
  return FailureClass::internal;
}

using BrowserError = halyn_core::Error<BrowserErrc>;

template <class T>
using BrowserResult = halyn_core::Result<T, BrowserError>;

// The operations of a browser, on its active page. Element ids are those of
// the latest accessibility capture ("ax_" and a number).
class BrowserBackend {
 public:
  virtual ~BrowserBackend() = default;

  virtual boost::asio::awaitable<BrowserResult<void>> navigate(std::string url) = 0;
  virtual boost::asio::awaitable<BrowserResult<std::string>> get_page_title() = 0;
  // Answers from what the backend already knows; never waits.
  virtual BrowserResult<std::string> get_current_url() const = 0;
  virtual boost::asio::awaitable<BrowserResult<std::vector<A11yNode>>> get_accessibility_tree() = 0;
  virtual boost::asio::awaitable<BrowserResult<void>> click_element(std::string element_id) = 0;
  virtual boost::asio::awaitable<BrowserResult<void>> type_into_element(std::string element_id, std::string text) = 0;
  virtual boost::asio::awaitable<BrowserResult<void>> inject_keypress(std::string key,
                                                                      std::vector<Modifier> modifiers) = 0;
  virtual boost::asio::awaitable<BrowserResult<void>> inject_scroll(std::int32_t delta_y) = 0;
  // PNG bytes.
  virtual boost::asio::awaitable<BrowserResult<std::string>> capture_screenshot() = 0;
  virtual boost::asio::awaitable<BrowserResult<void>> set_cookies(std::vector<CookieParam> cookies) = 0;
  virtual boost::asio::awaitable<BrowserResult<void>> set_extra_headers(
      std::vector<std::pair<std::string, std::string>> headers) = 0;
  virtual boost::asio::awaitable<BrowserResult<void>> set_local_storage(
      std::string origin, std::vector<std::pair<std::string, std::string>> items) = 0;
  // True once `condition` holds, false when `timeout_ms` passed first.
  virtual boost::asio::awaitable<BrowserResult<bool>> wait_until(WaitCondition condition, std::uint64_t timeout_ms) = 0;
  // Never fails; afterwards the operations fail.
  virtual boost::asio::awaitable<void> shutdown() = 0;
};

}  // namespace halyn_browser
