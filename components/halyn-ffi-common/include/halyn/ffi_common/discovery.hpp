// The service-discovery methods, over the daemon's "discovery.*": resolving
// a need into ranked local services, reporting how a routed run went, and
// composing a route for a composite need.
//
// The daemon applies every limit and default and judges the outcome text;
// nothing is checked, clamped or filled in here except rerank's False. An
// option left out or given as None is absent from the params, a given one is
// sent even when 0 or empty, and a similarity threshold that is not finite is
// sent as null. Each call is one request answering the whole result as
// compact JSON text; a report sent before a failure is not withdrawn.
//
// Rows are constants; any thread.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::discovery {

namespace rows {

inline constexpr RowParam kResolve[] = {{.name = "need"},
                                        {.name = "limit", .kind = MemberKind::u32, .presence = Presence::when_given}};
inline constexpr RowParam kReport[] = {{.name = "identifier"}, {.name = "outcome"}};
// The five options after the need are declagent_route_split's.
inline constexpr RowParam kRouteCompose[] = {
    {.name = "need"},
    {.name = "max_subtasks", .kind = MemberKind::u32, .presence = Presence::when_given},
    {.name = "decomposition_mode", .presence = Presence::when_given},
    {.name = "sad_hints", .kind = MemberKind::u32, .presence = Presence::when_given},
    {.name = "sad_iterations", .kind = MemberKind::u32, .presence = Presence::when_given},
    {.name = "sad_convergence_jaccard", .kind = MemberKind::real, .presence = Presence::when_given},
    {.name = "candidates_per_step", .kind = MemberKind::u32, .presence = Presence::when_given},
    {.name = "rerank", .kind = MemberKind::boolean, .shown_default = "False"},
};

}  // namespace rows

inline constexpr MethodRow kMethods[] = {
    {.name = "discovery_resolve",
     .method = "discovery.resolve",
     .form = ParamsForm::members,
     .members = rows::kResolve,
     .description = "Resolve the need into ranked services local to the system: \"services\" (each named by its "
                    "service identifier) and \"count\". The daemon clamps limit to 1..50 (5 when left out)."},
    {.name = "discovery_report",
     .method = "discovery.report",
     .form = ParamsForm::members,
     .members = rows::kReport,
     .description = "Record the outcome (\"success\" or \"failure\") of a run that discovery routed, for the "
                    "service named by identifier; the success prior of discovery_resolve learns from it. Sending "
                    "it again may count it twice."},
    {.name = "discovery_route_compose",
     .method = "discovery.route_compose",
     .form = ParamsForm::members,
     .members = rows::kRouteCompose,
     .description = "Compose a decompose, retrieve and plan route over all discoverable services: \"plan\", "
                    "\"decomposition\", \"candidates\" and \"metadata\"."},
};

}  // namespace halyn_ffi_common::discovery
