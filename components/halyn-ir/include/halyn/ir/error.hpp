// Failure kinds of the action records and their fixed texts.
//
// Precondition failures are what validation reports show for an action;
// lineage failures are what reading or writing a lineage entry (and so a whole
// proposal result) fails with. JSON reading errors themselves come from the
// record codec of halyn-core.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_ir {

enum class IrErrc {
  // check_precondition
  key_does_not_exist,
  key_exists,
  no_value_to_search,
  does_not_contain,
  no_value,
  not_equal,
  equal,
  comparison_false,
  not_comparable,
  unknown_operator,
  // ProposalLineageEntry::validate
  accepted_digest_malformed,
  accepted_with_reason,
  rejected_digest_malformed,
  rejected_without_reason,
  undigested_without_digest_failure,
};

constexpr std::string_view error_format(IrErrc e) {
  switch (e) {
    case IrErrc::key_does_not_exist: return "key '{}' does not exist";
    case IrErrc::key_exists: return "key '{}' exists";
    case IrErrc::no_value_to_search: return "key '{}' has no value, cannot check contains";
    case IrErrc::does_not_contain: return "key '{}' does not contain {}";
    case IrErrc::no_value: return "key '{}' has no value";
    case IrErrc::not_equal: return "'{}' is {}, need {}";
    case IrErrc::equal: return "'{}' is {}, must not be";
    case IrErrc::comparison_false: return "'{}' is {}, need {} {}";
    case IrErrc::not_comparable: return "cannot compare '{}': {} {} {}";
    case IrErrc::unknown_operator: return "unknown operator '{}'";
    case IrErrc::accepted_digest_malformed:
      return "accepted proposal lineage requires a lowercase JCS SHA-256 digest";
    case IrErrc::accepted_with_reason: return "accepted proposal lineage cannot include a rejection reason";
    case IrErrc::rejected_digest_malformed: return "rejected proposal lineage digest must be lowercase JCS SHA-256";
    case IrErrc::rejected_without_reason: return "rejected proposal lineage requires an exact rejection reason";
    case IrErrc::undigested_without_digest_failure:
      return "undigested rejected proposal lineage must identify a JCS/I-JSON failure";
  }
  return "";
}

// A precondition that does not hold is a conflict with the current state.
constexpr halyn_core::FailureClass failure_class(IrErrc e) {
  switch (e) {
    case IrErrc::key_does_not_exist:
    case IrErrc::key_exists:
    case IrErrc::no_value_to_search:
    case IrErrc::does_not_contain:
    case IrErrc::no_value:
    case IrErrc::not_equal:
    case IrErrc::equal:
    case IrErrc::comparison_false: return halyn_core::FailureClass::conflict;
    case IrErrc::not_comparable:
    case IrErrc::unknown_operator:
    case IrErrc::accepted_digest_malformed:
    case IrErrc::accepted_with_reason:
    case IrErrc::rejected_digest_malformed:
    case IrErrc::rejected_without_reason:
    case IrErrc::undigested_without_digest_failure: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

using IrError = halyn_core::Error<IrErrc>;

}  // namespace halyn_ir
