// The foreman and fleet methods: coding work planned as subtasks and farmed
// out to coding-agent tools, here or on enrolled fleet workers.
//
// They take typed arguments and build the params member by member: a member
// whose argument is given is sent even when it is empty (false, 0, "", []),
// one left out or None is not sent, and lists go out as arrays in order. No
// value is checked and no default filled in: the daemon applies its own.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::fleet {

inline constexpr RowParam kPlan[] = {
    {.name = "goal"},
    {.name = "repo", .presence = Presence::when_given},
    {.name = "max_attempts", .kind = MemberKind::u32, .presence = Presence::when_given},
};

inline constexpr RowParam kRun[] = {
    {.name = "goal"},
    {.name = "repo", .presence = Presence::when_given},
    {.name = "adapter", .presence = Presence::when_given},
    {.name = "verify_command", .kind = MemberKind::texts, .presence = Presence::when_given},
    {.name = "union_verify_command", .kind = MemberKind::texts, .presence = Presence::when_given},
    {.name = "max_attempts", .kind = MemberKind::u32, .presence = Presence::when_given},
    {.name = "distributed", .kind = MemberKind::boolean, .presence = Presence::when_given},
    {.name = "workers", .kind = MemberKind::texts, .presence = Presence::when_given},
};

inline constexpr RowParam kComposite[] = {
    {.name = "include_remote", .kind = MemberKind::boolean, .presence = Presence::when_given},
    {.name = "timeout_ms", .kind = MemberKind::u64, .presence = Presence::when_given},
};

inline constexpr RowParam kWorkerSet[] = {
    {.name = "accepts_work", .kind = MemberKind::boolean, .presence = Presence::when_given},
    {.name = "repos", .kind = MemberKind::texts, .presence = Presence::when_given},
    {.name = "max_parallel", .kind = MemberKind::u32, .presence = Presence::when_given},
    {.name = "local_parallel", .kind = MemberKind::u32, .presence = Presence::when_given},
    {.name = "dispatches_per_hour", .kind = MemberKind::u32, .presence = Presence::when_given},
    {.name = "max_subtask_secs", .kind = MemberKind::u64, .presence = Presence::when_given},
    {.name = "allowed_tools", .kind = MemberKind::texts, .presence = Presence::when_given},
    {.name = "fetch_missing_base", .kind = MemberKind::boolean, .presence = Presence::when_given},
    {.name = "fetch_remote", .presence = Presence::when_given},
};

inline constexpr MethodRow kMethods[] = {
    {.name = "foreman_plan",
     .method = "foreman.plan",
     .form = ParamsForm::members,
     .members = kPlan,
     .description = "Plan a coding goal as scheduled subtasks annotated with their footprints; without `repo` "
                    "the daemon uses its own working directory. Returns the plan report as JSON text."},
    {.name = "foreman_run",
     .method = "foreman.run",
     .form = ParamsForm::members,
     .members = kRun,
     .description = "Plan a coding goal and run it: each subtask goes to an external coding-agent tool "
                    "(`adapter`) in an isolated worktree gated by `verify_command`, the integrated union by "
                    "`union_verify_command`; `distributed` spreads subtasks over enrolled fleet workers, "
                    "`workers` narrows the placement. Spends the coding agents' real usage quota. Returns "
                    "{plan, ran, run?, placements?} as JSON text."},
    {.name = "fleet_inventory",
     .method = "fleet.inventory",
     .form = ParamsForm::fixed,
     .description = "This instance's agents, capabilities and models, as JSON text."},
    {.name = "fleet_composite",
     .method = "fleet.composite",
     .form = ParamsForm::members,
     .members = kComposite,
     .description = "The combined inventory over every reachable instance, one row per offering; `timeout_ms` "
                    "bounds each peer's answer separately, and a peer that does not answer in time shows as an "
                    "unreachable row."},
    {.name = "fleet_worker_get",
     .method = "fleet.worker.get",
     .form = ParamsForm::fixed,
     .description = "Whether this instance takes farmed-out coding work and under which limits: {config, "
                    "profile} as JSON text."},
    {.name = "fleet_worker_set",
     .method = "fleet.worker.set",
     .form = ParamsForm::members,
     .members = kWorkerSet,
     .description = "Change this instance's fleet-worker enrolment; only the settings given change (none given "
                    "changes nothing). For the operator: enrolment lets trusted peers run coding tools on this "
                    "machine."},
};

}  // namespace halyn_ffi_common::fleet
