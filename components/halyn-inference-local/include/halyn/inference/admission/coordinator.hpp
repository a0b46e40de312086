// The local admission coordinator of this process: the `LocalAdmission` the
// host builds and hands to the engine and to the vllm-mlx server pool.
//
// It is built with the configured local-model allocation in MB (0 disables
// local loads), the emergency reserve in MB and a free-memory probe (by
// default the host's: `MemAvailable` of /proc/meminfo; a failed read means
// live memory is unknown). Admission follows the arithmetic of
// arithmetic.hpp over every charge it holds: open reservations (the
// incremental MB each was admitted for) and resident weights (MB by
// allocation id, each tied to the model it holds). Checking the figures
// and recording the new charge happen under one write lock.
//
// A reservation may outlive the coordinator: both share the charges.
//
// Thread-safety: any thread at once (see local_admission.hpp for
// reservations).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/inference/admission/local_admission.hpp"
#include "halyn/core/free_memory.hpp"

namespace halyn_inference::admission {

namespace detail {
class AdmissionLedger;
}  // namespace detail

struct LocalAdmissionOptions {
  std::uint64_t allocation_mb = 0;
  std::uint64_t reserve_mb = 0;
  // The host's probe when null.
  std::shared_ptr<const halyn_core::FreeMemoryProbe> probe;
};

class LocalAdmissionCoordinator final : public LocalAdmission {
 public:
  explicit LocalAdmissionCoordinator(LocalAdmissionOptions options);
  ~LocalAdmissionCoordinator() override;

  ResourceProfile resource_profile() const override;
  halyn_core::Result<std::unique_ptr<LocalLoadReservation>, LocalAdmissionError> reserve(
      const schema::ModelSchema& schema, std::uint64_t request_tokens) override;
  void mark_evicted(std::string_view allocation) override;
  std::vector<std::string> resident_allocation_ids(std::string_view model) const override;
  bool teardown_pending(std::string_view model) const override;

  // Coordinator-side additions: the server pool marks a model's teardown
  // pending when it hands a process group to the reaper and finishes it once
  // the group is confirmed gone; marks nest.
  void begin_teardown(std::string_view model);
  void finish_teardown(std::string_view model);

 private:
  std::shared_ptr<detail::AdmissionLedger> ledger_;
};

}  // namespace halyn_inference::admission
