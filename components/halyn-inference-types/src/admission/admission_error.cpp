#include "halyn/inference/admission/admission_error.hpp"

#include <fmt/format.h>

namespace halyn_inference::admission {

std::string_view verdict_name(LocalLoadVerdict verdict) {
  switch (verdict) {
    case LocalLoadVerdict::allowed: return "Allowed";
    case LocalLoadVerdict::live_memory_unknown: return "LiveMemoryUnknown";
    case LocalLoadVerdict::disabled_by_policy: return "DisabledByPolicy";
    case LocalLoadVerdict::exceeds_configured_ceiling: return "ExceedsConfiguredCeiling";
    case LocalLoadVerdict::insufficient_live_memory: return "InsufficientLiveMemory";
    case LocalLoadVerdict::model_maintenance: return "ModelMaintenance";
    case LocalLoadVerdict::pending_teardown: return "PendingTeardown";
  }
  return "Allowed";
}

std::string LocalAdmissionError::display() const {
  std::string live = live_mb ? std::to_string(*live_mb) : std::string("unknown");
  return fmt::format("local model '{}' blocked by {}: needs {} MB incremental, {} MB live available", model,
                     verdict_name(verdict), incremental_mb, live);
}

}  // namespace halyn_inference::admission
