// How a proposal got to the form that ran.
//
// A proposal result lists every generation of its proposal: the submitted one
// (generation 0) and each revision that replanning produced, with the
// proposal's digest (lowercase hex SHA-256 of its canonical JSON) and whether
// it was accepted or rejected. Beside it, `AcceptedProposalPreimage` keeps the
// full text of each accepted generation so that a reader can recompute and
// compare the digest; nothing here checks that tie.
//
// A lineage entry must satisfy `validate()` whenever it is read or written:
// reading fails with the validation text, and the codec has no unchecked
// writer for it: write entries (and proposal results, which hold them) with
// `write_json` / `to_json_value`, which fail with that text. All plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halyn/core/record.hpp"
#include "halyn/ir/error.hpp"
#include "halyn/ir/proposal.hpp"

namespace halyn_ir {

enum class ProposalLineageStatus { accepted, rejected };

inline const auto& json_enum(std::type_identity<ProposalLineageStatus>) {
  static const halyn_core::json::Enumeration<ProposalLineageStatus> e(
      {{ProposalLineageStatus::accepted, "accepted"}, {ProposalLineageStatus::rejected, "rejected"}});
  return e;
}

// The reasons the executor gives a rejected generation whose digest could not
// be computed begin with one of these.
inline constexpr std::string_view kSerializationFailurePrefix = "proposal serialization failed";
inline constexpr std::string_view kCanonicalizationFailurePrefix = "RFC 8785 canonicalization failed";

struct ProposalLineageEntry {
  std::uint32_t generation = 0;
  std::string proposal_id;
  // 64 lowercase hexadecimal digits, when the digest could be computed.
  std::optional<std::string> proposal_digest;
  ProposalLineageStatus status = ProposalLineageStatus::accepted;
  // Why a rejected generation was refused: the text of the refusing check.
  std::optional<std::string> rejection_reason;

  // An accepted entry has a well-formed digest and no reason (not even an
  // empty one); a rejected entry has a reason that is not blank and, if any,
  // a well-formed digest; a rejected entry without a digest has a reason that
  // begins with one of the two digest-failure prefixes. The first failing
  // check decides the error.
  halyn_core::Result<void, IrError> validate() const;
};

struct AcceptedProposalPreimage {
  std::uint32_t generation = 0;
  std::string proposal_digest;
  ActionProposal proposal;
};

inline const auto& json_record(std::type_identity<AcceptedProposalPreimage>) {
  using namespace halyn_core::json;
  static const Record<AcceptedProposalPreimage> r("AcceptedProposalPreimage", {
      field("generation", &AcceptedProposalPreimage::generation),
      field("proposal_digest", &AcceptedProposalPreimage::proposal_digest),
      field("proposal", &AcceptedProposalPreimage::proposal),
  });
  return r;
}

// The entry as compact JSON text or as a value, after validation.
halyn_core::Result<std::string, IrError> write_json(const ProposalLineageEntry& entry);
halyn_core::Result<halyn_core::json::Json, IrError> to_json_value(const ProposalLineageEntry& entry);

// Reads an entry (faults name the record "struct Wire") and validates it; a
// failed validation is the fault, with the validation text. Deliberately no
// writer: an entry is written only through write_json / to_json_value.
struct ProposalLineageEntryCodec {
  static halyn_core::json::Status read(halyn_core::json::Reader& r, ProposalLineageEntry& out);
};

inline ProposalLineageEntryCodec json_codec(std::type_identity<ProposalLineageEntry>) { return {}; }

}  // namespace halyn_ir
