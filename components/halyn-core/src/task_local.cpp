#include "halyn/core/task_local.hpp"

namespace halyn_core::detail {

namespace {
thread_local TaskLocals installed_locals;
}  // namespace

const TaskLocals& current_task_locals() noexcept { return installed_locals; }

TaskLocalsInstalled::TaskLocalsInstalled(TaskLocals locals) noexcept
    : saved_(std::exchange(installed_locals, std::move(locals))) {}

TaskLocalsInstalled::~TaskLocalsInstalled() { installed_locals = std::move(saved_); }

const void* find_task_local(const void* key) noexcept {
  for (const TaskLocalFrame* frame = installed_locals.get(); frame != nullptr; frame = frame->outer.get()) {
    if (frame->key == key) return frame->value.get();
  }
  return nullptr;
}

}  // namespace halyn_core::detail
