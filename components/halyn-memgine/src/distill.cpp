#include "halyn/memgine/distill.hpp"

#include <fmt/format.h>

#include <initializer_list>

#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/ir/json_extract.hpp"

namespace halyn_memgine {

namespace {

constexpr std::string_view kSuccessTemplate = R"prompt(Analyze this successful execution trace and extract reusable skills.

## Trace
{}

## Instructions
Extract 1-3 skills from this successful execution. For each skill, identify:
1. The critical decision point or pattern that led to success
2. A generalizable principle (not specific to this exact task)
3. When this skill should be applied

Output a JSON array of skills:
```json
[
  {
    "name": "short_descriptive_name",
    "description": "The principle or strategy (1-2 sentences)",
    "when_to_apply": "Condition when this skill is useful",
    "scope": "global" or {"domain": "domain_name"},
    "source": "success",
    "domain": "",
    "trigger": {"persona": "", "url_pattern": "", "task_keywords": []},
    "code": ""
  }
]
```

Output ONLY the JSON array, no other text.)prompt";

constexpr std::string_view kFailureTemplate = R"prompt(Analyze this failed execution trace and extract preventive skills.

## Failed Actions
{}

## Instructions
For each failure pattern, identify:
1. The failure point and what went wrong
2. The flawed reasoning that led to the failure
3. The correct approach that should have been taken
4. A preventive principle to avoid this in the future

Output a JSON array of failure-lesson skills:
```json
[
  {
    "name": "prevent_descriptive_name",
    "description": "Preventive principle (1-2 sentences)",
    "when_to_apply": "Condition when this lesson applies",
    "scope": "global" or {"domain": "domain_name"},
    "source": "failure",
    "domain": "",
    "trigger": {"persona": "", "url_pattern": "", "task_keywords": []},
    "code": ""
  }
]
```

Output ONLY the JSON array, no other text.)prompt";

constexpr std::string_view kEvolutionTemplate = R"prompt(You are evolving a skill library for domain "{}".

## Current Skills
{}

## Recent Failures
{}

## Previously Rejected (do NOT re-propose these — they were tried and failed)
{}

## Instructions
Analyze the failures against the current skill library. Identify:
1. Failure patterns NOT covered by existing skills
2. Existing skills that need refinement
3. New skills that would prevent these failures

Output a JSON array of NEW or REFINED skills:
```json
[
  {
    "name": "skill_name",
    "description": "The principle (1-2 sentences)",
    "when_to_apply": "When this skill applies",
    "scope": {"domain": "{0}"},
    "source": "evolution",
    "domain": "{0}",
    "trigger": {"persona": "", "url_pattern": "", "task_keywords": []},
    "code": ""
  }
]
```

Output ONLY the JSON array.)prompt";

// Each "{}" of `text` takes the next of `values`, each "{0}" the first; every
// other brace is literal.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "{}") == 0 && next != values.end()) {
      out += *next++;
      ++i;
    } else if (text.compare(i, 3, "{0}") == 0 && values.size() > 0) {
      out += *values.begin();
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string joined_lines(std::span<const TraceEvent> events, std::string (*line)(const TraceEvent&)) {
  std::string out;
  for (const auto& event : events) {
    if (!out.empty()) out += '\n';
    out += line(event);
  }
  return out;
}

}  // namespace

std::string trace_error(const TraceEvent& event) {
  if (!event.data.is_object() || !event.data.contains("error") || !event.data["error"].is_string()) return "";
  return event.data["error"].get<std::string>();
}

const halyn_core::json::Record<DistilledSkill>& json_record(std::type_identity<DistilledSkill>) {
  using namespace halyn_core::json;
  using D = DistilledSkill;
  static const Record<D> r("DistilledSkill", {
      field("name", &D::name),
      field("description", &D::description),
      field("when_to_apply", &D::when_to_apply),
      field("scope", &D::scope),
      field("source", &D::source),
      field("domain", &D::domain),
      field("trigger", &D::trigger),
      field("code", &D::code).or_default(),
  });
  return r;
}

std::string success_line(const TraceEvent& event) {
  return fmt::format("- [{}] tool={}, data={}", event.action_id.value_or("?"), event.tool.value_or("?"),
                     halyn_core::json::write(event.data));
}

std::string failure_line(const TraceEvent& event) {
  return fmt::format("- [{}] tool={}, error={}, data={}", event.action_id.value_or("?"), event.tool.value_or("?"),
                     trace_error(event), halyn_core::json::write(event.data));
}

std::string success_distillation_prompt(std::span<const TraceEvent> successes) {
  return fill(kSuccessTemplate, {joined_lines(successes, success_line)});
}

std::string failure_distillation_prompt(std::span<const TraceEvent> failures) {
  return fill(kFailureTemplate, {joined_lines(failures, failure_line)});
}

std::string evolution_prompt(std::string_view domain, std::string_view current_skills,
                             std::string_view recent_failures, std::string_view previously_rejected) {
  return fill(kEvolutionTemplate, {domain, current_skills, recent_failures, previously_rejected});
}

std::vector<DistilledSkill> parse_skills(std::string_view reply) {
  const auto array = halyn_ir::extract_json_array(reply);
  auto skills = halyn_core::json::read<std::vector<DistilledSkill>>(array ? std::string_view(*array) : reply);
  if (!skills) return {};
  return std::move(*skills);
}

halyn_engine::executor::DistilledSkill to_executor(const DistilledSkill& skill) {
  return {skill.name, halyn_core::json::to_value(skill)};
}

std::optional<DistilledSkill> from_executor(const halyn_engine::executor::DistilledSkill& skill) {
  auto record = halyn_core::json::read_value<DistilledSkill>(skill.proposal);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace halyn_memgine
