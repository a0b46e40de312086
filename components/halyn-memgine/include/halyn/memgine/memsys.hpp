// Memory-system diagnosis: scores a memory store on representation,
// retrieval, update correctness and long-horizon stability from aggregate
// counters, names the weakest measured dimension as the bottleneck and gives
// the one recommendation for it.
//
// A dimension whose denominator is 0 is unmeasured and scores 0.5; it counts
// in `overall` but is never the bottleneck, so a lone measured dimension is
// the bottleneck even when it scores above 0.5. Equal scores go to the
// earlier dimension. With nothing measured the report says so
// (`evaluated` false, bottleneck "none").
//
// Thread-safety: a pure function over its argument; the records are values.
#pragma once

#include <cstdint>
#include <string>

#include "halyn/core/record.hpp"

namespace halyn_memgine::memsys {

// Aggregate counters; every field may be left out and then reads as 0.
struct MemoryStats {
  std::uint64_t total_facts = 0;
  std::uint64_t structured_facts = 0;
  std::uint64_t total_edges = 0;
  std::uint64_t total_retrievals = 0;
  std::uint64_t total_proactive_injections = 0;  // carried; no score reads it
  std::uint64_t helpful_retrievals = 0;
  std::uint64_t conflicts_resolved = 0;
  std::uint64_t outstanding_outdated = 0;
  std::uint64_t facts_created = 0;
  std::uint64_t facts_superseded = 0;
};

const halyn_core::json::Record<MemoryStats>& json_record(std::type_identity<MemoryStats>);

// The dimensions in tie-break order, then "none".
enum class Bottleneck { representation, retrieval, update_correctness, long_horizon_stability, none };

const halyn_core::json::Enumeration<Bottleneck>& json_enum(std::type_identity<Bottleneck>);

struct MemorySystemReport {
  double representation_fidelity = 0.5;
  double retrieval_precision = 0.5;
  double update_correctness = 0.5;
  double long_horizon_stability = 0.5;
  double overall = 0.5;  // the mean of the four
  Bottleneck bottleneck = Bottleneck::none;
  std::string recommendation;
  bool evaluated = false;
};

const halyn_core::json::Record<MemorySystemReport>& json_record(std::type_identity<MemorySystemReport>);

MemorySystemReport diagnose(const MemoryStats& stats);

}  // namespace halyn_memgine::memsys
