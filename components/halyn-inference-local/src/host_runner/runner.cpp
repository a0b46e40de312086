#include "halyn/inference/host_runner/runner.hpp"

#include "halyn/core/host_slot.hpp"

namespace halyn_inference::host_runner {

namespace {
halyn_core::HostSlot<InferenceRunner>& runner_slot() {
  static auto* slot = new halyn_core::HostSlot<InferenceRunner>;  // read by runs still ending at exit
  return *slot;
}
}  // namespace

EventChannel make_event_channel() {
  auto [sender, receiver] = halyn_core::make_bounded_queue<stream::StreamEvent>(kEventChannelCapacity);
  return EventChannel{EventEmitter(std::move(sender)), std::move(receiver)};
}

void register_inference_runner(std::shared_ptr<InferenceRunner> runner) { runner_slot().set(std::move(runner)); }

void clear_inference_runner() { runner_slot().set(nullptr); }

std::shared_ptr<InferenceRunner> current_inference_runner() { return runner_slot().get(); }

}  // namespace halyn_inference::host_runner
