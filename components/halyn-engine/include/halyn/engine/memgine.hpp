// The seam through which the executor reaches a memory engine: the memory
// context of the built-in "infer" tools and the "memory.consolidate" tool.
//
// The runtime holds its engine under an asynchronous mutex; callers hold it
// around every call, and through the whole of a consolidation, so one
// consolidation excludes every other use of the engine until it ends.
//
// Thread-safety: calls are serialised by the runtime's mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/record.hpp"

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

class MemgineEngine {
 public:
  virtual ~MemgineEngine() = default;
  // The memory context assembled for `query`; empty when there is none.
  virtual boost::asio::awaitable<std::string> build_context(std::string query) = 0;
  virtual boost::asio::awaitable<ConsolidationReport> consolidate() = 0;
};

}  // namespace halyn_engine::executor
