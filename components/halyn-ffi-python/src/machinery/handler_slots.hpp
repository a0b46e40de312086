// The process-wide slots that hold the Python callables the system calls back.
//
// Each slot holds at most one Python object and is shared by every
// HalynRuntime of the process; registration functions fill and clear it, and
// the drain threads and engines read it at the moment they call it, so a
// replacement takes effect for the next call.
//
// Lock order: the interpreter lock is always taken before a slot's lock, and
// nothing waits for the interpreter lock while holding a slot's lock. Slots
// live until the process ends and are never destroyed (their objects would
// otherwise be released after the interpreter is gone).
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <optional>

#include "machinery/py_ref.hpp"

namespace halyn_ffi_python {

class HandlerSlot {
 public:
  // Stores `callable` (any object), releasing the previous one. Needs the
  // interpreter lock.
  void store(pybind11::handle callable);
  // Empties the slot. Needs the interpreter lock.
  void clear();
  // Whether the slot holds an object; safe without the interpreter lock.
  bool filled() const;
  // A new reference to the object held, if any. Needs the interpreter lock.
  std::optional<pybind11::object> current() const;

 private:
  void replace(std::unique_ptr<PyRef> next);

  mutable std::mutex mutex_;
  std::unique_ptr<PyRef> held_;
};

// The default agent function of in-process multi-agent runs.
HandlerSlot& agent_runner_slot();
// The handler of daemon `agent.chat` turns; its presence decides whether
// they are accepted.
HandlerSlot& chat_handler_slot();
// The handler of daemon `voice.event` notifications.
HandlerSlot& voice_event_handler_slot();
// The handler of daemon `tools.execute` callbacks.
HandlerSlot& tool_handler_slot();
// The handler told about reaped tool callbacks.
HandlerSlot& tool_cancel_handler_slot();

}  // namespace halyn_ffi_python
