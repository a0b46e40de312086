#include "halyn/inference/admission/coordinator.hpp"

#include <optional>
#include <utility>

#include "admission/ledger.hpp"
#include "halyn/inference/admission/arithmetic.hpp"
#include "halyn/inference/model_management/model_management.hpp"

namespace halyn_inference::admission {

namespace {

using halyn_core::FreeMemoryProbe;

std::shared_ptr<const FreeMemoryProbe> probe_or_host(std::shared_ptr<const FreeMemoryProbe> probe) {
  if (probe) return probe;
  // The host's probe lives for the whole process; the handle owns nothing.
  return std::shared_ptr<const FreeMemoryProbe>(std::shared_ptr<void>(), &halyn_core::host_free_memory_probe());
}

class CoordinatedReservation final : public LocalLoadReservation {
 public:
  CoordinatedReservation(std::shared_ptr<detail::AdmissionLedger> ledger, detail::AdmissionLedger::Key key,
                         std::string model, std::uint64_t estimated_mb)
      : ledger_(std::move(ledger)), key_(key), model_(std::move(model)), estimated_mb_(estimated_mb) {}
  ~CoordinatedReservation() override { ledger_->release(key_); }

  const std::string& model_id() const override { return model_; }
  std::uint64_t estimated_mb() const override { return estimated_mb_; }

  void attach_activity_lease(model_management::ModelLease lease) override { lease_.emplace(std::move(lease)); }

  halyn_core::Result<void, LocalAdmissionError> reconcile_measured_weights(std::uint64_t bytes) override {
    const std::uint64_t measured_mb = megabytes_for_bytes(bytes);
    HALYN_TRY(ledger_->readmit(key_, measured_mb));
    estimated_mb_ = measured_mb;
    return {};
  }

  void publish_resident_weights(std::uint64_t bytes) override { publish_resident_weights_as(model_, bytes); }

  void publish_resident_weights_as(std::string_view allocation, std::uint64_t bytes) override {
    ledger_->publish(key_, model_, std::string(allocation), megabytes_for_bytes(bytes));
  }

  void bind_allocation_id(std::string allocation) override { bound_allocation_ = std::move(allocation); }

 private:
  std::shared_ptr<detail::AdmissionLedger> ledger_;
  detail::AdmissionLedger::Key key_;
  std::string model_;
  std::uint64_t estimated_mb_;
  // The worker allocation that will hold the weights; the weights are
  // published under an allocation id the caller names.
  std::optional<std::string> bound_allocation_;
  // Destroyed with the reservation, which unlocks and closes the lease file.
  std::optional<model_management::ModelLease> lease_;
};

}  // namespace

LocalAdmissionCoordinator::LocalAdmissionCoordinator(LocalAdmissionOptions options)
    : ledger_(std::make_shared<detail::AdmissionLedger>(options.allocation_mb, options.reserve_mb,
                                                        probe_or_host(std::move(options.probe)))) {}

LocalAdmissionCoordinator::~LocalAdmissionCoordinator() = default;

ResourceProfile LocalAdmissionCoordinator::resource_profile() const { return ledger_->profile(); }

halyn_core::Result<std::unique_ptr<LocalLoadReservation>, LocalAdmissionError> LocalAdmissionCoordinator::reserve(
    const schema::ModelSchema& schema, std::uint64_t request_tokens) {
  const std::uint64_t estimate_mb = estimated_load_mb(schema.cost, request_tokens);
  HALYN_ASSIGN_OR_RETURN(auto key, ledger_->admit(schema.id, estimate_mb));
  return std::make_unique<CoordinatedReservation>(ledger_, key, schema.id, estimate_mb);
}

void LocalAdmissionCoordinator::mark_evicted(std::string_view allocation) { ledger_->evict(allocation); }

std::vector<std::string> LocalAdmissionCoordinator::resident_allocation_ids(std::string_view model) const {
  return ledger_->resident_allocation_ids(model);
}

bool LocalAdmissionCoordinator::teardown_pending(std::string_view model) const {
  return ledger_->teardown_pending(model);
}

void LocalAdmissionCoordinator::begin_teardown(std::string_view model) { ledger_->begin_teardown(model); }

void LocalAdmissionCoordinator::finish_teardown(std::string_view model) { ledger_->finish_teardown(model); }

}  // namespace halyn_inference::admission
