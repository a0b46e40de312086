// A local admission coordinator for tests: reservations are admitted or
// refused as the test scripts them, and every call on the coordinator and
// on its reservations is written to one journal the test reads.
//
// Thread-safety: any thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "halyn/inference/admission/local_admission.hpp"
#include "halyn/inference/model_management/model_management.hpp"

namespace inference_tests {

class RecordingAdmission final : public halyn_inference::admission::LocalAdmission {
 public:
  using Verdict = halyn_inference::admission::LocalLoadVerdict;

  // Each reserve takes the next scripted verdict (none: admitted); with the
  // script empty every reserve is admitted.
  void script_reserves(std::vector<std::optional<Verdict>> verdicts) {
    std::lock_guard lock(state_->mutex);
    state_->reserves.assign(verdicts.begin(), verdicts.end());
  }
  // Every reconcile refuses with this verdict.
  void refuse_reconcile(Verdict verdict) {
    std::lock_guard lock(state_->mutex);
    state_->reconcile_refusal = verdict;
  }
  void set_resident(std::string model, std::vector<std::string> allocations) {
    std::lock_guard lock(state_->mutex);
    state_->resident[std::move(model)] = std::move(allocations);
  }
  // Whether a teardown of the model is pending, asked at each query.
  void set_teardown_pending(std::function<bool(std::string_view)> pending) {
    std::lock_guard lock(state_->mutex);
    state_->teardown = std::move(pending);
  }
  // The estimate of each reservation made from now on.
  void set_estimate_mb(std::uint64_t mb) {
    std::lock_guard lock(state_->mutex);
    state_->estimate_mb = mb;
  }
  void set_profile(halyn_inference::admission::ResourceProfile profile) {
    std::lock_guard lock(state_->mutex);
    state_->profile = profile;
  }

  // "reserve m 12", "reconcile m 1048576", "publish m 5", "publish_as worker:m 5",
  // "bind m alloc", "lease m", "release m", "evict alloc", in call order.
  std::vector<std::string> journal() const {
    std::lock_guard lock(state_->mutex);
    return state_->journal;
  }
  std::size_t count(std::string_view prefix) const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& line : state_->journal) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }

  halyn_inference::admission::ResourceProfile resource_profile() const override {
    std::lock_guard lock(state_->mutex);
    return state_->profile;
  }

  halyn_core::Result<std::unique_ptr<halyn_inference::admission::LocalLoadReservation>,
                     halyn_inference::admission::LocalAdmissionError>
  reserve(const halyn_inference::schema::ModelSchema& schema, std::uint64_t request_tokens) override {
    std::lock_guard lock(state_->mutex);
    state_->journal.push_back(fmt::format("reserve {} {}", schema.id, request_tokens));
    std::optional<Verdict> verdict;
    if (!state_->reserves.empty()) {
      verdict = state_->reserves.front();
      state_->reserves.pop_front();
    }
    if (verdict) return std::unexpected(refusal(schema.id, *verdict));
    return std::make_unique<Reservation>(state_, schema.id, state_->estimate_mb);
  }

  void mark_evicted(std::string_view allocation) override {
    std::lock_guard lock(state_->mutex);
    state_->journal.push_back(fmt::format("evict {}", allocation));
  }
  std::vector<std::string> resident_allocation_ids(std::string_view model) const override {
    std::lock_guard lock(state_->mutex);
    auto found = state_->resident.find(std::string(model));
    return found == state_->resident.end() ? std::vector<std::string>{} : found->second;
  }
  bool teardown_pending(std::string_view model) const override {
    std::function<bool(std::string_view)> pending;
    {
      std::lock_guard lock(state_->mutex);
      pending = state_->teardown;
    }
    return pending && pending(model);
  }

  static halyn_inference::admission::LocalAdmissionError refusal(std::string model, Verdict verdict) {
    return {std::move(model), verdict, 512, 8192, 1024, std::uint64_t{256}};
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::deque<std::optional<Verdict>> reserves;
    std::optional<Verdict> reconcile_refusal;
    std::map<std::string, std::vector<std::string>> resident;
    std::function<bool(std::string_view)> teardown;
    halyn_inference::admission::ResourceProfile profile{8192, 1024, 0};
    std::uint64_t estimate_mb = 512;
    std::vector<std::string> journal;
  };

  class Reservation final : public halyn_inference::admission::LocalLoadReservation {
   public:
    Reservation(std::shared_ptr<State> state, std::string model, std::uint64_t estimated_mb)
        : state_(std::move(state)), model_(std::move(model)), estimated_mb_(estimated_mb) {}
    ~Reservation() override {
      std::lock_guard lock(state_->mutex);
      state_->journal.push_back(fmt::format("release {}", model_));
    }
    const std::string& model_id() const override { return model_; }
    std::uint64_t estimated_mb() const override {
      std::lock_guard lock(state_->mutex);
      return estimated_mb_;
    }
    void attach_activity_lease(halyn_inference::model_management::ModelLease lease) override {
      std::lock_guard lock(state_->mutex);
      lease_.emplace(std::move(lease));
      state_->journal.push_back(fmt::format("lease {}", model_));
    }
    halyn_core::Result<void, halyn_inference::admission::LocalAdmissionError> reconcile_measured_weights(
        std::uint64_t bytes) override {
      std::lock_guard lock(state_->mutex);
      state_->journal.push_back(fmt::format("reconcile {} {}", model_, bytes));
      if (state_->reconcile_refusal) return std::unexpected(refusal(model_, *state_->reconcile_refusal));
      estimated_mb_ = bytes / (1024 * 1024) + (bytes % (1024 * 1024) != 0 ? 1 : 0);
      return {};
    }
    void publish_resident_weights(std::uint64_t bytes) override {
      std::lock_guard lock(state_->mutex);
      state_->journal.push_back(fmt::format("publish {} {}", model_, bytes));
    }
    void publish_resident_weights_as(std::string_view allocation, std::uint64_t bytes) override {
      std::lock_guard lock(state_->mutex);
      state_->journal.push_back(fmt::format("publish_as {} {}", allocation, bytes));
    }
    void bind_allocation_id(std::string allocation) override {
      std::lock_guard lock(state_->mutex);
      state_->journal.push_back(fmt::format("bind {} {}", model_, allocation));
    }

   private:
    std::shared_ptr<State> state_;
    std::string model_;
    std::uint64_t estimated_mb_;
    std::optional<halyn_inference::model_management::ModelLease> lease_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace inference_tests
