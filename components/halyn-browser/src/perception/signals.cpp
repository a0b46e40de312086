#include "halyn/browser/perception/signals.hpp"

#include <string>

#include "halyn/core/text.hpp"

namespace halyn_browser::perception {

PageSignals SignalDetector::detect(const std::vector<A11yNode>& nodes) {
  PageSignals signals;
  for (const A11yNode& node : nodes) {
    const std::string role = halyn_core::to_lowercase(node.role);
    const std::string name = node.name ? halyn_core::to_lowercase(*node.name) : std::string();
    if (role == "sheet" || role == "dialog" || role == "alertdialog") signals.modal_dialog = true;
    if (halyn_core::contains_any(name, {"cookie", "consent", "accept all"})) signals.cookie_banner = true;
    if (role == "alert" || halyn_core::contains_any(name, {"error", "failed"})) signals.error = true;
    if (role == "progressbar" || halyn_core::contains_any(name, {"loading", "spinner"})) signals.loading = true;
    if (signals.page_type) continue;
    if (halyn_core::contains_any(name, {"sign in", "log in", "password"})) {
      signals.page_type = "login";
    } else if (halyn_core::contains_any(name, {"checkout", "payment", "place order"})) {
      signals.page_type = "checkout";
    } else if (halyn_core::contains_any(name, {"search results", "results for"})) {
      signals.page_type = "search_results";
    }
  }
  return signals;
}

}  // namespace halyn_browser::perception
