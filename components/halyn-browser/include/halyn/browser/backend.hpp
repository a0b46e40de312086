// What every browser operation fails with.
//
// The browser is driven through one backend, `ChromiumBackend`
// (chromium.hpp); its operations (navigate, capture the accessibility tree,
// click, type, press keys, scroll, read the page's state, set cookies,
// headers and local storage, wait for a condition, shut down) all fail with
// a `BrowserError`, whose message is the display text callers see: the
// kind's fixed words followed by the payload the operation gives (a DevTools
// error text, a launch failure), written as is.
//
// Thread-safety: plain values.
#pragma once

#include <string_view>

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

}  // namespace halyn_browser
