// Analysis of a static plan of work units, each with a duration and the ids
// of the units it waits on: dependency levels (breadth first, each level's
// newly ready ids sorted by bytes), whether some units can never start (a
// cycle, or an id listed twice), the critical path and makespan, the widest
// level, and whether the plan is in effect one unit at a time (`serial`).
//
// Dependencies naming no unit are dropped; a repeated dependency counts as
// often as it is listed; where ids repeat, the last unit of the list holds
// that id's duration and dependencies for finish times. A unit that waits on
// a cycle still gets a level from its processed dependencies and takes part
// in the finish times. Finish times saturate at 2^64 − 1. Ties: among
// dependencies of equal finish time the one listed first links the critical
// path; among ids ending at the makespan the smallest ends it.
//
// Pure and iterative: no recursion on the input, so a long chain needs no
// stack. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_scheduler::graph_schedule {

struct ScheduleUnit {
  std::string id;
  std::uint64_t duration = 0;
  std::vector<std::string> depends_on;
};

inline const auto& json_record(std::type_identity<ScheduleUnit>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<ScheduleUnit> record(
      "ScheduleUnit", {
                          field("id", &ScheduleUnit::id),
                          field("duration", &ScheduleUnit::duration).or_default(),
                          field("depends_on", &ScheduleUnit::depends_on).or_default(),
                      });
  return record;
}

struct ScheduleGraph {
  std::vector<ScheduleUnit> units;
};

inline const auto& json_record(std::type_identity<ScheduleGraph>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<ScheduleGraph> record(
      "ScheduleGraph", {field("units", &ScheduleGraph::units).or_default()});
  return record;
}

struct ScheduleAnalysis {
  bool has_cycle = false;
  std::vector<std::string> critical_path;
  std::uint64_t makespan = 0;
  std::uint64_t max_parallelism = 0;
  std::vector<std::vector<std::string>> levels;
  bool serial = true;

  friend bool operator==(const ScheduleAnalysis&, const ScheduleAnalysis&) = default;
};

inline const auto& json_record(std::type_identity<ScheduleAnalysis>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<ScheduleAnalysis> record(
      "ScheduleAnalysis", {
                              field("has_cycle", &ScheduleAnalysis::has_cycle),
                              field("critical_path", &ScheduleAnalysis::critical_path),
                              field("makespan", &ScheduleAnalysis::makespan),
                              field("max_parallelism", &ScheduleAnalysis::max_parallelism),
                              field("levels", &ScheduleAnalysis::levels),
                              field("serial", &ScheduleAnalysis::serial),
                          });
  return record;
}

// Never fails: every graph, empty or cyclic, has an analysis.
ScheduleAnalysis analyze_schedule(const ScheduleGraph& graph);

}  // namespace halyn_scheduler::graph_schedule
