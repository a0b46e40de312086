#include <algorithm>

#include <fmt/format.h>

#include "chromium_pages.hpp"
#include "halyn/browser/keymap.hpp"

namespace halyn_browser {

namespace asio = boost::asio;
using namespace chromium_detail;

namespace {

constexpr std::string_view kFocusFailed = "DOM.focus failed: {}";
constexpr std::string_view kBoxFailed = "DOM.getBoxModel failed: {}";
constexpr std::string_view kShortQuad = "Content quad has fewer than 8 values";
constexpr std::string_view kNoCachedNode = "No cached BackendNodeId for '{}'. Call get_accessibility_tree() first.";

BrowserError input_error(std::string_view text) { return halyn_core::make_error(BrowserErrc::input_injection, text); }

asio::awaitable<BrowserResult<void>> input(const Page& page, std::string method, Json params) {
  auto sent = co_await page_command(page, std::move(method), std::move(params));
  if (!sent) co_return std::unexpected(input_error(sent.error().message));
  co_return BrowserResult<void>();
}

Json mouse(std::string_view type, double x, double y) {
  return Json{{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}};
}

}  // namespace

namespace chromium_detail {

BrowserResult<std::int64_t> resolve_backend_node_id(const Internals& in, const std::string& id) {
  std::shared_lock lock(in.ax_mutex);
  auto found = in.ax_node_cache.find(id);
  if (found == in.ax_node_cache.end()) {
    return halyn_core::fail(BrowserErrc::element_not_found, fmt::format(fmt::runtime(kNoCachedNode), id));
  }
  return found->second;
}

}  // namespace chromium_detail

asio::awaitable<BrowserResult<void>> ChromiumBackend::inject_click(double x, double y) {
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  Json press = mouse("mousePressed", x, y);
  HALYN_CO_TRY(co_await input(page, std::string("Input.dispatchMouseEvent"), std::move(press)));
  Json release = mouse("mouseReleased", x, y);
  HALYN_CO_TRY(co_await input(page, std::string("Input.dispatchMouseEvent"), std::move(release)));
  co_return BrowserResult<void>();
}

asio::awaitable<BrowserResult<void>> ChromiumBackend::inject_text(std::string text) {
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  for (std::size_t at = 0; at < text.size();) {
    // One scalar value at a time: its lead byte says how many bytes follow.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
    length = std::min(length, text.size() - at);
    Json character = Json{{"type", "char"}, {"text", text.substr(at, length)}};
    HALYN_CO_TRY(co_await input(page, std::string("Input.dispatchKeyEvent"), std::move(character)));
    at += length;
  }
  co_return BrowserResult<void>();
}

asio::awaitable<BrowserResult<void>> ChromiumBackend::inject_keypress(std::string key, std::vector<Modifier> modifiers) {
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  const std::uint32_t bits = modifier_bits(modifiers);
  const bool suppress_text =
      std::ranges::any_of(modifiers, [](Modifier m) { return m == Modifier::control || m == Modifier::meta; });
  const KeyDescriptor descriptor = describe_key(key, suppress_text);
  for (std::string_view type : {"keyDown", "keyUp"}) {
    Json event{{"type", type}, {"modifiers", bits}, {"key", descriptor.key}};
    if (descriptor.code) event["code"] = std::string(*descriptor.code);
    if (descriptor.key_code) {
      event["windowsVirtualKeyCode"] = *descriptor.key_code;
      event["nativeVirtualKeyCode"] = *descriptor.key_code;
    }
    if (type == "keyDown" && descriptor.text) {
      event["text"] = *descriptor.text;
      event["unmodifiedText"] = *descriptor.text;
    }
    HALYN_CO_TRY(co_await input(page, std::string("Input.dispatchKeyEvent"), std::move(event)));
  }
  co_return BrowserResult<void>();
}

asio::awaitable<BrowserResult<void>> ChromiumBackend::inject_scroll(std::int32_t delta_y) {
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  Json wheel = Json{{"type", "mouseWheel"},
                                {"x", static_cast<double>(in_->width) / 2},
                                {"y", static_cast<double>(in_->height) / 2},
                                {"deltaX", 0.0},
                                {"deltaY", static_cast<double>(delta_y)}};
  co_return co_await input(page, std::string("Input.dispatchMouseEvent"),
                           std::move(wheel));
}

asio::awaitable<BrowserResult<void>> ChromiumBackend::click_element(std::string element_id) {
  HALYN_CO_ASSIGN_OR_RETURN(std::int64_t node, resolve_backend_node_id(*in_, element_id));
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  Json box_request = Json{{"backendNodeId", node}};
  auto model = co_await page_command(page, std::string("DOM.getBoxModel"), std::move(box_request));
  if (!model) {
    co_return halyn_core::fail(BrowserErrc::element_not_found,
                               fmt::format(fmt::runtime(kBoxFailed), model.error().message));
  }
  auto center = quad_center(*model);
  if (!center) co_return std::unexpected(platform_internal(kShortQuad));
  co_return co_await inject_click(center->first, center->second);
}

asio::awaitable<BrowserResult<void>> ChromiumBackend::type_into_element(std::string element_id, std::string text) {
  HALYN_CO_ASSIGN_OR_RETURN(std::int64_t node, resolve_backend_node_id(*in_, element_id));
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  Json focus_request = Json{{"backendNodeId", node}};
  auto focused = co_await page_command(page, std::string("DOM.focus"), std::move(focus_request));
  if (!focused) co_return std::unexpected(input_error(fmt::format(fmt::runtime(kFocusFailed), focused.error().message)));
  co_return co_await inject_text(std::move(text));
}

}  // namespace halyn_browser
