// A host local-generation offload for tests: generation answers what it was
// given, residency is a list the test sets, and releases are remembered.
//
// Thread-safety: calls may overlap.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/inference/offload/local_offload.hpp"

namespace inference_tests {

class ScriptedLocalOffload final : public halyn_inference::offload::LocalGenerationOffload {
 public:
  using Answer = halyn_core::Result<halyn_inference::offload::LocalOffloadResult, halyn_inference::InferenceError>;

  explicit ScriptedLocalOffload(Answer answer, std::vector<std::string> resident = {},
                                std::map<std::string, std::string, std::less<>> allocations = {})
      : answer_(std::move(answer)), resident_(std::move(resident)), allocations_(std::move(allocations)) {}

  boost::asio::awaitable<Answer> generate(halyn_inference::tasks::generate::GenerateRequest request,
                                          const halyn_inference::admission::LocalWorkerAdmission&) override {
    std::lock_guard lock(mutex_);
    prompts_.push_back(std::move(request.prompt));
    co_return answer_;
  }
  boost::asio::awaitable<std::vector<std::string>> resident_models() override {
    std::lock_guard lock(mutex_);
    co_return resident_;
  }
  std::optional<std::string> allocation_id(std::string_view model_id) override {
    std::lock_guard lock(mutex_);
    auto found = allocations_.find(model_id);
    if (found == allocations_.end()) return std::nullopt;
    return found->second;
  }
  // Releases a resident model; any other id is reported not released.
  boost::asio::awaitable<halyn_inference::offload::ReleaseReport> release(std::string model_id) override {
    std::lock_guard lock(mutex_);
    released_.push_back(model_id);
    auto found = std::find(resident_.begin(), resident_.end(), model_id);
    if (found == resident_.end()) co_return halyn_inference::offload::ReleaseReport{false};
    resident_.erase(found);
    co_return halyn_inference::offload::ReleaseReport{true};
  }

  std::vector<std::string> prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  std::vector<std::string> released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }

 private:
  const Answer answer_;
  mutable std::mutex mutex_;
  std::vector<std::string> resident_;
  std::map<std::string, std::string, std::less<>> allocations_;
  std::vector<std::string> prompts_;
  std::vector<std::string> released_;
};

}  // namespace inference_tests
