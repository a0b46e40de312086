// The seam through which the executor reaches a memory engine: the memory
// context of the built-in "infer" tools, the "memory.consolidate" tool, and
// the skills learnt from finished runs.
//
// The runtime keeps its engine in a slot (an `AsyncLocked`) that it holds
// only to copy the engine out, never across a call, so calls of several
// tasks and runtimes reach one engine at once.
//
// Thread-safety: any thread, calls overlapping. An engine guards its own
// state, and holds that guard only around its own reading and writing,
// never across a model call: a `build_context` must not wait for the model
// calls of a consolidation or of a learning. What a call applies after a
// model call it checks against the engine as it is then. Consolidations of
// one engine never overlap each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/engine/trajectory.hpp"
#include "halyn/ir/action.hpp"
#include "halyn/ir/results.hpp"

namespace halyn_engine::executor {

// What one consolidation did; written with its members in this order.
struct ConsolidationReport {
  std::uint64_t expired_pruned = 0;
  std::uint64_t superseded_gc = 0;
  std::uint64_t stale_embeddings_removed = 0;
  std::uint64_t nodes_embedded = 0;
  std::vector<std::string> domains_evolved;
  std::vector<std::string> candidates_promoted;
  std::vector<std::string> candidates_rejected;
  std::uint64_t total_nodes = 0;
  std::uint64_t total_edges = 0;
  double embedding_coverage = 0.0;
  std::uint64_t trajectory_insights = 0;
  std::uint64_t model_insights = 0;
  std::uint64_t turns_compacted = 0;
  std::uint64_t summaries_created = 0;
  std::uint64_t conv_facts_extracted = 0;
};

inline const auto& json_record(std::type_identity<ConsolidationReport>) {
  using namespace halyn_core::json;
  using R = ConsolidationReport;
  static const Record<R> r("ConsolidationReport", {
      field("expired_pruned", &R::expired_pruned),
      field("superseded_gc", &R::superseded_gc),
      field("stale_embeddings_removed", &R::stale_embeddings_removed),
      field("nodes_embedded", &R::nodes_embedded),
      field("domains_evolved", &R::domains_evolved),
      field("candidates_promoted", &R::candidates_promoted),
      field("candidates_rejected", &R::candidates_rejected),
      field("total_nodes", &R::total_nodes),
      field("total_edges", &R::total_edges),
      field("embedding_coverage", &R::embedding_coverage),
      field("trajectory_insights", &R::trajectory_insights),
      field("model_insights", &R::model_insights),
      field("turns_compacted", &R::turns_compacted),
      field("summaries_created", &R::summaries_created),
      field("conv_facts_extracted", &R::conv_facts_extracted),
  });
  return r;
}

enum class MemgineErrc {
  // The engine's model answered with an error; its text.
  model_failed,
};

constexpr std::string_view error_format(MemgineErrc e) {
  switch (e) {
    case MemgineErrc::model_failed: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(MemgineErrc) { return halyn_core::FailureClass::internal; }

using MemgineError = halyn_core::Error<MemgineErrc>;

// A skill the engine's model distilled or evolved. The executor reads only
// the name; `proposal` is the engine's whole record of it as a JSON value,
// which the executor carries from `parse_skills` to
// `ingest_provisional_candidates` unread.
struct DistilledSkill {
  std::string name;
  halyn_core::json::Json proposal;
};

// A trace split by outcome: successes are the "action_succeeded" events,
// failures the "action_failed", "action_rejected" and "policy_violation"
// ones, each in trace order; every other kind (skipped, unknown) is in
// neither.
struct PartitionedTrace {
  std::vector<TraceEvent> successes;
  std::vector<TraceEvent> failures;
};

PartitionedTrace partition_trace(std::vector<TraceEvent> trace);

class MemgineEngine {
 public:
  virtual ~MemgineEngine() = default;

  // The memory context assembled for `query`; empty when there is none.
  virtual boost::asio::awaitable<std::string> build_context(std::string query) = 0;
  virtual boost::asio::awaitable<ConsolidationReport> consolidate() = 0;

  // Skill learning. The prompts ask the engine's model to distil skills from
  // what went right, or wrong, in a run.
  virtual std::string success_distillation_prompt(const std::vector<TraceEvent>& successes) const = 0;
  virtual std::string failure_distillation_prompt(const std::vector<TraceEvent>& failures) const = 0;
  // Whether a text-generation model is attached; without one nothing is
  // distilled.
  virtual bool has_model() const = 0;
  // Sends `prompt` to the attached model, under the engine's configured
  // model name when it has one and its fixed generation settings (those
  // skill evolution uses too).
  virtual boost::asio::awaitable<halyn_core::Result<std::string, MemgineError>> generate(std::string prompt) = 0;
  // The skills of the first JSON array in a model reply; none when the
  // reply holds no readable array.
  virtual std::vector<DistilledSkill> parse_skills(std::string_view reply) const = 0;
  // Takes the skills on trial, for the tenant when there is one; answers how
  // many it accepted.
  virtual boost::asio::awaitable<std::uint64_t> ingest_provisional_candidates(
      std::vector<DistilledSkill> skills, std::optional<std::string> tenant) = 0;
  // The engine's own setting for `domains_needing_evolution`.
  virtual double evolution_threshold() const = 0;
  // The domains whose statistics pass `threshold`, in the engine's order.
  virtual boost::asio::awaitable<std::vector<std::string>> domains_needing_evolution(double threshold) = 0;
  // Asks the model to evolve the domain's skill library from `failures`;
  // answers the new skills, which the engine keeps as it sees fit.
  virtual boost::asio::awaitable<halyn_core::Result<std::vector<DistilledSkill>, MemgineError>>
  evolve_skills_with_tenant(std::string domain, std::optional<std::string> tenant,
                            std::vector<TraceEvent> failures) = 0;
};

class Runtime;

// The last stage of a run, when the runtime learns and has an engine: the
// run's final results, in order, become a trace from which the engine's
// model distils skills, taken on trial for `tenant`; then the engine evolves
// every domain that needs it from the run's failures. Writes
// `skill_distilled` and `evolution_triggered` events; changes nothing else
// of the run and never fails. Holds no lock of the engine's (each engine
// call guards itself) and the event log's lock from the first event on.
boost::asio::awaitable<void> learn_from_run(const Runtime& runtime, const std::string& proposal_id,
                                            const std::vector<halyn_ir::Action>& actions,
                                            const std::vector<halyn_ir::ActionResult>& results,
                                            const std::optional<std::string>& tenant);

}  // namespace halyn_engine::executor
