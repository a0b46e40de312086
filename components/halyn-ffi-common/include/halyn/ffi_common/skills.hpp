// The skill methods: the daemon's skill store and its learning loop
// (distillation, evolution, the promotion gate, the live evolution governor
// and the deployment gate).
//
// The store and everything it decides are the daemon's. Requests passed
// through whole and replies handed back whole are rows of `kMethods`; the
// bodies below build their params from arguments or decode the reply, each
// with one request.
//
// Two bodies never fail once their arguments are converted: `find_skill`
// answers "null" and `domains_needing_evolution` an empty list, so that a
// caller asking "is there a skill for this?" carries on without one when the
// daemon is away. The failure is dropped rather than logged: this module
// installs no log sink, so a log line would reach no one.
//
// Counts are handed back as the daemon sent them, all 64 bits.
//
// Thread-safety: the bodies keep no state and may run from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::skills {

// Replies a body does not accept; each text holds the whole reply.
enum class SkillReplyErrc {
  ingest_not_numeric,
  export_unexpected_shape,
  ingest_distilled_unexpected_shape,
  ingest_provisional_unexpected_shape,
  domains_unreadable,  // the reader's message
};

constexpr std::string_view error_format(SkillReplyErrc e) {
  switch (e) {
    case SkillReplyErrc::ingest_not_numeric: return "ingest_skill returned non-numeric: {}";
    case SkillReplyErrc::export_unexpected_shape: return "skill.export returned unexpected shape: {}";
    case SkillReplyErrc::ingest_distilled_unexpected_shape: return "ingest_distilled returned unexpected shape: {}";
    case SkillReplyErrc::ingest_provisional_unexpected_shape:
      return "ingest_provisional returned unexpected shape: {}";
    case SkillReplyErrc::domains_unreadable: return "parse domains: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(SkillReplyErrc) { return halyn_core::FailureClass::internal; }

using SkillReplyError = halyn_core::Error<SkillReplyErrc>;

// A RuntimeError with the text.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const SkillReplyError& e);

namespace detail {
inline constexpr RowParam kKey[] = {{.name = "key"}};
inline constexpr RowParam kDistill[] = {
    {.name = "events_json", .kind = MemberKind::json, .member = "events", .json_error = CallErrc::invalid_events_json}};
inline constexpr RowParam kEvolve[] = {
    {.name = "events_json", .kind = MemberKind::json, .member = "events", .json_error = CallErrc::invalid_events_json},
    {.name = "domain"}};
}  // namespace detail

inline constexpr MethodRow kMethods[] = {
    {.name = "ingest_skill_governed",
     .method = "skill.ingest_governed",
     .description = "Add a skill through the daemon's deployment gate: the skill fields, the optional provenance "
                    "and the requested tier. Returns the receipt (ingested, decision, enforcement, node, "
                    "pending_approval) as JSON text."},
    {.name = "skill_meta",
     .method = "skill.meta",
     .form = ParamsForm::members,
     .members = detail::kKey,
     .description = "The stored metadata of one skill (lifecycle status, incumbent, version, statistics) as JSON "
                    "text; \"null\" when the daemon has none."},
    {.name = "adopt_skill_pack",
     .method = "skill.adopt_pack",
     .description = "Adopt a skill pack: {pack, requested_tier?}. Returns the adoption receipt (loaded, pending, "
                    "refused, requested_tier, provenance, trusted_signers) as JSON text; a pending review is "
                    "decided with the daemon's permission.approve or permission.reject and its fingerprint."},
    {.name = "distill_skills",
     .method = "skills.distill",
     .form = ParamsForm::members,
     .members = detail::kDistill,
     .description = "Distil skills from execution-trace events (JSON text) and return them as JSON text."},
    {.name = "evolve_skills",
     .method = "skills.evolve",
     .form = ParamsForm::members,
     .members = detail::kEvolve,
     .description = "Evolve the skills of `domain` from failed execution-trace events (JSON text) and return the "
                    "evolved skills as JSON text."},
    {.name = "gate_skill_candidates",
     .method = "skills.gate",
     .form = ParamsForm::fixed,
     .description = "Run the skill promotion gate over the provisional candidates; returns {promoted, rejected} "
                    "as JSON text."},
    {.name = "plan_evolution_live",
     .method = "evolution.plan",
     .description = "Plan a self-evolution cycle over the daemon's live signals: {policy?: {pressure_threshold?, "
                    "budget?}}. Returns the plan (decisions, spent, evolve_now) as JSON text."},
    {.name = "run_evolution_cycle_live",
     .method = "evolution.run",
     .description = "Run one self-evolution cycle: {policy?, dry_run?, harness_baseline_metrics?, "
                    "harness_candidate_metrics?, harness_measure?, context_measure?}. Returns the cycle record "
                    "(plan, steps, evolved, out_of_scope, pending_approvals?, measurement?) as JSON text. Waits "
                    "under the default read time-out only; nothing stops the cycle in the daemon."},
    {.name = "gate_skill_deployment_live",
     .method = "skill.gate_deployment",
     .description = "Decide a skill's deployment tier from its provenance and live track record: {skill_name, "
                    "provenance, requested_tier}. Returns the decision as JSON text."},
    {.name = "enforce_skill_deployment_live",
     .method = "skill.enforce_deployment",
     .description = "Gate a skill's deployment and enforce the decision against the session's approval ledger: "
                    "{skill_name, provenance, requested_tier}. Returns {decision, enforcement, "
                    "pending_approval?} as JSON text."},
};

// ---- Bodies.

struct SkillQuery {
  std::string persona;
  std::string url;
  std::string task;
  std::optional<std::uint32_t> max_results;
};
// "skill.find": the reply as compact JSON text, or "null" on any failure.
BridgeOutcome<std::string> find_skill(Client client, SkillQuery query);

// "skills.list" with {"domain"} when a domain is given, else null params.
BridgeOutcome<Json> list_skills(Client client, std::optional<std::string> domain);

struct SkillFields {
  std::string name;
  std::string code;
  std::string platform;
  std::string persona;
  std::string url_pattern;
  std::vector<std::string> task_keywords;
  std::string description;
  // Sent as "supersedes_skill" whenever given, the empty text too.
  std::optional<std::string> supersedes;
};
// "skill.ingest": the reply, which must be a non-negative integer.
BridgeOutcome<std::uint64_t> ingest_skill(Client client, SkillFields fields);

// "skill.export": the markdown document, or none when the daemon has nothing
// to export.
BridgeOutcome<std::optional<std::string>> export_skill(Client client, std::string key);

// "skill.import": whether the document was imported; a refused import that
// awaits the original receiver's review is an error holding the receipt.
BridgeOutcome<bool> import_skill(Client client, std::string markdown);

// "skill.repair": the repaired code, or none for any reply without a text
// "code" (nothing broken, a failed repair, an unexpected reply).
BridgeOutcome<std::optional<std::string>> repair_skill(Client client, std::string skill_name);

// "skills.ingest_distilled" and "skills.ingest_provisional" with {"skills"}
// (and "tenant" whenever given): the reply's non-negative "ingested".
BridgeOutcome<std::uint64_t> ingest_distilled_skills(Client client, JsonArgument skills);
BridgeOutcome<std::uint64_t> ingest_provisional_skills(Client client, JsonArgument skills,
                                                       std::optional<std::string> tenant);

// "skills.domains_needing_evolution" with {} or {"threshold"} (null when not
// finite): the reply's domain names, or none on any failure.
BridgeOutcome<std::vector<std::string>> domains_needing_evolution(Client client, std::optional<double> threshold);

}  // namespace halyn_ffi_common::skills
