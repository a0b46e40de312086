#include "halyn/inference/admission/arithmetic.hpp"
#include "halyn/core/saturating.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace halyn_inference::admission {

namespace saturating = halyn_core::saturating;

std::uint64_t megabytes_for_bytes(std::uint64_t bytes) {
  return bytes / kBytesPerMb + (bytes % kBytesPerMb != 0 ? 1 : 0);
}

std::uint64_t estimated_load_mb(const schema::CostModel& cost, std::uint64_t request_tokens) {
  const std::uint64_t weights = std::max({cost.size_mb.value_or(0), cost.ram_mb.value_or(0), std::uint64_t{1}});
  const std::uint64_t context =
      request_tokens / kRequestTokensPerMb + (request_tokens % kRequestTokensPerMb != 0 ? 1 : 0);
  return saturating::add(weights, context);
}

namespace {

// a + b > limit, decided without forming a sum that could wrap.
bool sum_exceeds(std::uint64_t a, std::uint64_t b, std::uint64_t limit) { return a > limit || b > limit - a; }

}  // namespace

AdmissionDecision decide_admission(const AdmissionFigures& figures, std::uint64_t estimate_mb) {
  AdmissionDecision decision;
  decision.incremental_mb = saturating::sub(estimate_mb, figures.model_resident_mb);
  if (figures.allocation_mb == 0) {
    decision.verdict = LocalLoadVerdict::disabled_by_policy;
  } else if (figures.teardown_pending) {
    decision.verdict = LocalLoadVerdict::pending_teardown;
  } else if (sum_exceeds(figures.charged_mb, decision.incremental_mb, figures.allocation_mb)) {
    decision.verdict = LocalLoadVerdict::exceeds_configured_ceiling;
  } else if (!figures.live_mb) {
    decision.verdict = LocalLoadVerdict::live_memory_unknown;
  } else if (sum_exceeds(decision.incremental_mb, figures.reserve_mb, *figures.live_mb)) {
    decision.verdict = LocalLoadVerdict::insufficient_live_memory;
  }
  return decision;
}

LocalAdmissionError admission_refusal(std::string model, const AdmissionFigures& figures,
                                      const AdmissionDecision& decision) {
  return LocalAdmissionError{.model = std::move(model),
                             .verdict = decision.verdict,
                             .incremental_mb = decision.incremental_mb,
                             .allocation_mb = figures.allocation_mb,
                             .reserve_mb = figures.reserve_mb,
                             .live_mb = figures.live_mb};
}

std::optional<std::uint64_t> live_available_mb(const halyn_core::FreeMemoryProbe& probe) {
  const auto statistics = probe.statistics();
  if (!statistics) return std::nullopt;
  return halyn_core::free_megabytes(*statistics);
}

}  // namespace halyn_inference::admission
