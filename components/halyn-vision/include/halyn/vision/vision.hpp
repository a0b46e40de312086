// On-device text recognition in images through the platform's shim
// (shim.h): whether it can be used, its error and what it recognises.
//
// On Linux the stub answers that the framework is not available; callers
// treat recognition as an improvement they can do without. Every function
// may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"

namespace halyn_vision {

enum class VisionErrc { unavailable, invalid_input, request_failed, malformed_response };

constexpr std::string_view error_format(VisionErrc e) {
  switch (e) {
    case VisionErrc::unavailable: return "Vision framework is not available on this platform: {}";
    case VisionErrc::invalid_input: return "invalid input: {}";
    case VisionErrc::request_failed: return "vision request failed: {}";
    case VisionErrc::malformed_response: return "response from Swift shim was malformed: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(VisionErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case VisionErrc::unavailable: return FailureClass::unavailable;
    case VisionErrc::invalid_input: return FailureClass::invalid_input;
    case VisionErrc::request_failed: return FailureClass::unavailable;
    case VisionErrc::malformed_response: return FailureClass::internal;
  }
  return FailureClass::internal;
}

using VisionError = halyn_core::Error<VisionErrc>;

// One recognised text region: its text, the recogniser's confidence and its
// bounding box normalised to the image (0 to 1 on both axes, origin at the
// bottom-left corner; x, y the box's lower-left corner).
struct Observation {
  std::string text;
  float confidence = 0;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  friend bool operator==(const Observation&, const Observation&) = default;
};

inline const auto& json_record(std::type_identity<Observation>) {
  using namespace halyn_core::json;
  static const Record<Observation> r("Observation", {
      field("text", &Observation::text),
      field("confidence", &Observation::confidence),
      field("x", &Observation::x),
      field("y", &Observation::y),
      field("w", &Observation::w),
      field("h", &Observation::h),
  });
  return r;
}

// True when the shim reports the framework usable.
bool is_available();

}  // namespace halyn_vision
