// An ordered set of named checks run against an action just before it runs.
//
// Each check looks at the action and the run's state store (both read-only)
// and either raises no objection or gives a reason; every reason becomes a
// `PolicyViolation`. The engine decides nothing itself: a caller treats a
// non-empty list as a refusal. A check that throws never escapes `check`: it
// becomes a violation with the fixed reason "policy '{name}' panicked during
// check", so a faulty policy refuses the action instead of ending the run.
//
// `add` appends an entry, so a name added twice runs twice; `remove` drops
// every entry of that name. Checks run in the order they were added.
//
// Thread-safety: `check` only reads the engine, and the checks of one engine
// may run concurrently on several threads; checks must therefore be callable
// concurrently and read the store through its own synchronised reads.
// `add` and `remove` need exclusive access.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/ir/action.hpp"
#include "halyn/state/state_store.hpp"

namespace halyn_policy {

// No objection, or the reason for one.
using PolicyCheck =
    std::function<std::optional<std::string>(const halyn_ir::Action&, const halyn_state::StateStore&)>;

// One refusal. It has no JSON form; callers turn it into text themselves.
struct PolicyViolation {
  std::string policy;
  // The id of the action checked.
  std::string action_id;
  std::string reason;

  friend bool operator==(const PolicyViolation&, const PolicyViolation&) = default;
};

class PolicyEngine {
 public:
  struct Entry {
    std::string name;
    std::string description;
    std::shared_ptr<const PolicyCheck> check;
  };

  PolicyEngine() = default;

  void add(std::string name, std::string description, PolicyCheck check);
  // Answers how many entries were dropped.
  std::size_t remove(std::string_view name);

  // Every check, in order, against `action`; the violations in the order of
  // the checks that raised them.
  std::vector<PolicyViolation> check(const halyn_ir::Action& action, const halyn_state::StateStore& state) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace halyn_policy
