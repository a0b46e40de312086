// Turns a captured accessibility tree into the elements of a UI map.
//
// Nodes smaller than `min_element_size` on either side, and nameless
// containers ("div", "group", "generic", "section", "webarea"), are dropped.
// The rest are sorted, stably, interactive roles first, then by y, then by
// x (a NaN compares equal, so the next key decides and the tree order
// stays), and numbered "el_0", "el_1", … in that order. The confidence of
// each element is worked out in 32-bit float steps, in a fixed order, so
// equal nodes always score alike.
//
// Thread-safety: a plain value; `convert` may run on any number of threads.
#pragma once

#include <vector>

#include "halyn/browser/models.hpp"
#include "halyn/browser/perception/ui_map.hpp"

namespace halyn_browser::perception {

class AxConverter {
 public:
  explicit AxConverter(double min_element_size) : min_element_size_(min_element_size) {}

  std::vector<UiElement> convert(const std::vector<A11yNode>& nodes) const;
  // One node as an element, its id left empty.
  static UiElement convert_node(const A11yNode& node);

 private:
  double min_element_size_;
};

}  // namespace halyn_browser::perception
