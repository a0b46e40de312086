#include "admission/ledger.hpp"
#include "halyn/core/saturating.hpp"

#include <mutex>
#include <utility>

namespace halyn_inference::admission::detail {

namespace saturating = halyn_core::saturating;

AdmissionFigures AdmissionLedger::figures(std::string_view model, std::optional<std::uint64_t> live_mb,
                                          std::optional<Key> except) const {
  AdmissionFigures figures{.allocation_mb = allocation_mb_, .reserve_mb = reserve_mb_, .live_mb = live_mb};
  for (const auto& [key, charge] : open_) {
    if (key != except) figures.charged_mb = saturating::add(figures.charged_mb, charge.mb);
  }
  for (const auto& [allocation, charge] : resident_) {
    figures.charged_mb = saturating::add(figures.charged_mb, charge.mb);
    if (charge.model == model) figures.model_resident_mb = saturating::add(figures.model_resident_mb, charge.mb);
  }
  const auto pending = teardowns_.find(model);
  figures.teardown_pending = pending != teardowns_.end() && pending->second > 0;
  return figures;
}

ResourceProfile AdmissionLedger::profile() const {
  std::shared_lock lock(mutex_);
  return ResourceProfile{.allocation_mb = allocation_mb_, .reserve_mb = reserve_mb_, .kind = 0};
}

halyn_core::Result<AdmissionLedger::Key, LocalAdmissionError> AdmissionLedger::admit(std::string_view model,
                                                                                     std::uint64_t estimate_mb) {
  const auto live_mb = live_available_mb(*probe_);
  std::unique_lock lock(mutex_);
  const auto now = figures(model, live_mb, std::nullopt);
  const auto decision = decide_admission(now, estimate_mb);
  if (decision.verdict != LocalLoadVerdict::allowed) {
    return std::unexpected(admission_refusal(std::string(model), now, decision));
  }
  const Key key = next_key_++;
  open_.emplace(key, Charge{std::string(model), decision.incremental_mb});
  return key;
}

halyn_core::Result<void, LocalAdmissionError> AdmissionLedger::readmit(Key key, std::uint64_t estimate_mb) {
  const auto live_mb = live_available_mb(*probe_);
  std::unique_lock lock(mutex_);
  const auto open = open_.find(key);
  if (open == open_.end()) return {};
  const auto now = figures(open->second.model, live_mb, key);
  const auto decision = decide_admission(now, estimate_mb);
  if (decision.verdict != LocalLoadVerdict::allowed) {
    return std::unexpected(admission_refusal(open->second.model, now, decision));
  }
  open->second.mb = decision.incremental_mb;
  return {};
}

void AdmissionLedger::publish(Key key, std::string_view model, const std::string& allocation, std::uint64_t mb) {
  std::unique_lock lock(mutex_);
  open_.erase(key);
  resident_.insert_or_assign(allocation, Charge{std::string(model), mb});
}

void AdmissionLedger::release(Key key) {
  std::unique_lock lock(mutex_);
  open_.erase(key);
}

void AdmissionLedger::evict(std::string_view allocation) {
  std::unique_lock lock(mutex_);
  const auto found = resident_.find(allocation);
  if (found != resident_.end()) resident_.erase(found);
}

std::vector<std::string> AdmissionLedger::resident_allocation_ids(std::string_view model) const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [allocation, charge] : resident_) {
    if (charge.model == model) ids.push_back(allocation);
  }
  return ids;
}

void AdmissionLedger::begin_teardown(std::string_view model) {
  std::unique_lock lock(mutex_);
  auto& count = teardowns_[std::string(model)];
  count = saturating::add(count, 1);
}

void AdmissionLedger::finish_teardown(std::string_view model) {
  std::unique_lock lock(mutex_);
  const auto found = teardowns_.find(model);
  if (found == teardowns_.end()) return;
  if (--found->second == 0) teardowns_.erase(found);
}

bool AdmissionLedger::teardown_pending(std::string_view model) const {
  std::shared_lock lock(mutex_);
  const auto found = teardowns_.find(model);
  return found != teardowns_.end() && found->second > 0;
}

}  // namespace halyn_inference::admission::detail
