// Failure kinds of the state store, with their fixed texts.
//
// Writes fail only by refusal (`StateError`): the journal's last rewrite could
// not be made durable and still cannot. Restores fail with `RestoreError`
// before anything changed, in memory or on disk.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/fs.hpp"

namespace halyn_state {

enum class StateErrc {
  // The detail is the text of the first reconciliation step that failed.
  mutation_refused,
};

constexpr std::string_view error_format(StateErrc e) {
  switch (e) {
    case StateErrc::mutation_refused:
      return "StateStore journal is durability-unknown; refusing mutation until parent sync succeeds: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(StateErrc) { return halyn_core::FailureClass::unavailable; }

using StateError = halyn_core::Error<StateErrc>;

// Grouped by the class of failure they report: input/output, invalid input,
// already exists, other.
enum class RestoreErrc {
  // A file-system call of the rewrite failed; the text is the file layer's.
  file_system,
  journal_path_has_no_file_name,
  no_unique_replacement_name,
  injected_before_publication,
  injected_parent_directory_sync,
};

constexpr std::string_view error_format(RestoreErrc e) {
  switch (e) {
    case RestoreErrc::file_system: return "{}";
    case RestoreErrc::journal_path_has_no_file_name: return "state journal path has no file name";
    case RestoreErrc::no_unique_replacement_name:
      return "could not allocate a unique state journal replacement after {} attempts";
    case RestoreErrc::injected_before_publication: return "injected restore failure before publication";
    case RestoreErrc::injected_parent_directory_sync: return "injected restore parent directory sync failure";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(RestoreErrc e) {
  switch (e) {
    case RestoreErrc::journal_path_has_no_file_name: return halyn_core::FailureClass::invalid_input;
    case RestoreErrc::no_unique_replacement_name: return halyn_core::FailureClass::conflict;
    case RestoreErrc::file_system:
    case RestoreErrc::injected_before_publication:
    case RestoreErrc::injected_parent_directory_sync: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using RestoreError = halyn_core::Error<RestoreErrc>;

inline RestoreError wrap_error(std::type_identity<RestoreErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(RestoreErrc::file_system, e.message).keep_cause(e);
}

}  // namespace halyn_state
