#include "halyn/ir/results.hpp"

#include <algorithm>
#include <ranges>

#include "lineage_wire.hpp"

namespace halyn_ir {
namespace {

using namespace halyn_core::json;

// Exact equality of the proposal records, member by member: free-form values
// compare with exactly_equal (1 and 1.0 differ, as their texts do). Two
// proposals equal here write the same text; every member the records write
// must be compared, or a preimage would be written as the final proposal.
bool same(const Json& a, const Json& b) { return exactly_equal(a, b); }

bool same(const JsonMap& a, const JsonMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const auto other = b.find(key);
    if (other == b.end() || !exactly_equal(value, other->second)) return false;
  }
  return true;
}

bool same(const std::optional<Json>& a, const std::optional<Json>& b) {
  return a.has_value() == b.has_value() && (!a || exactly_equal(*a, *b));
}

bool same(const Precondition& a, const Precondition& b) {
  return a.key == b.key && a.op == b.op && same(a.value, b.value) && a.description == b.description;
}

bool same(const StateAssumption& a, const StateAssumption& b) {
  return a.key == b.key && same(a.expected_value, b.expected_value) && a.read_version == b.read_version;
}

bool same(const Compensation& a, const Compensation& b) {
  if (a.index() != b.index()) return false;
  if (const auto* tool = std::get_if<ToolCompensation>(&a)) {
    const auto& other = std::get<ToolCompensation>(b);
    return tool->tool == other.tool && same(tool->parameters, other.parameters);
  }
  return std::get<ActionRefCompensation>(a).action_id == std::get<ActionRefCompensation>(b).action_id;
}

bool same(const Action& a, const Action& b);

template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  return std::ranges::equal(a, b, [](const T& x, const T& y) { return same(x, y); });
}

bool same(const Action& a, const Action& b) {
  return a.id == b.id && a.type == b.type && a.tool == b.tool && same(a.parameters, b.parameters) &&
         same(a.preconditions, b.preconditions) && same(a.expected_effects, b.expected_effects) &&
         a.state_dependencies == b.state_dependencies && a.read_set == b.read_set && a.write_set == b.write_set &&
         same(a.assumptions, b.assumptions) && a.invocation_mode == b.invocation_mode &&
         a.reversibility == b.reversibility && a.compensation.has_value() == b.compensation.has_value() &&
         (!a.compensation || same(*a.compensation, *b.compensation)) && a.idempotent == b.idempotent &&
         a.max_retries == b.max_retries && a.failure_behavior == b.failure_behavior &&
         a.timeout_ms == b.timeout_ms && same(a.metadata, b.metadata);
}

bool same(const ActionProposal& a, const ActionProposal& b) {
  return &a == &b || (a.id == b.id && a.source == b.source && a.timestamp == b.timestamp &&
                      same(a.context, b.context) && same(a.actions, b.actions));
}

// Compact text as TextWriter writes it, remembering where the final
// proposal's text lies: a preimage whose proposal equals the final one (the
// one preimage of a run without replanning, the last one after replanning)
// gets a copy of that text instead of being written a second time.
class ResultTextWriter final : public Writer {
 public:
  explicit ResultTextWriter(std::string& out) : out_(out), text_(out) {}

  void null() override { text_.null(); }
  void boolean(bool value) override { text_.boolean(value); }
  void unsigned_integer(std::uint64_t value) override { text_.unsigned_integer(value); }
  void signed_integer(std::int64_t value) override { text_.signed_integer(value); }
  void floating(double value) override { text_.floating(value); }
  void floating32(float value) override { text_.floating32(value); }
  void string(std::string_view value) override { text_.string(value); }
  void begin_array() override { text_.begin_array(); }
  void end_array() override { text_.end_array(); }
  void begin_object() override { text_.begin_object(); }
  void key(std::string_view key) override { text_.key(key); }
  void plain_key(std::string_view key) override { text_.plain_key(key); }
  void end_object() override { text_.end_object(); }
  void value(const Json& value) override { text_.value(value); }

  // Written after its key, so its text starts at the end of `out`.
  void final_proposal(const ActionProposal& proposal) {
    const std::size_t begin = out_.size();
    Codec<ActionProposal>::write(*this, proposal);
    if (begin < out_.size() && out_[begin] == '{') {
      final_ = &proposal;
      final_begin_ = begin;
      final_size_ = out_.size() - begin;
    }
  }

  void preimage_proposal(const ActionProposal& proposal) {
    if (final_ == nullptr || !same(*final_, proposal)) {
      Codec<ActionProposal>::write(*this, proposal);
      return;
    }
    text_.repeat_written(final_begin_, final_size_);
  }

 private:
  std::string& out_;
  TextWriter text_;
  const ActionProposal* final_ = nullptr;
  std::size_t final_begin_ = 0;
  std::size_t final_size_ = 0;
};

// A proposal member of a result: read as every proposal is; written by
// `text_write` when the writer is a ResultTextWriter, so that equal proposals
// share one text, and as every proposal is to any other writer.
template <void (ResultTextWriter::*text_write)(const ActionProposal&)>
struct ProposalMemberCodec {
  template <AnyReader R>
  static Status read(R& r, ActionProposal& out) {
    return Codec<ActionProposal>::read(r, out);
  }
  static void write(Writer& w, const ActionProposal& proposal) {
    if (auto* text = dynamic_cast<ResultTextWriter*>(&w)) {
      (text->*text_write)(proposal);
    } else {
      Codec<ActionProposal>::write(w, proposal);
    }
  }
};

using FinalProposalCodec = ProposalMemberCodec<&ResultTextWriter::final_proposal>;
using PreimageProposalCodec = ProposalMemberCodec<&ResultTextWriter::preimage_proposal>;

// AcceptedProposalPreimage's declaration with its proposal written through
// PreimageProposalCodec; reading keeps to the declaration itself.
struct PreimageCodec {
  template <AnyReader R>
  static Status read(R& r, AcceptedProposalPreimage& out) {
    return Codec<AcceptedProposalPreimage>::read(r, out);
  }
  static void write(Writer& w, const AcceptedProposalPreimage& preimage) {
    static const Record<AcceptedProposalPreimage> written(
        "AcceptedProposalPreimage",
        {
            field("generation", &AcceptedProposalPreimage::generation),
            field("proposal_digest", &AcceptedProposalPreimage::proposal_digest),
            field("proposal", &AcceptedProposalPreimage::proposal).with(PreimageProposalCodec{}),
        });
    written.write(w, preimage);
  }
};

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
      field<T, std::optional<ActionProposal>>("final_proposal", &T::final_proposal).with(FinalProposalCodec{}),
      field<T, Lineage>("replan_lineage", &T::replan_lineage)
          .or_default()
          .omit_when_empty()
          .with(SequenceCodec<halyn_ir::detail::ValidatedLineageEntryCodec>{}),
      field<T, Preimages>("accepted_proposal_preimages", &T::accepted_proposal_preimages)
          .or_default()
          .omit_when_empty()
          .with(SequenceCodec<PreimageCodec>{}),
      field<T, std::vector<ActionResult>>("results", &T::results).or_default(),
      field<T, CostSummary>("cost", &T::cost).or_default(),
  });
}

const Record<ProposalResult>& written_form() {
  static const Record<ProposalResult> r = result_record("ProposalResult", &ProposalResult::original_proposal_id);
  return r;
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

halyn_core::Result<void, IrError> validate_lineage(const ProposalResult& result) {
  for (const auto& entry : result.replan_lineage) {
    if (auto valid = entry.validate(); !valid) return valid;
  }
  return {};
}

void CheckedProposalResultCodec::write(Writer& w, const ProposalResult& result) { written_form().write(w, result); }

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
  ResultTextWriter writer(out);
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
