// The stage step that hands one task to a group of agents coordinated by a
// multi-agent pattern, and the readers of its settings.
//
// A `PatternStep` names the pattern (`PatternKind`), the task text, the
// agents (their positions give them their roles) and "config", the
// pattern's settings as a free-form JSON object. It is read and written as
// part of a stage step (after "type") or on its own, as an automation
// recipe's worker. Keys: "pattern", "task" and "agents" are required,
// "config" reads as {} when absent and is always written; a "config" that
// is not a JSON object is refused. Keys a kind does not read stay
// in "config" and are written back.
//
// The setting readers are what the engine calls to take a setting from
// "config": a setting of the wrong form counts as absent (the engine then
// applies its default), never as an error, and nothing is clamped or
// converted except what is said below.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/multi/agent.hpp"

namespace halyn_workflow {

// Declaration order is the order the reader lists them in when it refuses a
// value.
enum class PatternKind {
  swarm_parallel,
  swarm_sequential,
  swarm_debate,
  pipeline,
  supervisor,
  delegator,
  map_reduce,
  vote,
  fleet,
  adversarial_review,
  tournament,
};

const halyn_core::json::Enumeration<PatternKind>& json_enum(std::type_identity<PatternKind>);

struct PatternStep {
  PatternKind pattern = PatternKind::swarm_parallel;
  std::string task;
  std::vector<halyn_multi::AgentSpec> agents;
  // A JSON object.
  halyn_core::json::Json config = halyn_core::json::Json::object();
};

const halyn_core::json::Record<PatternStep>& json_record(std::type_identity<PatternStep>);

// The value under `key` when it is a JSON integer from 0 to 2^64 - 1; absent
// for a negative number, a fraction (5.0 too), a numeric string, a boolean
// or anything else.
std::optional<std::uint64_t> integer_setting(const halyn_core::json::Json& config, std::string_view key);

// "max_rounds" as the supervisor reads it: the integer setting's low 32 bits
// (2^32 + 1 gives 1).
std::optional<std::uint32_t> max_rounds_setting(const halyn_core::json::Json& config);

// The value under `key` when it is an array whose every element is a string
// (an empty array included); absent for a single string or an array holding
// anything else.
std::optional<std::vector<std::string>> string_list_setting(const halyn_core::json::Json& config,
                                                            std::string_view key);

// The value under `key` when it is a string.
std::optional<std::string> string_setting(const halyn_core::json::Json& config, std::string_view key);

}  // namespace halyn_workflow
