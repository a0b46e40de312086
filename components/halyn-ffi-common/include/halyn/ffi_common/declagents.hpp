// The declarative-agent methods, over the daemon's "declagents.*": managing
// and running one agent, and routing a need to the agents that match it.
//
// The daemon keeps the agents and applies every limit and default; nothing
// is checked, clamped or filled in here. An option left out or given as None
// is absent from the params, a given one is sent even when 0 or empty, and
// a similarity threshold that is not finite is sent as null. Each call is
// one request answering the whole result as compact JSON text; a request
// that timed out is not withdrawn (an invoked agent may still run).
//
// Rows are constants; any thread.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::declagents {

namespace rows {

inline constexpr RowParam kId[] = {{.name = "id"}};
inline constexpr RowParam kSetEnabled[] = {{.name = "id"}, {.name = "enabled", .kind = MemberKind::boolean}};
inline constexpr RowParam kInvoke[] = {{.name = "id"}, {.name = "input"}};
inline constexpr RowParam kRoute[] = {{.name = "need"}, {.name = "invoke", .kind = MemberKind::boolean}};
inline constexpr RowParam kRouteSplit[] = {
    {.name = "need"},
    {.name = "invoke", .kind = MemberKind::boolean},
    {.name = "max_subtasks", .kind = MemberKind::u32, .presence = Presence::when_given},
    {.name = "decomposition_mode", .presence = Presence::when_given},
    {.name = "sad_hints", .kind = MemberKind::u32, .presence = Presence::when_given},
    {.name = "sad_iterations", .kind = MemberKind::u32, .presence = Presence::when_given},
    {.name = "sad_convergence_jaccard", .kind = MemberKind::real, .presence = Presence::when_given},
};

}  // namespace rows

inline constexpr MethodRow kMethods[] = {
    {.name = "declagent_list", .method = "declagents.list", .form = ParamsForm::fixed, .no_description = true},
    {.name = "declagent_get",
     .method = "declagents.get",
     .form = ParamsForm::members,
     .members = rows::kId,
     .no_description = true},
    {.name = "declagent_remove",
     .method = "declagents.remove",
     .form = ParamsForm::members,
     .members = rows::kId,
     .no_description = true},
    {.name = "declagent_set_enabled",
     .method = "declagents.set_enabled",
     .form = ParamsForm::members,
     .members = rows::kSetEnabled,
     .no_description = true},
    {.name = "declagent_revert",
     .method = "declagents.revert",
     .form = ParamsForm::members,
     .members = rows::kId,
     .no_description = true},
    {.name = "declagent_run_scenarios",
     .method = "declagents.run_scenarios",
     .form = ParamsForm::members,
     .members = rows::kId,
     .no_description = true},
    {.name = "declagent_invoke",
     .method = "declagents.invoke",
     .form = ParamsForm::members,
     .members = rows::kInvoke,
     .description = "Run the declarative agent with the inference selection saved with it. Answers an object "
                    "with \"output\", \"turns\" and \"tool_calls\", and \"model_served\" and \"error\" when "
                    "present."},
    {.name = "declagent_route",
     .method = "declagents.route",
     .form = ParamsForm::members,
     .members = rows::kRoute,
     .description = "Route the need to the best-matching declarative agent by capability similarity; with "
                    "invoke=True the daemon also runs it. Answers \"chosen\", \"candidates\" (id, name, score), "
                    "\"invoked\" and, when an agent ran, \"result\"."},
    {.name = "declagent_route_split",
     .method = "declagents.route_split",
     .form = ParamsForm::members,
     .members = rows::kRouteSplit,
     .description = "Split a composite need into subtasks and route each to its best-matching agent. The daemon "
                    "clamps max_subtasks to 1..10 (5 when left out). Answers \"subtasks\", \"count\" and "
                    "\"invoked\"."},
    {.name = "declagent_routing_stats",
     .method = "declagents.routing_stats",
     .form = ParamsForm::fixed,
     .description = "The routing the daemon has learned, read-only: \"agents\" (per-agent success statistics) and "
                    "\"edges\" (weights of the learned agent-to-agent edges)."},
};

}  // namespace halyn_ffi_common::declagents
