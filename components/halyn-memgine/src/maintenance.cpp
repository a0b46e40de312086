#include "halyn/memgine/maintenance.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace halyn_memgine::maintenance {

namespace json = halyn_core::json;

const json::Record<MaintenanceInput>& json_record(std::type_identity<MaintenanceInput>) {
  using T = MaintenanceInput;
  static const json::Record<T> record("MaintenanceInput", {
      json::field("dirty_regions", &T::dirty_regions).or_default(),
      json::field("total_regions", &T::total_regions).or_default(),
      json::field("localized_cost_per_region", &T::localized_cost_per_region).or_default(),
      json::field("global_cost_per_region", &T::global_cost_per_region).or_default(),
      json::field("global_structural_gain", &T::global_structural_gain).or_default(),
      json::field("gain_value", &T::gain_value).or_default(),
  });
  return record;
}

const json::Enumeration<MaintenanceStrategy>& json_enum(std::type_identity<MaintenanceStrategy>) {
  using S = MaintenanceStrategy;
  static const json::Enumeration<S> e({{S::no_op, "no_op"}, {S::localized, "localized"}, {S::global, "global"}});
  return e;
}

const json::Record<MaintenanceDecision>& json_record(std::type_identity<MaintenanceDecision>) {
  using T = MaintenanceDecision;
  static const json::Record<T> record("MaintenanceDecision", {
      json::field("strategy", &T::strategy),
      json::field("localized_cost", &T::localized_cost),
      json::field("global_cost", &T::global_cost),
      json::field("global_extra_value", &T::global_extra_value),
      json::field("global_net_advantage", &T::global_net_advantage),
      json::field("rationale", &T::rationale),
  });
  return record;
}

MaintenanceDecision decide_maintenance(const MaintenanceInput& input) {
  const double localized_per_region = std::max(input.localized_cost_per_region, 0.0);
  const double global_per_region = std::max(input.global_cost_per_region, 0.0);
  const double gain_value = std::max(input.gain_value, 0.0);
  const double gain = std::clamp(input.global_structural_gain, 0.0, 1.0);

  MaintenanceDecision d;
  d.localized_cost = static_cast<double>(input.dirty_regions) * localized_per_region;
  d.global_cost = static_cast<double>(input.total_regions) * global_per_region;
  d.global_extra_value = gain_value * gain;
  d.global_net_advantage = d.global_extra_value - (d.global_cost - d.localized_cost);

  if (input.dirty_regions == 0) {
    d.strategy = MaintenanceStrategy::no_op;
    d.rationale = "No dirty regions — maintenance is unnecessary.";
  } else if (d.global_net_advantage > 0) {
    d.strategy = MaintenanceStrategy::global;
    d.rationale = fmt::format(
        "Global reorganization: its store-wide structural gain (value {:.3f}) clears the extra cost of touching all "
        "{} regions (net +{:.3f}).",
        d.global_extra_value, input.total_regions, d.global_net_advantage);
  } else {
    d.strategy = MaintenanceStrategy::localized;
    d.rationale = fmt::format(
        "Localized maintenance: patching {} dirty region(s) is more cost-efficient than a global reorg (global net "
        "{:.3f} ≤ 0).",
        input.dirty_regions, d.global_net_advantage);
  }
  return d;
}

}  // namespace halyn_memgine::maintenance
