// The JSON form of lineage entries, for the records in this component that
// hold them and validate them before writing.
#pragma once

#include "halyn/core/record.hpp"
#include "halyn/ir/lineage.hpp"

namespace halyn_ir::detail {

// The entry's five keys, named "Wire" in reading faults; reading validates.
const halyn_core::json::Record<ProposalLineageEntry>& lineage_wire();

// Reads with validation; writes without it, so every writer that uses it must
// have validated the entries first.
struct ValidatedLineageEntryCodec {
  static halyn_core::json::Status read(halyn_core::json::Reader& r, ProposalLineageEntry& out) {
    return lineage_wire().read(r, out);
  }
  static void write(halyn_core::json::Writer& w, const ProposalLineageEntry& entry) {
    lineage_wire().write(w, entry);
  }
};

}  // namespace halyn_ir::detail
