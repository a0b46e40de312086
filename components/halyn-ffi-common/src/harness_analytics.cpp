#include "halyn/ffi_common/harness_analytics.hpp"

#include <algorithm>
#include <vector>

#include "halyn/eventlog/harness_adapt.hpp"
#include "halyn/eventlog/harness_metrics.hpp"
#include "halyn/eventlog/tool_receipts.hpp"

namespace halyn_ffi_common {

namespace tool_receipts {

namespace receipts = halyn_eventlog::tool_receipts;

halyn_core::Result<std::string, JsonIoError> verify(std::string_view claims_json, std::string_view receipts_json,
                                                    bool window_complete) {
  HALYN_ASSIGN_OR_RETURN(const auto claims, from_json<std::vector<receipts::ToolClaim>>("claims", claims_json));
  HALYN_ASSIGN_OR_RETURN(const auto recorded, from_json<std::vector<receipts::ToolReceipt>>("receipts", receipts_json));
  return to_json(receipts::verify_tool_claims_windowed(claims, recorded, window_complete));
}

}  // namespace tool_receipts

namespace harness_metrics {

halyn_core::Result<std::string, JsonIoError> compute(std::string_view events_jsonl) {
  return to_json(halyn_eventlog::harness_metrics::compute_from_jsonl(events_jsonl));
}

}  // namespace harness_metrics

namespace harness_adapt {

halyn_core::Result<std::string, JsonIoError> diagnose(std::string_view events_jsonl, std::uint32_t min_occurrences) {
  return to_json(
      halyn_eventlog::harness_adapt::diagnose_from_jsonl(events_jsonl, std::max<std::uint32_t>(min_occurrences, 1)));
}

}  // namespace harness_adapt

}  // namespace halyn_ffi_common
