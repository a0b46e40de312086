// Run by every build: the embedded "agent_method_inventory.json" must parse
// to its "methods" list of 448 unique names in ascending byte order. Prints
// what is wrong and fails the build otherwise.
#include <cstdio>
#include <string>

#include "halyn/registry/method_allowlist.hpp"

int main() {
  namespace inventory = halyn_registry::method_allowlist::detail;
  std::string fault;
  const auto names = inventory::read_inventory(inventory::inventory_text(), &fault);
  if (!names) {
    std::fprintf(stderr, "agent_method_inventory.json does not parse: %s\n", fault.c_str());
    return 1;
  }
  int faults = 0;
  if (names->size() != 448) {
    std::fprintf(stderr, "agent_method_inventory.json holds %zu names, not 448\n", names->size());
    ++faults;
  }
  for (std::size_t i = 1; i < names->size(); ++i) {
    if (!((*names)[i - 1] < (*names)[i])) {
      std::fprintf(stderr, "agent_method_inventory.json: `%s` is not above the name before it\n", (*names)[i].c_str());
      ++faults;
    }
  }
  return faults == 0 ? 0 : 1;
}
