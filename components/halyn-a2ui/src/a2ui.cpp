#include "halyn/a2ui/a2ui.hpp"

#include <mutex>

#include <fmt/format.h>

namespace halyn_a2ui {

halyn_core::Result<void, A2uiError> A2uiValidator::validate_payload(const halyn_core::json::Json& value) const {
  const std::size_t size = halyn_core::json::write(value).size();
  if (size > limits_.max_payload_bytes) {
    return halyn_core::fail(A2uiErrc::limit_exceeded,
                            fmt::format("payload is {} bytes; max is {}", size, limits_.max_payload_bytes));
  }
  return {};
}

const A2uiSurfaceStore& A2uiSurfaceStore::shared() {
  // Made once, never destroyed: callers may validate during the exit.
  static const A2uiSurfaceStore* const store = new A2uiSurfaceStore();
  return *store;
}

std::size_t A2uiSurfaceStore::surface_count() const {
  std::shared_lock lock(mutex_);
  return surfaces_.size();
}

}  // namespace halyn_a2ui
