// Page tracking shared by the operations: the active page, the URL cache,
// opening tabs, and evaluating a script expression in a page.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "chromium_internals.hpp"

namespace halyn_browser::chromium_detail {

// The active tab's page; "Browser not available: Page closed" without one.
BrowserResult<Page> get_page(const Internals& in);

// Best effort: the active page's URL (asked within 2 s) into the URL cache.
boost::asio::awaitable<void> refresh_cached_url(Internals& in);

// The node cache is forgotten, and the URL cache takes the active tab's
// recorded URL.
void on_active_page_changed(Internals& in);

// The page's current URL as its target records it.
boost::asio::awaitable<halyn_core::Result<std::string, DevToolsError>> page_url(const Page& page,
                                                                                 std::chrono::nanoseconds limit);

// The value of `expression` evaluated in the page; an exception it throws is
// an error whose text is the exception's first line.
boost::asio::awaitable<halyn_core::Result<Json, DevToolsError>> evaluate(const Page& page, std::string expression);

BrowserError platform_internal(std::string_view text);

// What a page's history says, as the tab registry records it.
struct NavState {
  std::string url;
  std::string title;
  bool can_go_back = false;
  bool can_go_forward = false;
  friend bool operator==(const NavState&, const NavState&) = default;
};

// The state of a Page.getNavigationHistory answer: the current entry, and
// history to go back to not counting an initial blank page; none when the
// index lies outside the entries.
std::optional<NavState> nav_state_from(const Json& history);

}  // namespace halyn_browser::chromium_detail

namespace halyn_browser::chromium_detail {

// The backend node id of capture id `id`; "Element not found: No cached
// BackendNodeId for '…'" when the latest capture has none.
BrowserResult<std::int64_t> resolve_backend_node_id(const Internals& in, const std::string& id);

// The eight numbers of a box model's content quad; none when it has fewer.
std::optional<std::array<double, 8>> content_quad(const Json& box_model_reply);
// The mean of the quad's four corners.
std::optional<std::pair<double, double>> quad_center(const Json& box_model_reply);

}  // namespace halyn_browser::chromium_detail
