// Privacy-permission status: ten privacy domains, the current state of
// each, checked without ever showing a consent prompt, and a fixed
// explanation and remediation for every domain and state.
//
// The checks (`status_with`):
//   browser         granted at the first of the four application paths, then
//                   of "google-chrome", "chromium", "chromium-browser" in
//                   each PATH entry in order, whose metadata can be read
//                   (links followed); denied otherwise or without a PATH
//   mail            not_applicable
//   accessibility   granted when the process is trusted, else not_determined
//   screen_capture  granted when capture is preflighted, else not_determined
//   automation      needs a non-empty target bundle id: granted for the
//                   Apple Events answer 0, denied for -1743, else
//                   not_determined
//   the others      not_determined
// The accessibility, screen-capture and Apple Events answers come from
// platform.hpp; this build has no such frameworks and answers "not trusted"
// and "other result", so those three read not_determined.
//
// The backend never fails; `PermissionError` exists for backends that can.
//
// Thread-safety: any thread; no state between calls.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_permissions {

enum class Domain {
  browser,
  contacts,
  calendar,
  mail,
  accessibility,
  screen_capture,
  automation,
  camera,
  microphone,
  health_read,
};

enum class PermissionStatus {
  granted,
  denied,
  not_determined,
  restricted,
  not_applicable,
  restart_required,
  signature_changed,
};

// "screen_capture"; "not_determined".
std::string_view domain_name(Domain domain);
std::string_view status_name(PermissionStatus status);
// Exact, case-sensitive.
std::optional<Domain> domain_from_name(std::string_view name);

// The ten domains in declared order.
const std::array<Domain, 10>& domains();

// What a check may look at: the target application of an automation check.
struct Context {
  std::optional<std::string> target_bundle_id;

  Context with_target(std::string bundle_id) const {
    Context next = *this;
    next.target_bundle_id = std::move(bundle_id);
    return next;
  }
};

struct PermissionExplanation {
  Domain domain{};
  PermissionStatus status{};
  std::string message;
  std::optional<std::string> remediation;
};

enum class PermissionErrc { unavailable, backend };

constexpr std::string_view error_format(PermissionErrc e) {
  switch (e) {
    case PermissionErrc::unavailable: return "permission subsystem unavailable: {}";
    case PermissionErrc::backend: return "backend error: {}";
  }
  return "";
}

constexpr std::string_view error_code(PermissionErrc e) {
  switch (e) {
    case PermissionErrc::unavailable: return "unavailable";
    case PermissionErrc::backend: return "backend";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(PermissionErrc e) {
  switch (e) {
    case PermissionErrc::unavailable: return halyn_core::FailureClass::unavailable;
    case PermissionErrc::backend: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using PermissionError = halyn_core::Error<PermissionErrc>;

template <class T>
using PermissionResult = halyn_core::Result<T, PermissionError>;

PermissionResult<PermissionStatus> status_with(Domain domain, const Context& context);
// `status_with`, then the explanation of that domain and status.
PermissionResult<PermissionExplanation> explain_with(Domain domain, const Context& context);
// The fixed texts for a domain in a status.
PermissionExplanation explanation(Domain domain, PermissionStatus status);

}  // namespace halyn_permissions
