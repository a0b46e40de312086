#include "halyn/eventlog/tool_receipts.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace halyn_eventlog::tool_receipts {

namespace json = halyn_core::json;

const json::Enumeration<ClaimKind>& json_enum(std::type_identity<ClaimKind>) {
  static const json::Enumeration<ClaimKind> kinds({
      {ClaimKind::invoked, "invoked"},
      {ClaimKind::count, "count"},
      {ClaimKind::absence, "absence"},
  });
  return kinds;
}

const json::Enumeration<HallucinationKind>& json_enum(std::type_identity<HallucinationKind>) {
  static const json::Enumeration<HallucinationKind> kinds({
      {HallucinationKind::fabricated_tool_reference, "fabricated_tool_reference"},
      {HallucinationKind::count_misstatement, "count_misstatement"},
      {HallucinationKind::false_absence, "false_absence"},
  });
  return kinds;
}

const json::Record<ToolClaim>& json_record(std::type_identity<ToolClaim>) {
  using T = ToolClaim;
  static const json::Record<T> record("ToolClaim", {
      json::field("kind", &T::kind),
      json::field("tool", &T::tool),
      json::field("call_id", &T::call_id),
      json::field("count", &T::count),
      json::field("text", &T::text),
  });
  return record;
}

const json::Record<ToolReceipt>& json_record(std::type_identity<ToolReceipt>) {
  using T = ToolReceipt;
  static const json::Record<T> record("ToolReceipt", {
      json::field("tool", &T::tool),
      json::field("call_id", &T::call_id),
      json::field("ok", &T::ok).or_default(),
      json::field("result_count", &T::result_count),
  });
  return record;
}

const json::Record<Hallucination>& json_record(std::type_identity<Hallucination>) {
  using T = Hallucination;
  static const json::Record<T> record("Hallucination", {
      json::field("kind", &T::kind),
      json::field("tool", &T::tool),
      json::field("claim_text", &T::claim_text),
      json::field("explanation", &T::explanation),
  });
  return record;
}

const json::Record<UngroundableClaim>& json_record(std::type_identity<UngroundableClaim>) {
  using T = UngroundableClaim;
  static const json::Record<T> record("UngroundableClaim", {
      json::field("tool", &T::tool),
      json::field("claim_text", &T::claim_text),
      json::field("explanation", &T::explanation),
  });
  return record;
}

const json::Record<ReceiptReport>& json_record(std::type_identity<ReceiptReport>) {
  using T = ReceiptReport;
  static const json::Record<T> record("ReceiptReport", {
      json::field("grounded", &T::grounded),
      json::field("hallucinations", &T::hallucinations).or_default(),
      json::field("ungroundable", &T::ungroundable).or_default().omit_when_empty(),
  });
  return record;
}

namespace {

const ToolReceipt* find_receipt(const ToolClaim& claim, std::span<const ToolReceipt> receipts) {
  auto matches = [&](const ToolReceipt& receipt) {
    return claim.call_id ? receipt.call_id == claim.call_id : receipt.tool == claim.tool;
  };
  auto found = std::ranges::find_if(receipts, matches);
  return found == receipts.end() ? nullptr : &*found;
}

// The contradiction between a claim and its receipt, if any.
std::optional<Hallucination> judge(const ToolClaim& claim, const ToolReceipt& receipt) {
  switch (claim.kind) {
    case ClaimKind::invoked: return std::nullopt;
    case ClaimKind::count:
      if (!claim.count || !receipt.result_count || *claim.count == *receipt.result_count) return std::nullopt;
      return Hallucination{HallucinationKind::count_misstatement, claim.tool, claim.text,
                           fmt::format("claim states tool '{}' returned {} result(s), but the receipt records {}",
                                       claim.tool, *claim.count, *receipt.result_count)};
    case ClaimKind::absence:
      if (!receipt.result_count || *receipt.result_count == 0) return std::nullopt;
      return Hallucination{HallucinationKind::false_absence, claim.tool, claim.text,
                           fmt::format("claim asserts tool '{}' found nothing, but the receipt records {} result(s)",
                                       claim.tool, *receipt.result_count)};
  }
  return std::nullopt;
}

}  // namespace

ReceiptReport verify_tool_claims_windowed(std::span<const ToolClaim> claims, std::span<const ToolReceipt> receipts,
                                          bool window_complete) {
  ReceiptReport report;
  for (const ToolClaim& claim : claims) {
    if (const ToolReceipt* receipt = find_receipt(claim, receipts)) {
      if (auto hallucination = judge(claim, *receipt)) report.hallucinations.push_back(std::move(*hallucination));
    } else if (window_complete) {
      report.hallucinations.push_back(
          {HallucinationKind::fabricated_tool_reference, claim.tool, claim.text,
           claim.call_id ? fmt::format("claim references tool '{}' call '{}' but no such execution was recorded",
                                       claim.tool, *claim.call_id)
                         : fmt::format("claim references tool '{}' but it was never executed", claim.tool)});
    } else {
      report.ungroundable.push_back(
          {claim.tool, claim.text,
           fmt::format("ungroundable — window evicted: no receipt for tool '{}' is retained, but the event log was "
                       "trimmed by retention, so the execution this claim references may have been evicted rather "
                       "than never run",
                       claim.tool)});
    }
  }
  report.grounded = report.hallucinations.empty();
  return report;
}

}  // namespace halyn_eventlog::tool_receipts
