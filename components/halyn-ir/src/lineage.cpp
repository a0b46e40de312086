#include "halyn/ir/lineage.hpp"

#include <algorithm>

#include "halyn/core/text.hpp"
#include "lineage_wire.hpp"

namespace halyn_ir {
namespace {

using halyn_core::fail;

bool is_digest(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

halyn_core::Result<void, IrError> ProposalLineageEntry::validate() const {
  if (status == ProposalLineageStatus::accepted) {
    if (!proposal_digest || !is_digest(*proposal_digest)) return fail(IrErrc::accepted_digest_malformed);
    if (rejection_reason) return fail(IrErrc::accepted_with_reason);
    return {};
  }
  if (proposal_digest && !is_digest(*proposal_digest)) return fail(IrErrc::rejected_digest_malformed);
  if (!rejection_reason || halyn_core::trim_whitespace(*rejection_reason).empty()) {
    return fail(IrErrc::rejected_without_reason);
  }
  if (!proposal_digest && !rejection_reason->starts_with(kCanonicalizationFailurePrefix) &&
      !rejection_reason->starts_with(kSerializationFailurePrefix)) {
    return fail(IrErrc::undigested_without_digest_failure);
  }
  return {};
}

halyn_core::Result<std::string, IrError> write_json(const ProposalLineageEntry& entry) {
  HALYN_TRY(entry.validate());
  return halyn_core::json::write(entry, detail::ValidatedLineageEntryCodec{});
}

halyn_core::Result<halyn_core::json::Json, IrError> to_json_value(const ProposalLineageEntry& entry) {
  HALYN_TRY(entry.validate());
  return halyn_core::json::to_value(entry, detail::ValidatedLineageEntryCodec{});
}


const halyn_core::json::Record<ProposalLineageEntry>& detail::lineage_wire() {
  using namespace halyn_core::json;
  static const Record<ProposalLineageEntry> r =
      Record<ProposalLineageEntry>("Wire", {
                                               field("generation", &ProposalLineageEntry::generation),
                                               field("proposal_id", &ProposalLineageEntry::proposal_id),
                                               field("proposal_digest", &ProposalLineageEntry::proposal_digest),
                                               field("status", &ProposalLineageEntry::status),
                                               field("rejection_reason", &ProposalLineageEntry::rejection_reason),
                                           })
          .finish([](ProposalLineageEntry& entry) -> Status {
            if (auto valid = entry.validate(); !valid) return std::unexpected(custom_fault(valid.error().message));
            return {};
          });
  return r;
}

halyn_core::json::Status ProposalLineageEntryCodec::read(halyn_core::json::Reader& r,
                                                                   ProposalLineageEntry& out) {
  return detail::lineage_wire().read(r, out);
}

}  // namespace halyn_ir
