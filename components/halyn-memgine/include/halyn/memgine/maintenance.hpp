// The maintenance decision for a memory store whose regions went stale: do
// nothing, patch only the dirty regions (localized), or reorganize every
// region (global). Global costs more, so it is chosen only when the value of
// its structural gain pays for the extra cost, strictly.
//
// Negative costs and values count as 0 and the structural gain is clamped to
// [0, 1]; all four figures are reported whatever the strategy.
//
// Thread-safety: a pure function over its argument; the records are values.
#pragma once

#include <cstdint>
#include <string>

#include "halyn/core/record.hpp"

namespace halyn_memgine::maintenance {

// Every field may be left out and then reads as 0.
struct MaintenanceInput {
  std::uint64_t dirty_regions = 0;
  std::uint64_t total_regions = 0;
  double localized_cost_per_region = 0.0;
  double global_cost_per_region = 0.0;
  double global_structural_gain = 0.0;  // meaningful in [0, 1]
  double gain_value = 0.0;              // the value of a full gain of 1
};

const halyn_core::json::Record<MaintenanceInput>& json_record(std::type_identity<MaintenanceInput>);

enum class MaintenanceStrategy { no_op, localized, global };

const halyn_core::json::Enumeration<MaintenanceStrategy>& json_enum(std::type_identity<MaintenanceStrategy>);

struct MaintenanceDecision {
  MaintenanceStrategy strategy{};
  double localized_cost = 0.0;
  double global_cost = 0.0;
  double global_extra_value = 0.0;
  double global_net_advantage = 0.0;  // extra value less the extra cost of going global
  std::string rationale;
};

const halyn_core::json::Record<MaintenanceDecision>& json_record(std::type_identity<MaintenanceDecision>);

MaintenanceDecision decide_maintenance(const MaintenanceInput& input);

}  // namespace halyn_memgine::maintenance
