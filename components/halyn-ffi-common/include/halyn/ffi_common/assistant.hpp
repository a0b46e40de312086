// The host settings the daemon keeps for this user: the assistant's
// identity, the messaging approval transport and model-update preferences.
//
// Each method is one request whose whole result it answers. The daemon
// decides who may read or change what; a refusal is the call's failure.
//
// The channel selector of the messaging methods ({"channel": "imessage" or
// "slack"}, the key optional) is read by the messaging channel's one rule
// (`read_messaging_channel`): absent, empty or blank text sends {}, any other
// JSON value goes unchanged, and text that is not JSON is a ValueError. The
// setters' malformed texts are RuntimeErrors of their own.
#pragma once

#include <string_view>

#include "halyn/ffi_common/json_argument.hpp"
#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::assistant {

namespace detail {
inline constexpr RowParam kInferenceActive[] = {{.name = "inference_active", .kind = MemberKind::boolean}};
inline constexpr RowParam kDismissKey[] = {{.name = "dismiss_key"}};

constexpr MethodRow channel_row(std::string_view name, std::string_view method, std::string_view description) {
  return {.name = name,
          .method = method,
          .optional = true,
          .read_request = read_messaging_channel,
          .description = description};
}
}  // namespace detail

inline constexpr MethodRow kMethods[] = {
    {.name = "assistant_identity_get",
     .method = "assistant.identity.get",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "The assistant's identity as JSON text: name, spellings, voice aliases, the user's profile "
                    "(user_name, role, focus_areas, apps), brand and updated_at_unix."},
    {.name = "assistant_identity_set",
     .method = "assistant.identity.set",
     .request_error = CallErrc::invalid_assistant_identity_json,
     .description = "Change the assistant's identity: {name?, spellings?, user_name?, role?, focus_areas?, "
                    "apps?}; absent fields are kept, a profile field given as null is cleared. Returns the "
                    "identity as JSON text."},
    detail::channel_row("messaging_config_get", "messaging.config.get",
                        "The messaging channel's configuration as JSON text. request_json selects the channel: "
                        "{\"channel\": \"imessage\" or \"slack\"}, iMessage by default."),
    {.name = "messaging_config_set",
     .method = "messaging.config.set",
     .request_error = CallErrc::invalid_messaging_config_json,
     .description = "Change a messaging channel's configuration: {channel?, enabled?, allowlisted_handles?, "
                    "add_handles?, remove_handles?, bot_token?, app_token?}. Slack tokens go to the system "
                    "keychain; only a reference to them is kept. Returns the configuration as JSON text."},
    detail::channel_row("messaging_pairing_start", "messaging.pairing.start",
                        "Start pairing a device with the messaging channel; returns {pairing_code, config} as "
                        "JSON text. Show the code only locally."),
    detail::channel_row("messaging_pairing_status", "messaging.pairing.status",
                        "Whether a pairing is in flight (and, for a host-authenticated client, its code), as "
                        "JSON text."),
    detail::channel_row("messaging_status", "messaging.status",
                        "The messaging channel's readiness (enabled, watcher running, disk access, paired) with "
                        "the last delivery and the last error, as JSON text."),
    detail::channel_row("messaging_test_send", "messaging.test_send",
                        "Send a labelled self-test message to the channel's paired handle; returns {ok, error} "
                        "as JSON text once the send has finished."),
    {.name = "update_prefs_get",
     .method = "models.update_prefs_get",
     .form = ParamsForm::fixed,
     .description = "The stored model-update preferences as JSON text."},
    {.name = "update_prefs_set",
     .method = "models.update_prefs_set",
     .request_param = "prefs_json",
     .request_error = CallErrc::invalid_preferences_json,
     .description = "Store the model-update preferences (JSON text, sent unchanged); returns them as JSON text."},
    {.name = "detect_upgrades",
     .method = "models.detect_upgrades",
     .form = ParamsForm::fixed,
     .description = "The model upgrades available on the update channel, curated and upstream, as JSON text."},
    {.name = "check_upgrade_nudge",
     .method = "models.check_upgrade_nudge",
     .form = ParamsForm::members,
     .members = detail::kInferenceActive,
     .description = "The current proactive upgrade decision as JSON text, given whether inference is running."},
    {.name = "dismiss_upgrade",
     .method = "models.dismiss_upgrade",
     .form = ParamsForm::members,
     .members = detail::kDismissKey,
     .description = "Dismiss an upgrade nudge for good; returns the daemon's answer as JSON text."},
};

}  // namespace halyn_ffi_common::assistant
