#include "halyn/core/failure_class.hpp"

namespace halyn_core {

std::string_view failure_class_name(FailureClass c) {
  switch (c) {
    case FailureClass::invalid_input: return "invalid_input";
    case FailureClass::not_found: return "not_found";
    case FailureClass::unauthenticated: return "unauthenticated";
    case FailureClass::permission_denied: return "permission_denied";
    case FailureClass::unavailable: return "unavailable";
    case FailureClass::deadline_exceeded: return "deadline_exceeded";
    case FailureClass::resource_exhausted: return "resource_exhausted";
    case FailureClass::conflict: return "conflict";
    case FailureClass::cancelled: return "cancelled";
    case FailureClass::internal: return "internal";
  }
  return "internal";
}

}  // namespace halyn_core
