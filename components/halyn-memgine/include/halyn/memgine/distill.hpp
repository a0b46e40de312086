// Skills proposed by the engine's model: the record a reply holds, the
// prompts that ask for them (from a run's trace, or to evolve one domain's
// library), and the reading of a reply.
//
// The prompt templates hold literal JSON braces; they are filled by the
// position of their placeholders, never handed to a formatter.
//
// Thread-safety: pure functions and plain values.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/engine/memgine.hpp"
#include "halyn/memgine/graph/skill_record.hpp"

namespace halyn_memgine {

using halyn_engine::executor::TraceEvent;

// A proposed skill. Read from an object whose members all are required but
// `code` ("" when missing); other members are ignored.
struct DistilledSkill {
  std::string name;  // the base name the candidate is filed under
  std::string description;
  std::string when_to_apply;
  graph::SkillScope scope;  // decides the candidate's (tenant, domain) key
  std::string source;       // read, not used
  std::string domain;       // read, not used
  graph::SkillTrigger trigger;
  std::string code;
};

const halyn_core::json::Record<DistilledSkill>& json_record(std::type_identity<DistilledSkill>);

// The string member "error" of the event's data; "" when there is none.
std::string trace_error(const TraceEvent& event);
// "- [{id}] tool={tool}, data={data}", "?" for a missing id or tool.
std::string success_line(const TraceEvent& event);
// "- [{id}] tool={tool}, error={error}, data={data}", the error being the
// string member "error" of the data, else empty.
std::string failure_line(const TraceEvent& event);

std::string success_distillation_prompt(std::span<const TraceEvent> successes);
std::string failure_distillation_prompt(std::span<const TraceEvent> failures);
// The three sections are the texts written under "## Current Skills",
// "## Recent Failures" and "## Previously Rejected".
std::string evolution_prompt(std::string_view domain, std::string_view current_skills,
                             std::string_view recent_failures, std::string_view previously_rejected);

// The skills of the first JSON array of a reply (the whole reply when it
// holds none); one unreadable element, or anything but white space after
// the array, gives none at all.
std::vector<DistilledSkill> parse_skills(std::string_view reply);

// The executor's view of a proposal (its name, the whole record beside it)
// and back; none when the record is unreadable.
halyn_engine::executor::DistilledSkill to_executor(const DistilledSkill& skill);
std::optional<DistilledSkill> from_executor(const halyn_engine::executor::DistilledSkill& skill);

}  // namespace halyn_memgine
