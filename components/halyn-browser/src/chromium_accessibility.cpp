#include <algorithm>
#include <cmath>
#include <map>

#include "chromium_pages.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/text.hpp"

namespace halyn_browser {

namespace asio = boost::asio;
using namespace chromium_detail;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

// The text of an AXValue member, when it is a JSON string.
std::optional<std::string> ax_text(const Json& node, std::string_view member) {
  auto found = node.find(member);
  if (found == node.end() || !found->is_object()) return std::nullopt;
  auto value = found->find("value");
  if (value == found->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

double extent(double from, double to) {
  const double difference = to - from;
  return std::isnan(difference) ? 0 : std::max(difference, 0.0);
}

// The box of a node from its box model: its content quad's first corner,
// with the width to the second and the height to the third.
void set_box(A11yNode& node, const Json& box_model_reply) {
  auto quad = content_quad(box_model_reply);
  if (!quad) return;
  const auto& q = *quad;
  node.x = q[0];
  node.y = q[1];
  node.width = extent(q[0], q[2]);
  node.height = extent(q[1], q[5]);
}

bool any_name_contains(const std::vector<A11yNode>& nodes, const std::string& needle,
                       const std::optional<std::string>& role) {
  const std::string wanted_role = role ? halyn_core::to_lowercase(*role) : std::string();
  for (const A11yNode& node : nodes) {
    if (!node.name) continue;
    if (halyn_core::to_lowercase(*node.name).find(needle) == std::string::npos) continue;
    if (role && halyn_core::to_lowercase(node.role) != wanted_role) continue;
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::pair<double, double>> chromium_detail::quad_center(const Json& reply) {
  auto quad = content_quad(reply);
  if (!quad) return std::nullopt;
  const auto& q = *quad;
  return std::pair{(q[0] + q[2] + q[4] + q[6]) * 0.25, (q[1] + q[3] + q[5] + q[7]) * 0.25};
}

std::optional<std::array<double, 8>> chromium_detail::content_quad(const Json& reply) {
  auto model = reply.find("model");
  if (model == reply.end() || !model->is_object()) return std::nullopt;
  auto content = model->find("content");
  if (content == model->end() || !content->is_array() || content->size() < 8) return std::nullopt;
  std::array<double, 8> quad{};
  for (std::size_t i = 0; i < 8; ++i) {
    if (!(*content)[i].is_number()) return std::nullopt;
    quad[i] = (*content)[i].get<double>();
  }
  return quad;
}

asio::awaitable<BrowserResult<std::vector<A11yNode>>> ChromiumBackend::get_accessibility_tree() {
  HALYN_CO_ASSIGN_OR_RETURN(Page page, get_page(*in_));
  auto tree = co_await page_command(page, std::string("Accessibility.getFullAXTree"));
  if (!tree) co_return halyn_core::fail(BrowserErrc::accessibility, tree.error().message);
  co_await refresh_cached_url(*in_);
  std::map<std::string, std::int64_t> cache;
  std::vector<A11yNode> result;
  auto nodes = tree->find("nodes");
  const std::size_t count = nodes != tree->end() && nodes->is_array() ? nodes->size() : 0;
  for (std::size_t index = 0; index < count; ++index) {
    const Json& node = (*nodes)[index];
    if (!node.is_object()) continue;
    if (auto ignored = node.find("ignored"); ignored != node.end() && ignored->is_boolean() && ignored->get<bool>()) {
      continue;
    }
    A11yNode out;
    out.id = "ax_" + std::to_string(index);
    std::optional<std::int64_t> backend;
    if (auto dom = node.find("backendDOMNodeId"); dom != node.end() && dom->is_number_integer()) {
      backend = dom->get<std::int64_t>();
      cache.emplace(out.id, *backend);
    }
    out.role = ax_text(node, "role").value_or("unknown");
    out.name = non_empty(ax_text(node, "name"));
    out.value = non_empty(ax_text(node, "value"));
    if (auto children = node.find("childIds"); children != node.end() && children->is_array()) {
      for (const Json& child : *children) {
        out.children.push_back(child.is_string() ? child.get<std::string>() : halyn_core::json::write(child));
      }
    }
    if (backend) {
      Json params{{"backendNodeId", *backend}};
      auto model = co_await page_command(page, std::string("DOM.getBoxModel"), std::move(params));
      if (model) set_box(out, *model);
    }
    result.push_back(std::move(out));
  }
  {
    std::unique_lock lock(in_->ax_mutex);
    in_->ax_node_cache = std::move(cache);
  }
  co_return result;
}

asio::awaitable<BrowserResult<bool>> ChromiumBackend::element_exists_a11y(std::string name,
                                                                         std::optional<std::string> role) {
  HALYN_CO_ASSIGN_OR_RETURN(std::vector<A11yNode> nodes, co_await get_accessibility_tree());
  co_return any_name_contains(nodes, halyn_core::to_lowercase(name), role);
}

asio::awaitable<BrowserResult<bool>> ChromiumBackend::wait_until(WaitCondition condition, std::uint64_t timeout_ms) {
  halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source();
  const auto deadline = clock.now() + std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, 1ULL << 40));
  const std::string initial_url = get_current_url().value_or(std::string());
  for (;;) {
    bool holds = false;
    if (std::holds_alternative<PageLoaded>(condition)) {
      HALYN_CO_ASSIGN_OR_RETURN(holds, co_await is_page_loaded());
    } else if (const auto* element = std::get_if<ElementWithName>(&condition)) {
      HALYN_CO_ASSIGN_OR_RETURN(holds, co_await element_exists_a11y(element->name, element->role));
    } else if (const auto* text = std::get_if<A11yContainsText>(&condition)) {
      HALYN_CO_ASSIGN_OR_RETURN(std::vector<A11yNode> nodes, co_await get_accessibility_tree());
      holds = any_name_contains(nodes, halyn_core::to_lowercase(text->text), std::nullopt);
    } else {
      auto url = get_current_url();
      holds = url && !url->empty() && *url != initial_url;
    }
    if (holds) co_return true;
    if (clock.now() >= deadline) co_return false;
    co_await clock.sleep_for(kPollInterval);
  }
}

}  // namespace halyn_browser
