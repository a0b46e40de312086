#include "halyn/ffi_common/health.hpp"

#include <exception>

#include "halyn/core/error_object.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/health/health.hpp"

namespace halyn_ffi_common::health {

namespace {

std::string error_object(std::string_view code, std::string_view message) {
  return halyn_core::ErrorObject{.code = std::string(code), .message = std::string(message)}.to_json_text();
}

template <class T>
BridgeResult<halyn_core::json::Json> answer(const T& record) {
  try {
    return halyn_core::json::to_value(record);
  } catch (const std::exception& e) {
    return std::unexpected(BridgeError(BridgeErrc::runtime_error, val_err(e.what())));
  }
}

}  // namespace

std::string err_json(const halyn_health::HealthError& error) {
  return error_object(halyn_health::error_code(error.kind), error.message);
}

std::string val_err(std::string_view writer_error) { return error_object("backend", writer_error); }

BridgeResult<halyn_core::json::Json> status() { return answer(halyn_health::status()); }

BridgeResult<halyn_core::json::Json> sleep_windows(const halyn_core::DateTime& start, const halyn_core::DateTime& end) {
  return answer(halyn_health::sleep_windows(start, end));
}

BridgeResult<halyn_core::json::Json> workouts() { return answer(halyn_health::workouts()); }

BridgeResult<halyn_core::json::Json> activity(const halyn_core::CalendarDate& start,
                                              const halyn_core::CalendarDate& end) {
  return answer(halyn_health::activity(start, end));
}

}  // namespace halyn_ffi_common::health
