#include "chromium_pages.hpp"

#include <fmt/format.h>

#include "halyn/core/base64.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_browser {

namespace asio = boost::asio;
using halyn_core::Result;
using namespace chromium_detail;

namespace chromium_detail {

namespace {

constexpr std::string_view kPageClosed = "Page closed";
constexpr std::string_view kBrowserClosed = "Browser closed";
constexpr std::string_view kOpenTab = "open tab: {}";
constexpr std::string_view kNoPageUrl = "Page url not found";
constexpr std::string_view kDataUrlCookie = "Data URL page can not have cookie";
constexpr std::string_view kBlankCookie = "Blank page can not have cookie";
constexpr std::string_view kSetCookie = "set_cookie failed: {}";
constexpr std::string_view kNetworkEnable = "network enable failed: {}";
constexpr std::string_view kSetHeaders = "set_extra_headers failed: {}";
constexpr std::string_view kOriginMismatch =
    "set_local_storage: page must be at origin '{}' first (currently '{}'). Add a `navigate` op before "
    "set_local_storage, or call set_local_storage before any navigate (pre-page state).";
constexpr std::string_view kSetItem = "localStorage.setItem failed: {}";

using halyn_core::json::string_member;

asio::awaitable<std::optional<NavState>> fetch_nav_state(const Page& page) {
  auto history = co_await page_command(page, std::string("Page.getNavigationHistory"), Json::object(), kStepLimit);
  if (!history) co_return std::nullopt;
  co_return nav_state_from(*history);
}

// origin(u): scheme, "://" and the authority up to the next "/", as written.
std::optional<std::string> origin_of(std::string_view url) {
  auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  auto slash = url.find('/', separator + 3);
  return std::string(url.substr(0, slash));
}

}  // namespace

std::optional<NavState> nav_state_from(const Json& history) {
  auto index = history.find("currentIndex");
  auto entries = history.find("entries");
  if (index == history.end() || !index->is_number_integer() || entries == history.end() || !entries->is_array()) {
    return std::nullopt;
  }
  const std::int64_t i = index->get<std::int64_t>();
  const auto n = static_cast<std::int64_t>(entries->size());
  if (i < 0 || i >= n) return std::nullopt;
  const std::string_view first_url = string_member((*entries)[0], "url").value_or("");
  const bool blank_first = first_url.empty() || first_url == "about:blank";
  const Json& current = (*entries)[static_cast<std::size_t>(i)];
  return NavState{.url = std::string(string_member(current, "url").value_or("")),
                  .title = std::string(string_member(current, "title").value_or("")),
                  .can_go_back = blank_first ? i > 1 : i > 0,
                  .can_go_forward = i < n - 1};
}

BrowserError platform_internal(std::string_view text) {
  return halyn_core::make_error(BrowserErrc::platform_internal, text);
}

asio::awaitable<Result<Json, DevToolsError>> page_command(const Page& page, std::string method, Json params,
                                                          std::chrono::nanoseconds limit) {
  co_return co_await page->client->send(std::move(method), std::move(params), page->session_id, limit);
}

asio::awaitable<Result<Page, DevToolsError>> open_page(std::shared_ptr<DevToolsClient> client) {
  Json blank_target = Json{{"url", "about:blank"}};
  HALYN_CO_ASSIGN_OR_RETURN(Json target, co_await client->send(std::string("Target.createTarget"), std::move(blank_target)));
  const std::string target_id(string_member(target, "targetId").value_or(""));
  Json attach = Json{{"targetId", target_id}, {"flatten", true}};
  HALYN_CO_ASSIGN_OR_RETURN(Json attached, co_await client->send(std::string("Target.attachToTarget"),
                                                                  std::move(attach)));
  auto page = std::make_shared<const PageHandle>(
      PageHandle{.client = client,
                 .target_id = target_id,
                 .session_id = std::string(string_member(attached, "sessionId").value_or(""))});
  HALYN_CO_TRY(co_await page_command(page, std::string("Page.enable")));
  Json lifecycle_on = Json{{"enabled", true}};
  HALYN_CO_TRY(co_await page_command(page, std::string("Page.setLifecycleEventsEnabled"), std::move(lifecycle_on)));
  Json viewport = Json{{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}};
  HALYN_CO_TRY(co_await page_command(page, std::string("Emulation.setDeviceMetricsOverride"), std::move(viewport)));
  Json touch_off = Json{{"enabled", false}};
  HALYN_CO_TRY(co_await page_command(page, std::string("Emulation.setTouchEmulationEnabled"), std::move(touch_off)));
  co_return Page(page);
}

BrowserResult<Page> get_page(const Internals& in) {
  std::shared_lock lock(in.tabs_mutex);
  const auto* entry = in.tabs.active_entry();
  if (entry == nullptr) return halyn_core::fail(BrowserErrc::browser_not_available, kPageClosed);
  return entry->page;
}

asio::awaitable<Result<std::string, DevToolsError>> page_url(const Page& page, std::chrono::nanoseconds limit) {
  Json which = Json{{"targetId", page->target_id}};
  HALYN_CO_ASSIGN_OR_RETURN(Json info,
                            co_await page->client->send(std::string("Target.getTargetInfo"), std::move(which), {}, limit));
  auto target = info.find("targetInfo");
  co_return target != info.end() ? std::string(string_member(*target, "url").value_or("")) : std::string();
}

asio::awaitable<void> refresh_cached_url(Internals& in) {
  auto page = get_page(in);
  if (!page) co_return;
  auto url = co_await page_url(*page, kStepLimit);
  if (!url || url->empty()) co_return;
  std::unique_lock lock(in.url_mutex);
  in.url_cache = std::move(*url);
}

void on_active_page_changed(Internals& in) {
  {
    std::unique_lock lock(in.ax_mutex);
    in.ax_node_cache.clear();
  }
  std::string url;
  {
    std::shared_lock lock(in.tabs_mutex);
    const auto* entry = in.tabs.active_entry();
    if (entry == nullptr) return;
    url = entry->url;
  }
  std::unique_lock lock(in.url_mutex);
  in.url_cache = std::move(url);
}

asio::awaitable<Result<Json, DevToolsError>> evaluate(const Page& page, std::string expression) {
  Json expression_call = Json{{"expression", std::move(expression)}, {"returnByValue", true}};
  HALYN_CO_ASSIGN_OR_RETURN(Json reply, co_await page_command(page, std::string("Runtime.evaluate"),
                                                               std::move(expression_call)));
  if (auto details = reply.find("exceptionDetails"); details != reply.end()) {
    std::string text(string_member(*details, "text").value_or(""));
    if (auto exception = details->find("exception"); exception != details->end()) {
      if (auto described = string_member(*exception, "description"); described && !described->empty()) {
        text = *described;
      }
    }
    co_return halyn_core::fail(DevToolsErrc::command, text.substr(0, text.find('\n')));
  }
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) co_return Json();
  auto value = result->find("value");
  co_return value != result->end() ? *value : Json();
}

}  // namespace chromium_detail

namespace {

asio::awaitable<BrowserResult<void>> open_tab(Internals& in) {
  Page page;
  {
    auto slot = co_await in.browser.read();
    if (!slot->has_value()) co_return halyn_core::fail(BrowserErrc::browser_not_available, kBrowserClosed);
    auto opened = co_await open_page((*slot)->client);
    if (!opened) co_return std::unexpected(platform_internal(fmt::format(fmt::runtime(kOpenTab), opened.error().message)));
    page = std::move(*opened);
  }
  {
    std::unique_lock lock(in.tabs_mutex);
    in.tabs.open(std::move(page), "about:blank", "");
  }
  on_active_page_changed(in);
  co_return BrowserResult<void>();
}

BrowserError navigation_error(std::string_view text) { return halyn_core::make_error(BrowserErrc::navigation, text); }

// Waits until the document `loader_id` of the page's main frame has been
// parsed (its DOMContentLoaded); its subresources may still load.
asio::awaitable<Result<void, DevToolsError>> await_document(halyn_core::Receiver<Json>& lifecycle,
                                                            std::string_view loader_id) {
  for (;;) {
    auto event = co_await lifecycle.receive();
    if (!event) co_return halyn_core::fail(DevToolsErrc::closed);
    auto params = event->find("params");
    if (params == event->end()) continue;
    if (string_member(*params, "loaderId").value_or("") == loader_id &&
        string_member(*params, "name") == "DOMContentLoaded") {
      co_return Result<void, DevToolsError>();
    }
  }
}

}  // namespace

asio::awaitable<BrowserResult<void>> ChromiumBackend::navigate(std::string url) {
  {
    auto hold = co_await in_->tab_open_lock.lock();
    bool has_active = false;
    {
      std::shared_lock lock(in_->tabs_mutex);
      has_active = in_->tabs.active_entry() != nullptr;
    }
    if (!has_active) HALYN_CO_TRY(co_await open_tab(*in_));
  }
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  // Subscribed before the navigation starts, so that no event of it is missed.
  auto lifecycle = page->client->subscribe("Page.lifecycleEvent", page->session_id);
  Json destination = Json{{"url", url}};
  auto started = co_await page_command(page, std::string("Page.navigate"), std::move(destination));
  if (!started) co_return std::unexpected(navigation_error(started.error().message));
  if (std::string error(string_member(*started, "errorText").value_or("")); !error.empty()) {
    co_return std::unexpected(navigation_error(error));
  }
  // A navigation within the document has no loader of its own.
  if (std::string loader(string_member(*started, "loaderId").value_or("")); !loader.empty()) {
    auto loaded = co_await halyn_core::within(kCommandTimeout, await_document(lifecycle, loader));
    if (!loaded) co_return std::unexpected(navigation_error(error_format(DevToolsErrc::timed_out)));
    if (!*loaded) co_return std::unexpected(navigation_error(loaded->error().message));
  }
  {
    std::unique_lock lock(in_->url_mutex);
    in_->url_cache = url;
  }
  co_await refresh_cached_url(*in_);
  std::optional<std::uint64_t> active;
  {
    std::shared_lock lock(in_->tabs_mutex);
    active = in_->tabs.active();
  }
  if (active) {
    if (auto state = co_await halyn_core::within(kStepLimit, fetch_nav_state(page)); state && *state) {
      std::unique_lock lock(in_->tabs_mutex);
      in_->tabs.update_nav_state(*active, std::move((*state)->url), std::move((*state)->title), (*state)->can_go_back,
                                 (*state)->can_go_forward);
    }
  }
  co_return BrowserResult<void>();
}

asio::awaitable<BrowserResult<std::string>> ChromiumBackend::get_page_title() {
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  auto title = co_await evaluate(page, std::string("document.title"));
  if (!title) co_return std::unexpected(platform_internal(title.error().message));
  if (!title->is_string()) co_return std::unexpected(platform_internal("document.title is not text"));
  co_return title->get<std::string>();
}

asio::awaitable<BrowserResult<bool>> ChromiumBackend::is_page_loaded() {
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  auto state = co_await evaluate(page, std::string("document.readyState"));
  if (!state) co_return std::unexpected(platform_internal(state.error().message));
  co_return state->is_string() && state->get_ref<const std::string&>() == "complete";
}

BrowserResult<std::string> ChromiumBackend::get_current_url() const {
  std::shared_lock lock(in_->url_mutex);
  return in_->url_cache;
}

asio::awaitable<BrowserResult<void>> ChromiumBackend::set_cookies(std::vector<CookieParam> cookies) {
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  auto failed = [](std::string_view text) {
    return std::unexpected(platform_internal(fmt::format(fmt::runtime(kSetCookie), text)));
  };
  for (const CookieParam& cookie : cookies) {
    auto url = co_await page_url(page, kCommandTimeout);
    if (!url) co_return failed(url.error().message);
    if (url->empty()) co_return failed(kNoPageUrl);
    if (url->starts_with("data:")) co_return failed(kDataUrlCookie);
    if (*url == "about:blank") co_return failed(kBlankCookie);
    Json target{{"name", cookie.name}, {"domain", cookie.domain}, {"path", cookie.path}};
    if (url->starts_with("http")) target["url"] = *url;
    auto deleted = co_await page_command(page, std::string("Network.deleteCookies"), target);
    if (!deleted) co_return failed(deleted.error().message);
    Json one = std::move(target);
    one["value"] = cookie.value;
    if (cookie.secure) one["secure"] = true;
    if (cookie.http_only) one["httpOnly"] = true;
    Json cookie_list = Json{{"cookies", Json::array({std::move(one)})}};
    auto set = co_await page_command(page, std::string("Network.setCookies"), std::move(cookie_list));
    if (!set) co_return failed(set.error().message);
  }
  co_return BrowserResult<void>();
}

asio::awaitable<BrowserResult<void>> ChromiumBackend::set_extra_headers(
    std::vector<std::pair<std::string, std::string>> headers) {
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  auto enabled = co_await page_command(page, std::string("Network.enable"));
  if (!enabled) {
    co_return std::unexpected(platform_internal(fmt::format(fmt::runtime(kNetworkEnable), enabled.error().message)));
  }
  // A name given twice keeps its last value; the object orders its keys.
  Json object = Json::object();
  for (auto& [name, value] : headers) object[name] = std::move(value);
  Json header_object = Json{{"headers", std::move(object)}};
  auto set = co_await page_command(page, std::string("Network.setExtraHTTPHeaders"), std::move(header_object));
  if (!set) co_return std::unexpected(platform_internal(fmt::format(fmt::runtime(kSetHeaders), set.error().message)));
  co_return BrowserResult<void>();
}

asio::awaitable<BrowserResult<void>> ChromiumBackend::set_local_storage(
    std::string origin, std::vector<std::pair<std::string, std::string>> items) {
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  std::string current = get_current_url().value_or(std::string());
  if (!current.empty() && !current.starts_with("about:")) {
    auto have = origin_of(current);
    auto want = origin_of(origin);
    if (!have || !want || *have != *want) {
      co_return std::unexpected(platform_internal(fmt::format(fmt::runtime(kOriginMismatch), origin, current)));
    }
  }
  for (const auto& [key, value] : items) {
    // JSON string literals are JavaScript string literals: the expression
    // stays one call whatever the key and value hold.
    std::string expression = fmt::format("localStorage.setItem({}, {})", halyn_core::json::write(Json(key)),
                                         halyn_core::json::write(Json(value)));
    auto set = co_await evaluate(page, std::move(expression));
    if (!set) co_return std::unexpected(platform_internal(fmt::format(fmt::runtime(kSetItem), set.error().message)));
  }
  co_return BrowserResult<void>();
}

asio::awaitable<BrowserResult<std::string>> ChromiumBackend::capture_screenshot() {
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  auto failed = [](std::string_view text) {
    return std::unexpected(halyn_core::make_error(BrowserErrc::screenshot, text));
  };
  Json activate = Json{{"targetId", page->target_id}};
  auto activated = co_await page->client->send(std::string("Target.activateTarget"), std::move(activate));
  if (!activated) co_return failed(activated.error().message);
  Json png = Json{{"format", "png"}};
  auto shot = co_await page_command(page, std::string("Page.captureScreenshot"), std::move(png));
  if (!shot) co_return failed(shot.error().message);
  auto bytes = halyn_core::decode_base64(string_member(*shot, "data").value_or(""));
  if (!bytes) co_return failed("the screenshot data is not base64");
  co_return std::move(*bytes);
}

}  // namespace halyn_browser
