#include "halyn/registry/method_allowlist.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "halyn/core/record.hpp"

namespace halyn_registry::method_allowlist {
namespace {

// The document as read: every member but "methods" is skipped.
struct Inventory {
  std::vector<std::string> methods;
};

const auto& json_record(std::type_identity<Inventory>) {
  using namespace halyn_core::json;
  static const Record<Inventory> record("Inventory", {field("methods", &Inventory::methods)});
  return record;
}

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace

namespace detail {

std::optional<std::vector<std::string>> read_inventory(std::string_view text, std::string* fault) {
  auto read = halyn_core::json::read<Inventory>(text);
  if (!read) {
    if (fault != nullptr) *fault = read.error().message;
    return std::nullopt;
  }
  return std::move(read->methods);
}

}  // namespace detail

const std::set<std::string, std::less<>>& inventory() {
  // A function-local static is built under the language's one-time guard.
  static const std::set<std::string, std::less<>> methods = [] {
    auto names = detail::read_inventory(detail::inventory_text());
    if (!names) {
      std::fputs("generated agent-usable daemon method inventory must be valid JSON\n", stderr);
      std::abort();
    }
    return std::set<std::string, std::less<>>(std::make_move_iterator(names->begin()),
                                              std::make_move_iterator(names->end()));
  }();
  return methods;
}

std::optional<std::vector<std::string>> normalize_method_allowlist(std::optional<std::vector<std::string>>& allowlist) {
  if (!allowlist) return std::nullopt;
  const auto& known = inventory();
  std::vector<std::string> rejected;
  for (const std::string& name : *allowlist) {
    if (!known.contains(name)) rejected.push_back(name);
  }
  if (!rejected.empty()) {
    sort_unique(rejected);
    return rejected;
  }
  sort_unique(*allowlist);
  return std::nullopt;
}

}  // namespace halyn_registry::method_allowlist
