// Agent-to-UI (A2UI) payloads: the limits and catalogue a payload is
// checked against, the errors of that vocabulary, and the process-wide
// surface store.
//
// Surfaces live in the daemon; in this process the one check is the size
// of a payload: its compact JSON form (no white space, keys ascending) must
// not exceed 524288 bytes. Structure, component types and versions are the
// daemon's to judge, so any small enough JSON value passes here.
//
// Thread-safety: the store is made once per process on first use and never
// destroyed; after that validation only reads its immutable limits. Its
// surface map is behind a read-write lock (nothing in this process adds to
// it).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_a2ui {

enum class A2uiErrc {
  unsupported_version,
  message_count,
  unknown_surface,
  missing_component_id,
  unsupported_catalog,
  unsupported_component,
  limit_exceeded,
  validation_failed,
  invalid_pointer,
  parse_failed,
};

constexpr std::string_view error_format(A2uiErrc e) {
  switch (e) {
    case A2uiErrc::unsupported_version: return "unsupported A2UI version `{}`";
    case A2uiErrc::message_count: return "A2UI envelope must contain exactly one message";
    case A2uiErrc::unknown_surface: return "surface `{}` does not exist";
    case A2uiErrc::missing_component_id: return "component is missing required string id";
    case A2uiErrc::unsupported_catalog: return "unsupported A2UI catalog `{}`";
    case A2uiErrc::unsupported_component: return "unsupported A2UI component `{}`";
    case A2uiErrc::limit_exceeded: return "A2UI limit exceeded: {}";
    case A2uiErrc::validation_failed: return "A2UI validation failed: {}";
    case A2uiErrc::invalid_pointer: return "JSON pointer `{}` is invalid for update";
    case A2uiErrc::parse_failed: return "failed to parse A2UI payload: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(A2uiErrc e) {
  switch (e) {
    case A2uiErrc::limit_exceeded: return halyn_core::FailureClass::resource_exhausted;
    case A2uiErrc::parse_failed: return halyn_core::FailureClass::internal;
    default: return halyn_core::FailureClass::invalid_input;
  }
}

using A2uiError = halyn_core::Error<A2uiErrc>;

// The limits of the A2UI vocabulary, in their fixed order; only the payload
// size is read in this process.
struct A2uiLimits {
  std::uint64_t max_surfaces = 32;
  std::uint64_t max_components = 256;
  std::uint64_t max_text_bytes = 16384;
  std::uint64_t max_data_bytes = 262144;
  std::uint64_t max_payload_bytes = 524288;
  std::uint64_t surface_ttl_secs = 3600;
};

// The component types the A2UI catalogue accepts, in catalogue order.
inline constexpr std::array<std::string_view, 24> kCatalogue = {
    "Text",   "Row",  "Column", "List",  "Card",        "Divider",       "Button", "TextField",
    "CheckBox", "ChoicePicker", "Select", "Slider", "Image", "Icon", "Video", "AudioPlayer",
    "DateTimeInput", "Chart", "File", "FilePicker", "Spacer", "Badge", "Tabs", "Modal"};

class A2uiValidator {
 public:
  const A2uiLimits& limits() const { return limits_; }
  // `limit_exceeded` when the compact form of `value` is larger than the
  // payload limit.
  halyn_core::Result<void, A2uiError> validate_payload(const halyn_core::json::Json& value) const;

 private:
  A2uiLimits limits_;
};

class A2uiSurfaceStore {
 public:
  // The process's store, made on first use.
  static const A2uiSurfaceStore& shared();

  const A2uiValidator& validator() const { return validator_; }
  halyn_core::Result<void, A2uiError> validate_payload(const halyn_core::json::Json& value) const {
    return validator_.validate_payload(value);
  }
  std::size_t surface_count() const;

 private:
  A2uiSurfaceStore() = default;

  mutable std::shared_mutex mutex_;
  std::map<std::string, halyn_core::json::Json> surfaces_;
  A2uiValidator validator_;
};

}  // namespace halyn_a2ui
