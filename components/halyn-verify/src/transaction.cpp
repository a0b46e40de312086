#include "halyn/verify/transaction.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/verify/dag.hpp"
#include "halyn/verify/expected_value.hpp"

namespace halyn_verify::transaction {

namespace {

namespace json = halyn_core::json;
using halyn_ir::Action;

// The executor, logs and people read these; ids and keys go in unescaped.
constexpr std::string_view kWriteWriteExplanation =
    "actions '{}' and '{}' both write '{}' with no ordering dependency \u2014 last-writer-wins is "
    "nondeterministic";
constexpr std::string_view kWriteWriteResolution =
    "declare an ordering (add the writer's key to the other action's state_dependencies), split into distinct "
    "keys, or define a semantic merge for this key";
constexpr std::string_view kReadWriteExplanation =
    "action '{}' reads '{}' while '{}' writes it, unordered \u2014 the read may observe the pre- or post-write "
    "value";
constexpr std::string_view kReadWriteResolution =
    "sequence the reader after the writer (add '{}' to '{}'.state_dependencies) if the fresh value is intended, "
    "or before it if the prior value is";
constexpr std::string_view kStaleVersionExplanation =
    "action '{}' planned against '{}' at version {} but the shared state is now at {} \u2014 the plan is based on "
    "a stale read";
constexpr std::string_view kStaleVersionResolution =
    "re-verify the action against current state and reconcile its belief (re-plan from the new version) before "
    "executing";
constexpr std::string_view kStaleValueExplanation =
    "action '{}' assumes '{}' == {} but the shared state holds {} \u2014 belief divergence";
constexpr std::string_view kStaleValueResolution =
    "reconcile the assumption against the current value (semantic merge or re-plan); do not execute on the stale "
    "belief";
constexpr std::string_view kAbsent = "absent";

// The keys of one effective set, once each.
using KeySet = std::unordered_set<std::string>;

KeySet key_set(const std::vector<std::string>& keys) { return KeySet(keys.begin(), keys.end()); }

// Walks the smaller set and probes the larger; `out` is refilled, sorted.
void intersect(const KeySet& a, const KeySet& b, std::vector<std::string_view>& out) {
  out.clear();
  const auto& [small, large] = a.size() <= b.size() ? std::tie(a, b) : std::tie(b, a);
  for (const auto& key : small) {
    if (large.contains(key)) out.push_back(key);
  }
  std::sort(out.begin(), out.end());
}

void add_read_write(std::vector<TransactionConflict>& out, std::span<const std::string_view> keys,
                    const Action& reader, const Action& writer) {
  for (const auto key : keys) {
    out.push_back({ConflictKind::read_write,
                   std::string(key),
                   {reader.id, writer.id},
                   fmt::format(fmt::runtime(kReadWriteExplanation), reader.id, key, writer.id),
                   fmt::format(fmt::runtime(kReadWriteResolution), key, reader.id)});
  }
}

void check_pairs(std::span<const Action> actions, std::vector<TransactionConflict>& out) {
  std::vector<KeySet> writes;
  std::vector<KeySet> reads;
  writes.reserve(actions.size());
  reads.reserve(actions.size());
  for (const auto& action : actions) {
    writes.push_back(key_set(halyn_ir::effective_write_set(action)));
    reads.push_back(key_set(halyn_ir::effective_read_set(action)));
  }
  // Ancestors are earlier actions, so for i < j only i can be an ancestor of j.
  const auto ancestors = dag::transitive_ancestors(actions);
  std::vector<std::string_view> shared;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    for (std::size_t j = i + 1; j < actions.size(); ++j) {
      if (std::binary_search(ancestors[j].begin(), ancestors[j].end(), i)) continue;
      const auto& first = actions[i];
      const auto& second = actions[j];
      intersect(writes[i], writes[j], shared);
      for (const auto key : shared) {
        out.push_back({ConflictKind::write_write,
                       std::string(key),
                       {first.id, second.id},
                       fmt::format(fmt::runtime(kWriteWriteExplanation), first.id, second.id, key),
                       std::string(kWriteWriteResolution)});
      }
      intersect(reads[i], writes[j], shared);
      add_read_write(out, shared, first, second);
      intersect(reads[j], writes[i], shared);
      add_read_write(out, shared, second, first);
    }
  }
}

TransactionConflict stale(const Action& action, const std::string& key, std::string explanation,
                          std::string_view resolution) {
  return {ConflictKind::stale_assumption, key, {action.id}, std::move(explanation), std::string(resolution)};
}

void check_assumptions(std::span<const Action> actions, const KeyVersions& versions, const json::JsonMap* values,
                       std::vector<TransactionConflict>& out) {
  for (const auto& action : actions) {
    for (const auto& assumption : action.assumptions) {
      if (assumption.read_version) {
        const auto current = versions.find(assumption.key);
        if (current == versions.end() || current->second != *assumption.read_version) {
          const std::string now = current == versions.end() ? std::string(kAbsent) : fmt::format("{}", current->second);
          out.push_back(stale(action, assumption.key,
                              fmt::format(fmt::runtime(kStaleVersionExplanation), action.id, assumption.key,
                                          *assumption.read_version, now),
                              kStaleVersionResolution));
          continue;
        }
      }
      if (values == nullptr || !assumption.expected_value) continue;
      const auto& expected = *assumption.expected_value;
      const auto current = values->find(assumption.key);
      if (current != values->end() && equals_expected_value(current->second, expected)) continue;
      const std::string now = current == values->end() ? std::string(kAbsent) : json::write(current->second);
      out.push_back(stale(action, assumption.key,
                          fmt::format(fmt::runtime(kStaleValueExplanation), action.id, assumption.key,
                                      json::write(expected), now),
                          kStaleValueResolution));
    }
  }
}

}  // namespace

TransactionReport check_transaction(const halyn_ir::ActionProposal& proposal, const KeyVersions& versions,
                                    const json::JsonMap* values) {
  TransactionReport report;
  check_pairs(proposal.actions, report.conflicts);
  check_assumptions(proposal.actions, versions, values, report.conflicts);
  report.consistent = report.conflicts.empty();
  return report;
}

TransactionReport check_transaction_with_predictions(const halyn_ir::ActionProposal& proposal,
                                                     const KeyVersions& versions, const json::JsonMap* values,
                                                     const PredictedWrites& predictions) {
  auto widened = proposal;
  for (auto& action : widened.actions) {
    const auto predicted = predictions.find(action.id);
    if (predicted == predictions.end()) continue;
    for (const auto& key : predicted->second) {
      if (std::find(action.write_set.begin(), action.write_set.end(), key) == action.write_set.end()) {
        action.write_set.push_back(key);
      }
    }
  }
  return check_transaction(widened, versions, values);
}

}  // namespace halyn_verify::transaction
