// The host-registry methods: the agents and devices that connections register
// with the host, their status, the host's recent events, user-facing
// notifications and the approvals that gated actions wait for.
//
// They travel on the instance's own connection, with its identity; a
// connection owns what it registered, and nothing is registered again after
// the client reconnects. The read side builds its params ({}, or a given
// "limit"), the write side sends its request text unchanged.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::host {

inline constexpr RowParam kEventsLimit[] = {
    {.name = "limit", .kind = MemberKind::u64, .presence = Presence::when_given},
};

inline constexpr MethodRow kMethods[] = {
    {.name = "host_agents",
     .method = "host.agents",
     .form = ParamsForm::fixed,
     .description = "The current snapshot of the host's agent registry, as JSON text."},
    {.name = "host_devices",
     .method = "host.devices",
     .form = ParamsForm::fixed,
     .description = "The current snapshot of the host's device registry, as JSON text."},
    {.name = "host_approvals",
     .method = "host.approvals",
     .form = ParamsForm::fixed,
     .description = "The host approvals still pending, as JSON text."},
    {.name = "host_events",
     .method = "host.events",
     .form = ParamsForm::members,
     .members = kEventsLimit,
     .description = "Recent host events, the newest last; at most `limit` when given, else as many as the daemon "
                    "keeps."},
    {.name = "host_register_agent",
     .method = "host.register_agent",
     .form = ParamsForm::params_text,
     .description = "Register an agent on this connection."},
    {.name = "host_unregister_agent",
     .method = "host.unregister_agent",
     .form = ParamsForm::params_text,
     .description = "Unregister an agent that this connection registered."},
    {.name = "host_set_status",
     .method = "host.set_status",
     .form = ParamsForm::params_text,
     .description = "Publish the status of an agent that this connection registered."},
    {.name = "host_register_device",
     .method = "host.register_device",
     .form = ParamsForm::params_text,
     .description = "Register a device on this connection."},
    {.name = "host_update_device",
     .method = "host.update_device",
     .form = ParamsForm::params_text,
     .description = "Update a device that this connection registered."},
    {.name = "host_notify",
     .method = "host.notify",
     .form = ParamsForm::params_text,
     .description = "Emit a notification to the user."},
    {.name = "host_request_approval",
     .method = "host.request_approval",
     .form = ParamsForm::params_text,
     .description = "Ask the host for approval of a gated action."},
    {.name = "host_resolve_approval",
     .method = "host.resolve_approval",
     .form = ParamsForm::params_text,
     .description = "Resolve one pending host approval."},
};

}  // namespace halyn_ffi_common::host
