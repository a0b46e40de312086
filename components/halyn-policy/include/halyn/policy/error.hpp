// Failure kinds of the policy layer: only the approval journal can fail.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/fs.hpp"

namespace halyn_policy {

enum class PolicyErrc {
  // A failing file operation on the approval journal; the text is the file
  // layer's own.
  io,
  not_utf8,
  // The journal's path, named: refusals about the path itself rather than
  // a failing read or write.
  not_regular_file,
  dangling_link,
};

constexpr std::string_view error_format(PolicyErrc e) {
  switch (e) {
    case PolicyErrc::io: return "{}";
    case PolicyErrc::not_utf8: return "stream did not contain valid UTF-8";
    case PolicyErrc::not_regular_file: return "ledger '{}' is not a regular file";
    case PolicyErrc::dangling_link: return "ledger '{}' is a symbolic link whose target does not exist";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(PolicyErrc e) {
  switch (e) {
    case PolicyErrc::io: return halyn_core::FailureClass::internal;
    case PolicyErrc::not_utf8:
    case PolicyErrc::not_regular_file:
    case PolicyErrc::dangling_link: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

using PolicyError = halyn_core::Error<PolicyErrc>;

template <class T>
using PolicyResult = halyn_core::Result<T, PolicyError>;

inline PolicyError wrap_error(std::type_identity<PolicyErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(PolicyErrc::io, e.message).keep_cause(e);
}

}  // namespace halyn_policy
