// The automation recipe: a short description of "poll a source, drop the
// items seen before, run a pattern on each new one, maybe deliver", and its
// expansion into a workflow document.
//
// `AutomationSpec::build` gives stages "poll" (the poll proposal), "dedup"
// (items_key into "unseen_items" through the named store), "process" (a
// for-each over "unseen_items" whose body is the worker pattern) and, when
// `deliver` is given, "deliver" (a plain proposal stage), joined by
// unconditional edges labelled "polled", "deduped" and "processed"; start
// "poll", no goal, max_iterations 100. Nothing is validated beyond reading:
// a recipe that cannot run fails when its workflow runs.
//
// Read only (keys id, name, poll, items_key, dedup_store, hash_fields,
// dedup_ttl_secs, worker, max_concurrent, deliver; the first missing of id,
// name, poll, dedup_store, worker fails the read; the array form needs at
// least the first eight). Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/workflow/pattern_step.hpp"
#include "halyn/workflow/types.hpp"

namespace halyn_workflow {

// "items".
std::string default_items_key();

struct AutomationSpec {
  std::string id;
  std::string name;
  halyn_ir::ActionProposal poll;
  std::string items_key = default_items_key();
  std::string dedup_store;
  std::vector<std::string> hash_fields;
  // A missing key is 90 days; null is none (seen for ever).
  std::optional<std::uint64_t> dedup_ttl_secs = 7'776'000;
  PatternStep worker;
  std::uint64_t max_concurrent = 0;
  std::optional<halyn_ir::ActionProposal> deliver;

  Workflow build() const;
};

const halyn_core::json::Record<AutomationSpec>& json_record(std::type_identity<AutomationSpec>);

// No compensation, no time limit, empty metadata.
Stage simple_stage(std::string id, std::string name, StageStep step);
// No conditions: it always holds.
Edge unconditional_edge(std::string from, std::string to, std::string label);

}  // namespace halyn_workflow
