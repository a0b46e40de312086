// The cadence of a declarative agent: how often it runs, as an interval, a
// five-field cron text or "only when asked". The cadence reader of
// halyn-scheduler (`halyn_scheduler::phrase`) is its one producer; it is only
// ever written, as a JSON object with all four keys in declared order.
//
// Thread-safety: plain values; the declarations may be used from any thread.
#pragma once

#include <optional>
#include <string>

#include "halyn/core/record.hpp"

namespace halyn_registry::declarative {

// What `AgentCadence::schedule` holds: a cron text, an interval text (a
// decimal count and "m" or "h"), or nothing for a manual agent.
enum class AgentCadenceTrigger { cron, interval, manual };

inline const auto& json_enum(std::type_identity<AgentCadenceTrigger>) {
  static const halyn_core::json::Enumeration<AgentCadenceTrigger> e({{AgentCadenceTrigger::cron, "cron"},
                                                                     {AgentCadenceTrigger::interval, "interval"},
                                                                     {AgentCadenceTrigger::manual, "manual"}});
  return e;
}

struct AgentCadence {
  AgentCadenceTrigger trigger = AgentCadenceTrigger::manual;
  std::string schedule;
  // The caller's time-zone text, trimmed and not validated; null when none.
  std::optional<std::string> timezone;
  // The phrase the cadence came from, trimmed and otherwise as written.
  std::string phrase;

  friend bool operator==(const AgentCadence&, const AgentCadence&) = default;
};

inline const auto& json_record(std::type_identity<AgentCadence>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<AgentCadence> record(
      "AgentCadence", {
                          field("trigger", &AgentCadence::trigger),
                          field("schedule", &AgentCadence::schedule),
                          field("timezone", &AgentCadence::timezone).null_when_none(),
                          field("phrase", &AgentCadence::phrase),
                      });
  return record;
}

}  // namespace halyn_registry::declarative
