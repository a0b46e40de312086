// The memory arithmetic of local load admission, free of any state so that a
// refusal can be predicted from the figures alone.
//
// A load is estimated in whole MB (2^20 bytes): the larger of the row's
// `cost.size_mb` and `cost.ram_mb` (an absent figure counts 0, the larger at
// least 1), plus one MB for every 8 request tokens, rounded up. What the
// model's allocations already hold as resident is taken off (never below 0)
// to give the incremental need. The verdict is the first of, in order:
//   1. allocation 0                                  -> DisabledByPolicy
//   2. a teardown of the model is pending            -> PendingTeardown
//   3. current charges + incremental > allocation    -> ExceedsConfiguredCeiling
//   4. live memory could not be measured             -> LiveMemoryUnknown
//   5. live available < incremental + reserve        -> InsufficientLiveMemory
//   6. otherwise                                     -> Allowed
// Every sum saturates at the largest 64-bit value: no figure wraps, so a
// huge row is refused by the ceiling instead of slipping under it.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halyn/inference/admission/local_admission.hpp"
#include "halyn/core/free_memory.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::admission {

inline constexpr std::uint64_t kBytesPerMb = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kRequestTokensPerMb = 8;

// The whole MB that hold `bytes`, rounded up.
std::uint64_t megabytes_for_bytes(std::uint64_t bytes);

// The estimate of a load of a model with `cost` for a request of
// `request_tokens` tokens, in MB.
std::uint64_t estimated_load_mb(const schema::CostModel& cost, std::uint64_t request_tokens);

// The figures one admission decision reads.
struct AdmissionFigures {
  std::uint64_t allocation_mb = 0;
  std::uint64_t reserve_mb = 0;
  // Live memory available in MB; none when it could not be measured.
  std::optional<std::uint64_t> live_mb;
  // Every charge held now: open reservations and resident weights.
  std::uint64_t charged_mb = 0;
  // What the model's own allocations already hold as resident.
  std::uint64_t model_resident_mb = 0;
  bool teardown_pending = false;
};

struct AdmissionDecision {
  LocalLoadVerdict verdict = LocalLoadVerdict::allowed;
  std::uint64_t incremental_mb = 0;
  friend bool operator==(const AdmissionDecision&, const AdmissionDecision&) = default;
};

AdmissionDecision decide_admission(const AdmissionFigures& figures, std::uint64_t estimate_mb);

// The refusal of `model` that `decision` (not Allowed) stands for.
LocalAdmissionError admission_refusal(std::string model, const AdmissionFigures& figures,
                                      const AdmissionDecision& decision);

// The live memory figure of `probe` in whole MB; none when its statistics
// cannot be read.
std::optional<std::uint64_t> live_available_mb(const halyn_core::FreeMemoryProbe& probe);

}  // namespace halyn_inference::admission
