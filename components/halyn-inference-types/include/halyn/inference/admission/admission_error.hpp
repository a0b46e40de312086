// The refusal of a local model load: the admission verdict and the figures
// it was reached on. A record of the lowest floor, so that the family's one
// error can carry it without knowing the coordinator that decides it.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halyn_inference::admission {

enum class LocalLoadVerdict : std::uint8_t {
  allowed,
  live_memory_unknown,
  disabled_by_policy,
  exceeds_configured_ceiling,
  insufficient_live_memory,
  model_maintenance,
  pending_teardown,
};

// The verdict as its display text names it: "DisabledByPolicy", ...
std::string_view verdict_name(LocalLoadVerdict verdict);

struct LocalAdmissionError {
  std::string model;
  LocalLoadVerdict verdict = LocalLoadVerdict::allowed;
  std::uint64_t incremental_mb = 0;
  std::uint64_t allocation_mb = 0;
  std::uint64_t reserve_mb = 0;
  // Live memory available in MB; absent when it could not be measured.
  std::optional<std::uint64_t> live_mb;

  // "local model '{model}' blocked by {verdict}: needs {incremental} MB
  // incremental, {live} MB live available" ({live} is "unknown" when absent).
  std::string display() const;
  friend bool operator==(const LocalAdmissionError&, const LocalAdmissionError&) = default;
};

}  // namespace halyn_inference::admission
