#include "halyn/ir/outcome.hpp"

namespace halyn_ir {
namespace {

using namespace halyn_core::json;

const Record<Evidence>& evidence_record() {
  static const Record<Evidence> r("Evidence", {
      field("kind", &Evidence::kind),
      field("description", &Evidence::description),
      field("data", &Evidence::data).null_when_none(),
  });
  return r;
}

}  // namespace

halyn_core::DateTime default_outcome_timestamp() { return halyn_core::DateTime::now(); }

AgentOutcome give_up(std::string reason) {
  AgentOutcome outcome;
  outcome.status = OutcomeStatus::give_up;
  outcome.evidence.push_back(Evidence{EvidenceKind::self_assessment, reason, std::nullopt});
  outcome.summary = std::move(reason);
  outcome.timestamp = default_outcome_timestamp();
  return outcome;
}

AgentOutcome with_evidence(AgentOutcome outcome, Evidence evidence) {
  outcome.evidence.push_back(std::move(evidence));
  return outcome;
}

// In an array, "data" is not optional: all three values must be there.
Status EvidenceCodec::read(Reader& r, Evidence& out) {
  HALYN_ASSIGN_OR_RETURN(const Kind kind, r.peek());
  if (kind != Kind::array) return evidence_record().read(r, out);
  HALYN_ASSIGN_OR_RETURN(const Json items, r.read_any());
  if (items.size() < 3) return r.fail(invalid_length(items.size(), "struct Evidence with 3 elements"));
  ValueReader values(items);
  if (auto s = evidence_record().read(values, out); !s) return r.fail(std::move(s.error()));
  return {};
}

void EvidenceCodec::write(Writer& w, const Evidence& value) { evidence_record().write(w, value); }

}  // namespace halyn_ir
