// Grounding of what a model's answer claims about its tool calls against the
// receipts the runtime kept of the calls it executed.
//
// A claim with a `call_id` is matched to the first receipt carrying that
// call id (whatever its tool; receipts without one never match it); a claim
// without one to the first receipt of the same tool. Receipts are not
// consumed: several claims may rest on one. A claim with no receipt is a
// fabricated tool reference when the receipts cover the whole window the
// claims could refer to, and ungroundable (reported apart, not a
// hallucination) when retention may have evicted its receipt. A matched
// count claim is wrong only when both numbers are known and differ; a
// matched absence claim only when the receipt records results.
//
// JSON forms: claims and receipts read from objects (unknown keys skipped; a
// missing required key or a key given twice refused; null optionals absent);
// a report's `claim_text` keys are left out for claims without text, and
// `ungroundable` when there is none.
//
// Thread-safety: a pure function over its arguments; the records are values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_eventlog::tool_receipts {

// What a claim asserts: that the tool ran, how many results it returned, or
// that it found nothing.
enum class ClaimKind { invoked, count, absence };

struct ToolClaim {
  ClaimKind kind{};
  std::string tool;
  std::optional<std::string> call_id;
  std::optional<std::uint64_t> count;  // the result count claimed
  std::optional<std::string> text;     // the claim's wording, quoted back
};

struct ToolReceipt {
  std::string tool;
  std::optional<std::string> call_id;
  bool ok = false;  // not used by the check
  std::optional<std::uint64_t> result_count;
};

enum class HallucinationKind { fabricated_tool_reference, count_misstatement, false_absence };

struct Hallucination {
  HallucinationKind kind{};
  std::string tool;
  std::optional<std::string> claim_text;
  std::string explanation;
};

struct UngroundableClaim {
  std::string tool;
  std::optional<std::string> claim_text;
  std::string explanation;
};

struct ReceiptReport {
  bool grounded = true;  // no hallucinations; ungroundable claims do not count
  std::vector<Hallucination> hallucinations;  // in claim order
  std::vector<UngroundableClaim> ungroundable;  // in claim order
};

const halyn_core::json::Enumeration<ClaimKind>& json_enum(std::type_identity<ClaimKind>);
const halyn_core::json::Enumeration<HallucinationKind>& json_enum(std::type_identity<HallucinationKind>);
const halyn_core::json::Record<ToolClaim>& json_record(std::type_identity<ToolClaim>);
const halyn_core::json::Record<ToolReceipt>& json_record(std::type_identity<ToolReceipt>);
const halyn_core::json::Record<Hallucination>& json_record(std::type_identity<Hallucination>);
const halyn_core::json::Record<UngroundableClaim>& json_record(std::type_identity<UngroundableClaim>);
const halyn_core::json::Record<ReceiptReport>& json_record(std::type_identity<ReceiptReport>);

// Judges each claim, in order, against `receipts`. `window_complete` says the
// receipts cover everything the claims could refer to.
ReceiptReport verify_tool_claims_windowed(std::span<const ToolClaim> claims, std::span<const ToolReceipt> receipts,
                                          bool window_complete);

}  // namespace halyn_eventlog::tool_receipts
