#include "halyn/memgine/memsys.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace halyn_memgine::memsys {

namespace json = halyn_core::json;

namespace {

constexpr double kUnmeasured = 0.5;

// min(numerator / denominator, 1), or none for a zero denominator.
std::optional<double> capped_ratio(double numerator, double denominator) {
  if (denominator == 0) return std::nullopt;
  return std::min(numerator / denominator, 1.0);
}

std::string_view recommendation(Bottleneck b) {
  switch (b) {
    case Bottleneck::representation:
      return "Invest in representation: enrich fact metadata and graph linkage (more structured facts, more edges) "
             "so the store captures structure.";
    case Bottleneck::retrieval:
      return "Invest in retrieval/routing: tune relevance + utility scoring so retrieved memories are the useful "
             "ones (raise the helpful ratio).";
    case Bottleneck::update_correctness:
      return "Invest in maintenance: reconcile outdated/conflicting facts (supersede or resolve) so dynamic updates "
             "land correctly.";
    case Bottleneck::long_horizon_stability:
      return "Invest in stability: churn is high — prefer localized maintenance over global reorganization to "
             "reduce supersede thrash.";
    case Bottleneck::none: return "No evidence yet — exercise the store before diagnosing.";
  }
  return "";
}

}  // namespace

const json::Record<MemoryStats>& json_record(std::type_identity<MemoryStats>) {
  using T = MemoryStats;
  static const json::Record<T> record("MemoryStats", {
      json::field("total_facts", &T::total_facts).or_default(),
      json::field("structured_facts", &T::structured_facts).or_default(),
      json::field("total_edges", &T::total_edges).or_default(),
      json::field("total_retrievals", &T::total_retrievals).or_default(),
      json::field("total_proactive_injections", &T::total_proactive_injections).or_default(),
      json::field("helpful_retrievals", &T::helpful_retrievals).or_default(),
      json::field("conflicts_resolved", &T::conflicts_resolved).or_default(),
      json::field("outstanding_outdated", &T::outstanding_outdated).or_default(),
      json::field("facts_created", &T::facts_created).or_default(),
      json::field("facts_superseded", &T::facts_superseded).or_default(),
  });
  return record;
}

const json::Enumeration<Bottleneck>& json_enum(std::type_identity<Bottleneck>) {
  using B = Bottleneck;
  static const json::Enumeration<B> e({{B::representation, "representation"},
                                       {B::retrieval, "retrieval"},
                                       {B::update_correctness, "update_correctness"},
                                       {B::long_horizon_stability, "long_horizon_stability"},
                                       {B::none, "none"}});
  return e;
}

const json::Record<MemorySystemReport>& json_record(std::type_identity<MemorySystemReport>) {
  using T = MemorySystemReport;
  static const json::Record<T> record("MemorySystemReport", {
      json::field("representation_fidelity", &T::representation_fidelity),
      json::field("retrieval_precision", &T::retrieval_precision),
      json::field("update_correctness", &T::update_correctness),
      json::field("long_horizon_stability", &T::long_horizon_stability),
      json::field("overall", &T::overall),
      json::field("bottleneck", &T::bottleneck),
      json::field("recommendation", &T::recommendation),
      json::field("evaluated", &T::evaluated),
  });
  return record;
}

MemorySystemReport diagnose(const MemoryStats& s) {
  const auto d = [](std::uint64_t count) { return static_cast<double>(count); };

  std::optional<double> representation;
  if (s.total_facts > 0) {
    const double facts = d(s.total_facts);
    representation =
        0.6 * std::min(d(s.structured_facts) / facts, 1.0) + 0.4 * std::min(d(s.total_edges) / facts / 3.0, 1.0);
  }
  const std::optional<double> retrieval = capped_ratio(d(s.helpful_retrievals), d(s.total_retrievals));
  const std::optional<double> update =
      capped_ratio(d(s.conflicts_resolved), d(s.conflicts_resolved) + d(s.outstanding_outdated));
  std::optional<double> stability;
  if (s.facts_created > 0) stability = 1.0 - std::min(d(s.facts_superseded) / d(s.facts_created), 1.0);

  // In tie-break order.
  const std::array<std::optional<double>, 4> scores{representation, retrieval, update, stability};

  MemorySystemReport report;
  report.representation_fidelity = representation.value_or(kUnmeasured);
  report.retrieval_precision = retrieval.value_or(kUnmeasured);
  report.update_correctness = update.value_or(kUnmeasured);
  report.long_horizon_stability = stability.value_or(kUnmeasured);
  report.overall = (report.representation_fidelity + report.retrieval_precision + report.update_correctness +
                    report.long_horizon_stability) *
                   0.25;

  std::optional<std::size_t> weakest;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] && (!weakest || *scores[i] < *scores[*weakest])) weakest = i;
  }
  report.evaluated = weakest.has_value();
  report.bottleneck = weakest ? static_cast<Bottleneck>(*weakest) : Bottleneck::none;
  report.recommendation = std::string(recommendation(report.bottleneck));
  return report;
}

}  // namespace halyn_memgine::memsys
