// Page-level signals read off the accessibility tree: a modal dialog, a
// cookie banner, an error, a page still loading, and what kind of page it
// is ("login", "checkout", "search_results"), decided by the first node
// whose lower-cased name says so and never changed by later ones. Flags only
// turn on.
//
// Thread-safety: stateless.
#pragma once

#include <vector>

#include "halyn/browser/models.hpp"
#include "halyn/browser/perception/ui_map.hpp"

namespace halyn_browser::perception {

class SignalDetector {
 public:
  static PageSignals detect(const std::vector<A11yNode>& nodes);
};

}  // namespace halyn_browser::perception
