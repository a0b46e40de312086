// Local memory admission as the engine sees it: the refusal of a load, the
// coordinator that admits loads (`LocalAdmission`), the admitted load itself
// (`LocalLoadReservation`) and the admission record a local-generation worker
// process is handed (`LocalWorkerAdmission`).
//
// The coordinator decides whether the weights of a local model may be loaded:
// it charges each admitted load against the configured local-model
// allocation and against live memory less an emergency reserve. A charge is
// first held by its reservation; published as resident it stays charged
// under an allocation id until `mark_evicted` of that id. The engine calls,
// in this order, `reserve`, then on the reservation
// `reconcile_measured_weights` once the files are measured, and one of the
// `publish_resident_weights*` once something holds the weights.
//
// Thread-safety: `LocalAdmission` may be called from any thread at once. A
// reservation belongs to one owner at a time; its operations and its
// destruction may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/inference/admission/admission_error.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::model_management {
class ModelLease;
}  // namespace halyn_inference::model_management

namespace halyn_inference::admission {

// The coordinator's limits as a worker process must apply them too.
struct ResourceProfile {
  // The configured local-model allocation; 0 disables local loads.
  std::uint64_t allocation_mb = 0;
  // Live memory that admission always leaves free.
  std::uint64_t reserve_mb = 0;
  std::uint8_t kind = 0;
  friend bool operator==(const ResourceProfile&, const ResourceProfile&) = default;
};

// What a local-generation worker is handed with a request, so that the
// worker admits the same load under the same limits and state.
struct LocalWorkerAdmission {
  ResourceProfile resource_profile;
  // `resource_policy::normalized_state_root_key` of the engine's state directory.
  std::string state_root_key;
  // The engine's admission generation when the record was made.
  std::uint64_t admission_generation = 0;
  // The weights size charged to the reservation.
  std::uint64_t weights_bytes = 0;
  friend bool operator==(const LocalWorkerAdmission&, const LocalWorkerAdmission&) = default;
};

// One admitted local load. Destroying it releases whatever it still holds
// unpublished, and its activity lease; charges it published stay until the
// coordinator's `mark_evicted` of their allocation id.
class LocalLoadReservation {
 public:
  virtual ~LocalLoadReservation() = default;

  // The id of the model the load was admitted for.
  virtual const std::string& model_id() const = 0;
  // The size charged now, in MB.
  virtual std::uint64_t estimated_mb() const = 0;

  // Keeps the model's activity lease alive as long as the reservation.
  virtual void attach_activity_lease(model_management::ModelLease lease) = 0;
  // Replaces the charge by `bytes` rounded up to whole MB and admits it
  // again; a refusal leaves the reservation as it was.
  virtual halyn_core::Result<void, LocalAdmissionError> reconcile_measured_weights(std::uint64_t bytes) = 0;
  // The charge becomes resident under the model id.
  virtual void publish_resident_weights(std::uint64_t bytes) = 0;
  // The charge becomes resident under `allocation` (a worker's or a
  // server's allocation id).
  virtual void publish_resident_weights_as(std::string_view allocation, std::uint64_t bytes) = 0;
  // Ties the load to the worker allocation that will hold the weights.
  virtual void bind_allocation_id(std::string allocation) = 0;
};

class LocalAdmission {
 public:
  virtual ~LocalAdmission() = default;

  // The limits in force, read under the coordinator's read lock.
  virtual ResourceProfile resource_profile() const = 0;
  // Admits the load of `schema` for a request of `request_tokens` tokens,
  // or refuses it with its verdict.
  virtual halyn_core::Result<std::unique_ptr<LocalLoadReservation>, LocalAdmissionError> reserve(
      const schema::ModelSchema& schema, std::uint64_t request_tokens) = 0;
  // Drops the resident charge of `allocation` (a model id for an in-process
  // model, a worker's or a server's allocation id otherwise).
  virtual void mark_evicted(std::string_view allocation) = 0;
  // The allocation ids still charged for `model`.
  virtual std::vector<std::string> resident_allocation_ids(std::string_view model) const = 0;
  // True while a torn-down process group of `model` is not confirmed gone.
  virtual bool teardown_pending(std::string_view model) const = 0;
};

// The resource policy's evidence of local loads and the shared budget of
// resident local weights. The engine holds both; nothing reads a field of
// either yet.
struct ResourcePolicyLoadEvidence {};
struct SharedModelBudget {};

}  // namespace halyn_inference::admission
