// The bridge behind local_notification: a macOS user notification posted
// through a fixed AppleScript run by osascript.
//
// The title, body, subtitle and sound travel as the script's four process
// arguments (the absent ones as empty texts), never inside the script's
// text, so no value can change what the script does. The run is bounded by
// 10 seconds; its output is discarded. Nothing is kept between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/automation/automation_error.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common::notifications {

enum class NotificationErrc { title_required, body_required };

constexpr std::string_view error_format(NotificationErrc e) {
  switch (e) {
    case NotificationErrc::title_required: return "title is required";
    case NotificationErrc::body_required: return "body is required";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(NotificationErrc) { return halyn_core::FailureClass::invalid_input; }

using NotificationError = halyn_core::Error<NotificationErrc>;

// Both texts are RuntimeErrors, raised without a prefix.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const NotificationError& e);

struct LocalNotificationArgs {
  std::string title;
  std::string body;
  std::optional<std::string> subtitle;
  std::optional<std::string> sound;
};

inline const auto& json_record(std::type_identity<LocalNotificationArgs>) {
  using namespace halyn_core::json;
  static const Record<LocalNotificationArgs> r("LocalNotificationArgs", {
      field("title", &LocalNotificationArgs::title),
      field("body", &LocalNotificationArgs::body),
      field("subtitle", &LocalNotificationArgs::subtitle),
      field("sound", &LocalNotificationArgs::sound),
  });
  return r;
}

// The AppleScript `on run argv` handler that posts the notification: items
// 1 to 4 of argv are title, body, subtitle and sound, and "subtitle" and
// "sound name" are added only for texts that are not empty.
extern const std::string_view kNotificationScript;

// "title is required" when the title is blank (trimmed of white space), else
// "body is required" when the body is; the texts are passed on untrimmed.
halyn_core::Result<void, NotificationError> validate(const LocalNotificationArgs& args);

// Runs the script with the four arguments under a 10-second limit.
boost::asio::awaitable<halyn_automation::AutomationResult<void>> deliver_macos(LocalNotificationArgs args);

// Reads, validates and delivers: {"delivered":true,"platform":"macos",
// "backend":"user-notification-apple-event"}.
BridgeOutcome<std::string> local_notification(std::string args_json);

}  // namespace halyn_ffi_common::notifications
