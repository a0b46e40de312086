// The daemon methods an agent may be granted, and the check of an agent's
// method allow-list against them.
//
// The names come from the agent-usable daemon method inventory, a JSON
// document compiled into the program (src/agent_method_inventory.json; only
// its "methods" list counts). Every build runs a check that stops the build
// when the document does not parse, so `inventory()` cannot meet a bad one;
// were it to, it stops the process with "generated agent-usable daemon
// method inventory must be valid JSON".
//
// Membership is exact: whole names, byte for byte, letter case significant.
//
// Thread-safety: the set is built once under a one-time guard (callers that
// arrive meanwhile wait) and only read afterwards; every function may be
// called from any thread at once.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halyn_registry::method_allowlist {

// The agent-usable method names, ascending by bytes; built on the first
// call, the same set for the life of the process.
const std::set<std::string, std::less<>>& inventory();

// Checks `allowlist` against the inventory. Absent: nothing to do. When every
// entry is agent-usable the list is sorted by bytes and rid of repeats in
// place. Otherwise the list is left as it was and the rejected entries come
// back, sorted and without repeats, for the caller to report as
// `InvalidMethodAllowlist`.
std::optional<std::vector<std::string>> normalize_method_allowlist(std::optional<std::vector<std::string>>& allowlist);

namespace detail {

// The embedded document's bytes (a generated source).
std::string_view inventory_text();

// The names of the document's "methods" list in document order, or the
// reader's fault.
std::optional<std::vector<std::string>> read_inventory(std::string_view text, std::string* fault = nullptr);

}  // namespace detail
}  // namespace halyn_registry::method_allowlist
