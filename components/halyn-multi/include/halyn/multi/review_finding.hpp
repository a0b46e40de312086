// One finding of an adversarial review: whether the reviewed work meets one
// acceptance criterion, with the reviewer's evidence and severity.
//
// Findings travel as JSON inside a workflow's review output and are read
// back from checkpoints, so the record is strict where the reply parser is
// lenient: all four keys are written, in the order of the members, and all
// four are required on reading (a missing one is "missing field `k`"; one
// given twice "duplicate field `k`"; other keys are skipped).
//
// Thread-safety: a plain value.
#pragma once

#include <string>

#include "halyn/core/record.hpp"

namespace halyn_multi {

struct ReviewFinding {
  // As the reviewer wrote it, or "overall" for a finding on the whole reply.
  std::string criterion;
  bool passed = false;
  std::string evidence;
  // Free text, compared exactly: "blocker", "major", "minor", "info" as the
  // reviewer is asked for, "inconclusive" for an unreadable reply.
  std::string severity;
};

inline const auto& json_record(std::type_identity<ReviewFinding>) {
  using namespace halyn_core::json;
  static const Record<ReviewFinding> record("ReviewFinding", {
      field("criterion", &ReviewFinding::criterion),
      field("passed", &ReviewFinding::passed),
      field("evidence", &ReviewFinding::evidence),
      field("severity", &ReviewFinding::severity),
  });
  return record;
}

}  // namespace halyn_multi
