#include "halyn/engine/execution_records.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/datetime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/proto/canonical.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_ir::ActionResult;
using halyn_ir::ActionStatus;

// The start of the error that action execution writes when a tool's output
// is not canonical JSON.
constexpr std::string_view kIntegrityFailurePrefix = "tool output failed JCS/I-JSON validation after dispatch";

constexpr std::array<std::string_view, 7> kValidationPhrases = {
    "jcs/i-json validation",
    "output validation:",
    "invalid return json schema",
    "must return exact envelope {output,state_changes}",
    "state_changes must be an object",
    "state_changes keys do not match",
    "state_changes serialization failed",
};

ActionResult unrun_result(std::string action_id, ActionStatus status, std::string error) {
  ActionResult result;
  result.action_id = std::move(action_id);
  result.status = status;
  result.error = std::move(error);
  result.timestamp = halyn_core::DateTime::now();
  return result;
}

const halyn_ir::Action* first_action_with_id(const std::vector<halyn_ir::Action>& actions, std::string_view id) {
  auto it = std::find_if(actions.begin(), actions.end(), [&](const halyn_ir::Action& a) { return a.id == id; });
  return it == actions.end() ? nullptr : &*it;
}

}  // namespace

ActionResult skipped_result(std::string action_id, std::string reason) {
  return unrun_result(std::move(action_id), ActionStatus::skipped, std::move(reason));
}

ActionResult canceled_result(std::string action_id, std::string_view reason) {
  return unrun_result(std::move(action_id), ActionStatus::skipped, fmt::format("canceled: {}", reason));
}

ActionResult rejected_result(std::string action_id, std::string error) {
  return unrun_result(std::move(action_id), ActionStatus::rejected, std::move(error));
}

halyn_core::Result<ProposalIdentity, RecordError> proposal_journal_identity(const halyn_ir::ActionProposal& proposal) {
  // Writing a record cannot fail in this codec. The digest and any refusal
  // are those of the proposal's generic value, written without building it.
  auto digest = halyn_proto::canonical::value_sha256(proposal);
  if (!digest) return halyn_core::fail(RecordErrc::canonicalization, digest.error().message);
  return ProposalIdentity{std::move(*digest)};
}

halyn_eventlog::EventLog::EntryRenderer journal_value_renderer(halyn_ir::ActionProposal proposal) {
  return [proposal = std::move(proposal)] { return halyn_core::json::to_value(proposal); };
}

halyn_eventlog::EventLog::EntryRenderer journal_value_renderer(std::shared_ptr<const halyn_ir::ActionProposal> proposal) {
  return [proposal = std::move(proposal)] { return halyn_core::json::to_value(*proposal); };
}

halyn_core::Result<std::string, RecordError> proposal_digest(const halyn_ir::ActionProposal& proposal) {
  HALYN_ASSIGN_OR_RETURN(ProposalIdentity identity, proposal_journal_identity(proposal));
  return std::move(identity.digest);
}

halyn_core::Result<std::string, RecordError> action_params_digest(const halyn_ir::Action& action) {
  auto digest = halyn_proto::canonical::sha256(action.parameters);
  if (!digest) return halyn_core::fail(RecordErrc::parameters_not_canonical);
  return std::move(*digest);
}

std::string idempotency_key(const halyn_ir::Action& action, const std::optional<CallerContext>& caller) {
  std::string tenant = caller && caller->tenant_id ? *caller->tenant_id : std::string();
  return fmt::format("{}:{}:{}:{}", tenant, halyn_core::json::write(action.type), action.tool.value_or(""),
                     halyn_core::json::write(action.parameters));
}

std::string_view action_error_class(const halyn_ir::Action& action, std::string_view error, bool timed_out) {
  std::string lower = halyn_core::ascii_lower(error);
  if (timed_out || lower.find("callback timed out") != std::string::npos) return "timeout";
  if (lower.starts_with("denied by policy:") || lower.starts_with("rejected by policy:")) return "rejected_by_policy";
  for (std::string_view phrase : kValidationPhrases) {
    if (lower.find(phrase) != std::string::npos) return "validation";
  }
  return action.tool ? "tool_error" : "unknown";
}

EventData action_outcome_data(std::string_view stage, std::string_view reason, bool attempted,
                            std::optional<std::uint32_t> attempt) {
  EventData data{{"stage", Json(stage)}, {"reason", Json(reason)}, {"attempted", Json(attempted)}};
  if (attempt) data.insert_or_assign("attempt", Json(*attempt));
  return data;
}

void insert_action_outcome_signal(EventData& data, const halyn_ir::Action& action, std::string params_digest,
                                  std::optional<std::string_view> error_class) {
  data.insert_or_assign("params_digest", Json(std::move(params_digest)));
  data.insert_or_assign("expected_effects", halyn_core::json::to_value(action.expected_effects));
  if (error_class) data.insert_or_assign("error_class", Json(*error_class));
}

void insert_tool_event_provenance(EventData& data, const halyn_ir::Action& action,
                                  std::optional<halyn_ir::ToolSourceKind> source) {
  if (!action.tool) return;
  data.insert_or_assign("tool", Json(*action.tool));
  data.insert_or_assign("tool_source",
                        Json(halyn_core::json::enum_text(source.value_or(halyn_ir::ToolSourceKind::user_defined))));
}

EventData proposal_rejection_boundary_data(const halyn_ir::ActionProposal& proposal,
                                         const std::optional<std::string>& digest, std::string_view reason) {
  EventData data{
      {"affected_actions", Json::array()},
      {"rolled_back_changes", Json::object()},
      {"changes_semantics", Json("proposal_rejected_no_state_commit")},
      {"attempted", Json(false)},
      {"stage", Json("proposal_rejection")},
      {"rejection_reason", Json(reason)},
      {"proposal", halyn_core::json::to_value(proposal)},
  };
  if (digest) data.insert_or_assign("proposal_digest", Json(*digest));
  return data;
}

JsonMap snapshot_relevant_keys(const halyn_state::StateStore& state, const halyn_ir::Action& action) {
  // Views of the action's own strings, in ascending order without repeats:
  // the snapshot is filled in that order, as it always was.
  const bool names_key = action.type == halyn_ir::ActionType::state_write;
  if (action.state_dependencies.empty() && action.expected_effects.empty() && !names_key) return {};
  // Most actions name a few keys: those are gathered on the stack, as this
  // runs for every action.
  const std::size_t most = action.state_dependencies.size() + action.expected_effects.size() + (names_key ? 1 : 0);
  std::array<std::string_view, 8> few;
  std::vector<std::string_view> many;
  if (most > few.size()) many.resize(most);
  const std::span<std::string_view> room = most > few.size() ? std::span<std::string_view>(many) : std::span<std::string_view>(few);
  std::size_t count = 0;
  for (const auto& key : action.state_dependencies) room[count++] = key;
  for (const auto& [key, value] : action.expected_effects) room[count++] = key;
  if (names_key) {
    if (auto it = action.parameters.find("key"); it != action.parameters.end() && it->second.is_string()) {
      room[count++] = it->second.get_ref<const std::string&>();
    }
  }
  auto keys = room.first(count);
  std::ranges::sort(keys);
  keys = keys.first(static_cast<std::size_t>(std::ranges::unique(keys).begin() - keys.begin()));
  JsonMap snapshot;
  for (std::string_view key : keys) {
    if (auto value = state.get(key)) snapshot.emplace(std::string(key), std::move(*value));
  }
  return snapshot;
}

bool requires_integrity_rollback(const ActionResult& result) {
  return result.status == ActionStatus::failed && result.error && result.error->starts_with(kIntegrityFailurePrefix);
}

std::string record_rollback_durability_error(std::vector<ActionResult>& results, std::string_view message,
                                             std::string_view detail) {
  std::string text = fmt::format("{}: {}", message, detail);
  for (ActionResult& result : results) {
    if (result.status == ActionStatus::succeeded) continue;
    result.error = result.error ? fmt::format("{}; {}", *result.error, text) : text;
  }
  return text;
}

halyn_ir::ProposalLineageEntry proposal_lineage_entry(const halyn_ir::ActionProposal& proposal,
                                                      std::uint32_t generation,
                                                      halyn_ir::ProposalLineageStatus status,
                                                      std::optional<std::string> rejection_reason) {
  auto digest = proposal_digest(proposal);
  return proposal_lineage_entry(proposal, digest ? std::optional(std::move(*digest)) : std::nullopt, generation,
                                status, std::move(rejection_reason));
}

halyn_ir::ProposalLineageEntry proposal_lineage_entry(const halyn_ir::ActionProposal& proposal,
                                                      std::optional<std::string> digest, std::uint32_t generation,
                                                      halyn_ir::ProposalLineageStatus status,
                                                      std::optional<std::string> rejection_reason) {
  halyn_ir::ProposalLineageEntry entry;
  entry.generation = generation;
  entry.proposal_id = proposal.id;
  entry.proposal_digest = std::move(digest);
  entry.status = status;
  entry.rejection_reason = std::move(rejection_reason);
  return entry;
}

void finalize_proposal_result(halyn_ir::ProposalResult& result, std::string original_proposal_id,
                              std::vector<halyn_ir::ProposalLineageEntry> lineage,
                              std::vector<halyn_ir::AcceptedProposalPreimage> preimages) {
  result.original_proposal_id = std::move(original_proposal_id);
  result.replan_lineage = std::move(lineage);
  result.accepted_proposal_preimages = std::move(preimages);
}

std::vector<FailedActionSummary> failure_summaries(const std::vector<ActionResult>& results,
                                                   const std::vector<halyn_ir::Action>& actions,
                                                   bool replan_on_rejected) {
  std::vector<FailedActionSummary> summaries;
  for (const ActionResult& result : results) {
    bool replannable = result.status == ActionStatus::failed ||
                       (replan_on_rejected && result.status == ActionStatus::rejected);
    if (result.rolled_back || !replannable) continue;
    FailedActionSummary summary{.action_id = result.action_id, .error = result.error.value_or(""), .tool = {},
                                .parameters = {}};
    if (const halyn_ir::Action* action = first_action_with_id(actions, result.action_id)) {
      summary.tool = action->tool;
      summary.parameters = action->parameters;
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::vector<std::string> summary_ids(const std::vector<FailedActionSummary>& summaries) {
  std::vector<std::string> ids;
  ids.reserve(summaries.size());
  for (const FailedActionSummary& summary : summaries) ids.push_back(summary.action_id);
  return ids;
}

std::vector<ActionResult> reject_all(const std::vector<halyn_ir::Action>& actions, std::string_view reason) {
  std::vector<ActionResult> results;
  results.reserve(actions.size());
  for (const halyn_ir::Action& action : actions) results.push_back(rejected_result(action.id, std::string(reason)));
  return results;
}

std::vector<ActionResult> reject_all_for_admission(const std::vector<halyn_ir::Action>& actions,
                                                   const AdmissionRefusal& refusal) {
  std::string others = fmt::format("proposal blocked by admission gate: {}", refusal.gate.value_or("admission"));
  const auto& blocked = refusal.blocked_action_ids;
  std::vector<ActionResult> results;
  results.reserve(actions.size());
  for (const halyn_ir::Action& action : actions) {
    bool named = blocked.empty() || std::find(blocked.begin(), blocked.end(), action.id) != blocked.end();
    results.push_back(rejected_result(action.id, named ? refusal.text : others));
  }
  return results;
}

}  // namespace halyn_engine::executor
