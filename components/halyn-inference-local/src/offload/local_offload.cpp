#include "halyn/inference/offload/local_offload.hpp"

#include "halyn/core/env.hpp"
#include "halyn/core/host_slot.hpp"

namespace halyn_inference::offload {

namespace {
halyn_core::HostSlot<LocalGenerationOffload>& offload_slot() {
  static auto* slot = new halyn_core::HostSlot<LocalGenerationOffload>;  // read by calls still ending at exit
  return *slot;
}
}  // namespace

bool is_offload_worker() { return halyn_core::env_is_set("HALYN_INFERENCE_WORKER"); }

void register_local_offload(std::shared_ptr<LocalGenerationOffload> offload) { offload_slot().set(std::move(offload)); }

void clear_local_offload() { offload_slot().set(nullptr); }

std::shared_ptr<LocalGenerationOffload> current_local_offload() {
  if (is_offload_worker()) return nullptr;
  return offload_slot().get();
}

}  // namespace halyn_inference::offload
