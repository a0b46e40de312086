// The work-contexts file: the default organisation context ("default org"),
// kept in "work-contexts.json" directly in the state root.
//
// Format (strict, like the work context itself): {"schema": 1, "default":
// <work context>}, "default" optional (null reads as none), any other member
// refused, the positional array [schema, default] read as well. Written as
// two-space pretty JSON ending in one newline, "default" left out when there
// is none. A missing file is schema 1 without a default. A valid file has
// schema 1 and either no default or one that validates and names an
// organisation (a personal context is never a default).
//
// In this program the file is only ever changed to clear the default after
// the maker service denied the default's organisation membership; nothing
// here sets one. Replacement is atomic, 0600 and durable
// (`write_file_atomically` with exact permissions): a reader in another
// process sees the old file or the new one, never a mix, a link planted at
// the path is replaced rather than followed, and a cleared default does not
// come back after a power loss.
//
// Thread-safety: `FILE_MUTEX` serialises every read-modify-write within the
// process; there is no lock between processes. Every call here blocks:
// asynchronous callers use `forget_default_after`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "halyn/context/work_context.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/record.hpp"

namespace halyn_auth::work_contexts {

inline constexpr std::string_view kFileName = "work-contexts.json";
inline constexpr std::uint32_t kSupportedSchema = 1;

enum class WorkContextsErrc {
  state_root_unavailable,
  read,                // path, system error
  invalid_file,        // path, parse error
  unsupported_schema,  // path, schema, supported schema
  invalid_default,     // path, validation message
  default_without_organization,  // path
  no_parent_directory,           // path
  create_directory,              // directory, system error
  write,                         // temporary path, system error
  replace,                       // path, system error
};

constexpr std::string_view error_format(WorkContextsErrc e) {
  switch (e) {
    case WorkContextsErrc::state_root_unavailable:
      return "HALYN state root is unavailable (no HALYN_HOME and no home directory)";
    case WorkContextsErrc::read: return "read {}: {}";
    case WorkContextsErrc::invalid_file: return "{} is not a valid work-context file: {}";
    case WorkContextsErrc::unsupported_schema: return "{} has schema {}, this HALYN understands {}";
    case WorkContextsErrc::invalid_default: return "{} names an invalid default context: {}";
    case WorkContextsErrc::default_without_organization:
      return "{} names a default with no organization; a default org must name one";
    case WorkContextsErrc::no_parent_directory: return "{} has no parent directory";
    case WorkContextsErrc::create_directory: return "create {}: {}";
    case WorkContextsErrc::write: return "write {}: {}";
    case WorkContextsErrc::replace: return "replace {}: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(WorkContextsErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case WorkContextsErrc::state_root_unavailable: return FailureClass::unavailable;
    case WorkContextsErrc::invalid_file:
    case WorkContextsErrc::unsupported_schema:
    case WorkContextsErrc::invalid_default:
    case WorkContextsErrc::default_without_organization:
    case WorkContextsErrc::no_parent_directory: return FailureClass::invalid_input;
    case WorkContextsErrc::read:
    case WorkContextsErrc::create_directory:
    case WorkContextsErrc::write:
    case WorkContextsErrc::replace: return FailureClass::internal;  // the file layer's class is kept
  }
  return FailureClass::internal;
}

using WorkContextsError = halyn_core::Error<WorkContextsErrc>;

template <class T>
using WorkContextsResult = halyn_core::Result<T, WorkContextsError>;

struct WorkContextsFile {
  std::uint32_t schema = kSupportedSchema;
  // The file's "default" member.
  std::optional<halyn_context::WorkContext> default_context;
  friend bool operator==(const WorkContextsFile&, const WorkContextsFile&) = default;
};

inline const auto& json_record(std::type_identity<WorkContextsFile>) {
  using halyn_core::json::field;
  static const auto record = halyn_core::json::Record<WorkContextsFile>("WorkContextsFile", {
      field("schema", &WorkContextsFile::schema),
      field("default", &WorkContextsFile::default_context),
  }).deny_unknown_fields();
  return record;
}

// Serialises every read-modify-write of the file in this process. Taken only
// on blocking-pool threads, never on an asynchronous task's thread.
inline std::mutex FILE_MUTEX;

// The state root joined with "work-contexts.json".
WorkContextsResult<std::filesystem::path> work_contexts_path();

// Reads, parses and checks the file; the first failing step decides.
WorkContextsResult<WorkContextsFile> read_file(halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Replaces the file with `file`'s form, creating missing directories with
// ordinary permissions; `file` is not checked. A failure before the rename
// leaves the previous file and no temporary file.
WorkContextsResult<void> write_file(const WorkContextsFile& file,
                                    halyn_core::FileSystem& fs = halyn_core::default_file_system());

using ContextPredicate = std::function<bool(const halyn_context::WorkContext&)>;

// Under FILE_MUTEX: removes the default when `predicate` holds for it and
// writes the file back (schema unchanged). The removed default, none when
// nothing was removed (no state root, no file, no default, or the predicate
// false: the file is then not touched), or the failure.
WorkContextsResult<std::optional<halyn_context::WorkContext>> forget_default_if(
    const ContextPredicate& predicate, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// `forget_default_if` on the runtime's blocking pool. `fs` must outlive the
// operation.
boost::asio::awaitable<WorkContextsResult<std::optional<halyn_context::WorkContext>>> forget_default_after(
    ContextPredicate predicate, halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_auth::work_contexts
