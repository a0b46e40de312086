#include "halyn/inference/offload/controlled_termination.hpp"

#include <utility>

namespace halyn_inference::offload {

namespace {
thread_local TerminationFlag installed_termination_flag;
}  // namespace

TerminationFlagScope::TerminationFlagScope(TerminationFlag flag) noexcept
    : saved_(std::exchange(installed_termination_flag, std::move(flag))) {}

TerminationFlagScope::~TerminationFlagScope() { installed_termination_flag = std::move(saved_); }

halyn_core::Result<void, InferenceError> ensure_not_controlled_terminated() {
  const TerminationFlag& flag = installed_termination_flag;
  if (flag && flag->load(std::memory_order_acquire)) return std::unexpected(InferenceError::controlled_termination());
  return {};
}

}  // namespace halyn_inference::offload
