#include "halyn/eventlog/journal_error.hpp"

namespace halyn_eventlog {

JournalError::JournalError(const halyn_core::FsError& e)
    : JournalError(halyn_core::make_error(JournalErrc::file_system, e.message),
                   e.os_code != 0 ? IoKind::os : IoKind::other, e.os_code) {
  file_error = e.kind;
  keep_cause(e);
}

JournalError prior_row_not_durable(const JournalError& cause) {
  JournalError error(halyn_core::make_error(JournalErrc::prior_row_not_durable, cause.message), cause.io_kind,
                     cause.os_code);
  error.file_error = cause.file_error;
  return error;
}

}  // namespace halyn_eventlog
