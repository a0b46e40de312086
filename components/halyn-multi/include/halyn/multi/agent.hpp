// The records that describe one agent and what it did.
//
// `AgentSpec` is what a pattern, a workflow step or the binding layer hands to
// an `AgentRunner`; `AgentOutput` is what comes back. Both are wire formats
// shared with Python: the agent callable receives AgentSpec JSON and answers
// AgentOutput JSON, and pattern results embed AgentOutput objects, so their
// key names, key order, omissions and number types are fixed here.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ir/outcome.hpp"

namespace halyn_multi {

struct AgentSpec {
  std::string name;
  std::string system_prompt;
  // Names of the tools the agent may use.
  std::vector<std::string> tools;
  std::uint32_t max_turns = 10;
  // Free-form per-agent settings ("workspace", "task", ...).
  halyn_core::json::JsonMap metadata;
  bool cache_control = false;

  // The agent record of a new agent: no tools, 10 turns, no metadata.
  static AgentSpec make(std::string name, std::string system_prompt);
};

inline const auto& json_record(std::type_identity<AgentSpec>) {
  using namespace halyn_core::json;
  static const Record<AgentSpec> record("AgentSpec", {
      field("name", &AgentSpec::name),
      field("system_prompt", &AgentSpec::system_prompt),
      field("tools", &AgentSpec::tools),
      field("max_turns", &AgentSpec::max_turns),
      field("metadata", &AgentSpec::metadata),
      field("cache_control", &AgentSpec::cache_control).or_default(),
  });
  return record;
}

struct RunLatency {
  double generation_ms = 0.0;
  // Time to first token.
  std::optional<std::uint64_t> ttft_ms;
};

inline const auto& json_record(std::type_identity<RunLatency>) {
  using namespace halyn_core::json;
  static const Record<RunLatency> record("RunLatency", {
      field("generation_ms", &RunLatency::generation_ms).or_default(),
      field("ttft_ms", &RunLatency::ttft_ms),
  });
  return record;
}

// What an agent run spent; the coordination budget charges it.
struct TokenAccounting {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  double cost_usd = 0.0;
  std::optional<RunLatency> latency;
};

inline const auto& json_record(std::type_identity<TokenAccounting>) {
  using namespace halyn_core::json;
  static const Record<TokenAccounting> record("TokenAccounting", {
      field("input_tokens", &TokenAccounting::input_tokens).or_default(),
      field("output_tokens", &TokenAccounting::output_tokens).or_default(),
      field("cost_usd", &TokenAccounting::cost_usd).or_default(),
      field("latency", &TokenAccounting::latency),
  });
  return record;
}

// An output whose `error` is set describes a failed agent; its other fields
// still hold whatever the agent produced.
struct AgentOutput {
  std::string name;
  std::string answer;
  std::uint32_t turns = 0;
  std::uint32_t tool_calls = 0;
  double duration_ms = 0.0;
  std::optional<std::string> error;
  std::optional<halyn_ir::AgentOutcome> outcome;
  std::optional<TokenAccounting> tokens;
  std::vector<std::string> tools_used;
};

inline const auto& json_record(std::type_identity<AgentOutput>) {
  using namespace halyn_core::json;
  static const Record<AgentOutput> record("AgentOutput", {
      field("name", &AgentOutput::name),
      field("answer", &AgentOutput::answer),
      field("turns", &AgentOutput::turns),
      field("tool_calls", &AgentOutput::tool_calls),
      field("duration_ms", &AgentOutput::duration_ms),
      field("error", &AgentOutput::error).null_when_none(),
      field("outcome", &AgentOutput::outcome),
      field("tokens", &AgentOutput::tokens),
      field("tools_used", &AgentOutput::tools_used).or_default().omit_when_empty(),
  });
  return record;
}

}  // namespace halyn_multi
