// Failures of the journal writer.
//
// Each error keeps, beside its text, the class of I/O failure a caller
// branches on (`io_kind`): a failing system call with its errno, "would
// block" for a critical row refused because another one awaits durability,
// or "other". Errors that came from the file layer keep its kind too.
//
// Thread-safety: value types.
#pragma once

#include <optional>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/fs.hpp"

namespace halyn_eventlog {

enum class JournalErrc {
  file_system,  // the file layer's own text
  cannot_open,
  critical_row_pending,
  prior_row_not_durable,
  injected_flush_failure,
  injected_fsync_failure,
  writer_gone,
  acknowledgements_full,
};

constexpr std::string_view error_format(JournalErrc e) {
  switch (e) {
    case JournalErrc::file_system: return "{}";
    case JournalErrc::cannot_open: return "cannot open journal file";
    case JournalErrc::critical_row_pending: return "another critical journal row is awaiting durability";
    case JournalErrc::prior_row_not_durable: return "prior asynchronous journal row is not durable: {}";
    case JournalErrc::injected_flush_failure: return "injected journal flush failure";
    case JournalErrc::injected_fsync_failure: return "injected journal fsync failure";
    case JournalErrc::writer_gone: return "journal writer went away before acknowledging the row";
    case JournalErrc::acknowledgements_full: return "{} journal acknowledgements are already outstanding";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(JournalErrc e) {
  switch (e) {
    case JournalErrc::critical_row_pending:
    case JournalErrc::prior_row_not_durable:
    case JournalErrc::writer_gone: return halyn_core::FailureClass::unavailable;
    case JournalErrc::acknowledgements_full: return halyn_core::FailureClass::resource_exhausted;
    case JournalErrc::file_system:
    case JournalErrc::cannot_open:
    case JournalErrc::injected_flush_failure:
    case JournalErrc::injected_fsync_failure: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

enum class IoKind { os, would_block, other };

struct JournalError : halyn_core::Error<JournalErrc> {
  IoKind io_kind = IoKind::other;
  // The errno when `io_kind` is `os` (28, no space left, for an injected
  // write failure), otherwise 0.
  int os_code = 0;
  // The file layer's kind, when the failure came from it.
  std::optional<halyn_core::FsErrc> file_error;

  JournalError(halyn_core::Error<JournalErrc> base, IoKind kind = IoKind::other, int code = 0)
      : halyn_core::Error<JournalErrc>(std::move(base)), io_kind(kind), os_code(code) {
    if (code == 0) return;
    keep_errno(code);
    if (kind == IoKind::os) keep_class(halyn_core::errno_failure_class(code));
  }
  // The file layer's error, its kind and errno kept.
  JournalError(const halyn_core::FsError& e);  // NOLINT(google-explicit-constructor): HALYN_TRY converts

  friend bool operator==(const JournalError&, const JournalError&) = default;
};

template <class T>
using JournalResult = halyn_core::Result<T, JournalError>;

// "prior asynchronous journal row is not durable: {cause}", of `cause`'s kind.
JournalError prior_row_not_durable(const JournalError& cause);

}  // namespace halyn_eventlog
