#include "halyn/ffi_common/notifications.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "halyn/automation/applescript.hpp"
#include "halyn/core/text.hpp"
#include "halyn/ffi_common/args_json.hpp"
#include "halyn/ffi_common/automation_bridge_error.hpp"

namespace halyn_ffi_common::notifications {

namespace {

constexpr std::chrono::seconds kDeliveryLimit{10};
constexpr std::string_view kDelivered =
    R"({"delivered":true,"platform":"macos","backend":"user-notification-apple-event"})";

}  // namespace

BridgeError wrap_error(std::type_identity<BridgeErrc>, const NotificationError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

halyn_core::Result<void, NotificationError> validate(const LocalNotificationArgs& args) {
  if (halyn_core::trim_whitespace(args.title).empty()) return halyn_core::fail(NotificationErrc::title_required);
  if (halyn_core::trim_whitespace(args.body).empty()) return halyn_core::fail(NotificationErrc::body_required);
  return {};
}

boost::asio::awaitable<halyn_automation::AutomationResult<void>> deliver_macos(LocalNotificationArgs args) {
  std::vector<std::string> argv{std::move(args.title), std::move(args.body), std::move(args.subtitle).value_or(""),
                                std::move(args.sound).value_or("")};
  HALYN_CO_TRY((co_await halyn_automation::applescript::run_with_args(
      std::string(kNotificationScript), halyn_automation::applescript::ScriptLanguage::apple_script, std::move(argv),
      kDeliveryLimit)));
  co_return halyn_automation::AutomationResult<void>{};
}

BridgeOutcome<std::string> local_notification(std::string args_json) {
  HALYN_CO_ASSIGN_OR_RETURN(LocalNotificationArgs args, read_args<LocalNotificationArgs>(args_json));
  HALYN_CO_TRY(validate(args));
  HALYN_CO_TRY(co_await deliver_macos(std::move(args)));
  co_return std::string(kDelivered);
}

}  // namespace halyn_ffi_common::notifications
