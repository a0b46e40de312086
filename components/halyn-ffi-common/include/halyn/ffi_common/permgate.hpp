// The bridges of the permission gate and the approval ledger: JSON text in,
// JSON text or one error line out.
//
// Each call builds what it needs (classifier, gate, a ledger loaded from its
// journal) and keeps nothing: the journal file is the only state, re-read by
// every call, so decisions recorded by other calls or processes are seen by
// the next one. Arguments are checked in a fixed order and the first fault
// wins: the proposal or action text, then the tier, then the ledger. A
// ledger that does not exist is empty (evaluating never creates it); one
// that cannot be read is an error.
//
// Rows are generic objects, written with their keys in byte order; records
// keep their declared key order. Stateless; any thread (records appended to
// one journal from several threads or processes are serialised by its lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/json.hpp"
#include "halyn/ffi_common/policy_bridge_error.hpp"
#include "halyn/ir/action.hpp"
#include "halyn/ir/proposal.hpp"

namespace halyn_ffi_common::permgate {

// "invalid proposal JSON: {error}".
PolicyBridgeResult<halyn_ir::ActionProposal> parse_proposal(std::string_view proposal_json);

// {action_id, missing_compensation, required_tier, reversibility, tool}: the
// classifier's tier and reversibility; `missing_compensation` reads only
// what the action declares (compensable without a compensation).
halyn_core::json::Json classification_row(const halyn_ir::Action& action);

// Puts "reversibility" into `row` when it is an object; anything else is
// left unchanged.
void stamp_reversibility(halyn_core::json::Json& row, halyn_ir::Reversibility reversibility);

// One classification row per action, in order.
PolicyBridgeResult<std::string> classify(std::string_view proposal_json);

// One decision row per action: the gate decision with action_id,
// fingerprint and reversibility added, under `granted_tier` and the
// decisions of the ledger at `ledger_path`.
PolicyBridgeResult<std::string> evaluate(std::string_view proposal_json, std::string_view granted_tier,
                                         const std::optional<std::string>& ledger_path);

// The human decision about an action, appended to the ledger; the stored
// record as JSON.
PolicyBridgeResult<std::string> record_decision(std::string_view action_json, bool approve, std::string reviewer,
                                                std::string reason, std::optional<std::string> evidence,
                                                const std::string& ledger_path);

// The same for any fingerprint (an intent or flow violation's), stored
// unchanged under `required_tier`.
PolicyBridgeResult<std::string> record_for_fingerprint(std::string fingerprint, std::string_view required_tier,
                                                       bool approve, std::string reviewer, std::string reason,
                                                       std::optional<std::string> evidence,
                                                       const std::string& ledger_path);


}  // namespace halyn_ffi_common::permgate
