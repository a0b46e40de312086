#include "halyn/ir/results.hpp"

#include <algorithm>

#include "lineage_wire.hpp"

namespace halyn_ir {
namespace {

using namespace halyn_core::json;

// The reading form: the same keys, with an original id that may be absent.
struct Wire : ProposalResult {
  std::optional<std::string> original_id;
};

// One declaration for both forms: `T` is ProposalResult (written) or Wire
// (read), `original` the member that holds the original id.
template <class T, class Original>
Record<T> result_record(std::string_view name, Original T::*original) {
  using Lineage = std::vector<ProposalLineageEntry>;
  using Preimages = std::vector<AcceptedProposalPreimage>;
  return Record<T>(name, {
      field<T, std::string>("proposal_id", &T::proposal_id),
      field("original_proposal_id", original),
      field<T, std::optional<ActionProposal>>("final_proposal", &T::final_proposal),
      field<T, Lineage>("replan_lineage", &T::replan_lineage)
          .or_default()
          .omit_when_empty()
          .with(SequenceCodec<halyn_ir::detail::ValidatedLineageEntryCodec>{}),
      field<T, Preimages>("accepted_proposal_preimages", &T::accepted_proposal_preimages)
          .or_default()
          .omit_when_empty(),
      field<T, std::vector<ActionResult>>("results", &T::results).or_default(),
      field<T, CostSummary>("cost", &T::cost).or_default(),
  });
}

const Record<ProposalResult>& written_form() {
  static const Record<ProposalResult> r = result_record("ProposalResult", &ProposalResult::original_proposal_id);
  return r;
}

halyn_core::Result<void, IrError> validate_lineage(const ProposalResult& result) {
  for (const auto& entry : result.replan_lineage) {
    if (auto valid = entry.validate(); !valid) return valid;
  }
  return {};
}

// Room for the text of a result whose actions carry small parameters and
// outputs, so that such a text is written without growing its string: a
// bare action takes about 330 bytes in a proposal and a result about 150.
// Room reserved and never written costs no memory, only address space.
std::size_t text_size_guess(const ProposalResult& result) {
  constexpr std::size_t kPerAction = 512;
  constexpr std::size_t kPerResult = 256;
  std::size_t actions = result.final_proposal ? result.final_proposal->actions.size() : 0;
  for (const auto& preimage : result.accepted_proposal_preimages) actions += preimage.proposal.actions.size();
  return 1024 + kPerAction * actions + kPerResult * result.results.size();
}

}  // namespace

ProposalResult ProposalResult::for_proposal(ActionProposal proposal, std::vector<ActionResult> results,
                                            CostSummary cost) {
  ProposalResult out;
  out.proposal_id = proposal.id;
  out.original_proposal_id = proposal.id;
  out.final_proposal = std::move(proposal);
  out.results = std::move(results);
  out.cost = cost;
  return out;
}

bool ProposalResult::all_succeeded() const {
  return std::all_of(results.begin(), results.end(),
                     [](const ActionResult& r) { return r.status == ActionStatus::succeeded; });
}

halyn_core::Result<std::string, IrError> write_json(const ProposalResult& result) {
  HALYN_TRY(validate_lineage(result));
  std::string out;
  out.reserve(text_size_guess(result));
  TextWriter writer(out);
  written_form().write(writer, result);
  return out;
}

halyn_core::Result<Json, IrError> to_json_value(const ProposalResult& result) {
  HALYN_TRY(validate_lineage(result));
  ValueWriter writer;
  written_form().write(writer, result);
  return writer.take();
}

Status ProposalResultCodec::read(Reader& r, ProposalResult& out) {
  static const Record<Wire> wire_form = result_record("Wire", &Wire::original_id);
  Wire wire;
  if (auto s = wire_form.read(r, wire); !s) return s;
  out = std::move(static_cast<ProposalResult&>(wire));
  out.original_proposal_id = wire.original_id ? std::move(*wire.original_id) : out.proposal_id;
  return {};
}

}  // namespace halyn_ir
