#include "machinery/handler_slots.hpp"

#include <utility>

namespace halyn_ffi_python {

void HandlerSlot::store(pybind11::handle callable) { replace(std::make_unique<PyRef>(callable)); }

void HandlerSlot::clear() { replace(nullptr); }

void HandlerSlot::replace(std::unique_ptr<PyRef> next) {
  std::unique_ptr<PyRef> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(held_, std::move(next));
  }
  // Released after unlocking: its finaliser may run Python code that uses
  // this slot.
}

bool HandlerSlot::filled() const {
  std::lock_guard lock(mutex_);
  return held_ != nullptr;
}

std::optional<pybind11::object> HandlerSlot::current() const {
  std::lock_guard lock(mutex_);
  if (!held_) return std::nullopt;
  return pybind11::reinterpret_borrow<pybind11::object>(held_->get());
}

// Allocated once and never freed; see the header.
HandlerSlot& agent_runner_slot() { static auto* slot = new HandlerSlot; return *slot; }
HandlerSlot& chat_handler_slot() { static auto* slot = new HandlerSlot; return *slot; }
HandlerSlot& voice_event_handler_slot() { static auto* slot = new HandlerSlot; return *slot; }
HandlerSlot& tool_handler_slot() { static auto* slot = new HandlerSlot; return *slot; }
HandlerSlot& tool_cancel_handler_slot() { static auto* slot = new HandlerSlot; return *slot; }

}  // namespace halyn_ffi_python
