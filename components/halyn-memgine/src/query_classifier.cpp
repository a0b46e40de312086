#include "halyn/memgine/query_classifier.hpp"

#include <array>
#include <string>
#include <vector>

#include "halyn/core/text.hpp"

namespace halyn_memgine::query_classifier {
namespace {

struct LayerRow {
  double identity, facts, conversation, environment;
};

struct ClassRule {
  QueryComplexity complexity;
  std::string_view name;
  LayerRow weights;
  std::vector<std::string_view> keywords;  // empty for the fallback class
};

// Indexed by the class code. Lists are tested in `kTestOrder`.
const std::array<ClassRule, 5>& rules() {
  static const std::array<ClassRule, 5> table{{
      {QueryComplexity::simple_lookup, "SimpleLookup", {0.05, 0.6, 0.2, 0.15}, {}},
      {QueryComplexity::constraint_check,
       "ConstraintCheck",
       {0.05, 0.65, 0.2, 0.1},
       {"can we", "should we", "is it allowed", "is this allowed", "do we have approval", "does this comply",
        "within budget", "approved", "permitted", "authorize", "feasible", "proceed with", "go ahead",
        "move forward", "violate", "breach", "exceed", "comply", "eligible", "qualified", "meets the requirement",
        "policy allows", "allowed to"}},
      {QueryComplexity::repair,
       "Repair",
       {0.05, 0.6, 0.25, 0.1},
       {"now that", "given the change", "after the update", "recalculate", "revised", "updated", "what is the new",
        "what's the new", "how does this affect", "impact of the change", "corrected", "adjusted", "changed from",
        "cascade", "propagate", "downstream"}},
      {QueryComplexity::temporal,
       "Temporal",
       {0.05, 0.35, 0.25, 0.35},
       {"when is", "when does", "when will", "deadline", "due date", "schedule", "how long", "timeline", "by when",
        "expired", "still valid", "current status", "latest", "most recent", "what changed"}},
      {QueryComplexity::aggregation,
       "Aggregation",
       {0.05, 0.55, 0.25, 0.15},
       {"how many", "how much", "total", "summarize", "summary", "list all", "overview", "across all", "combined",
        "count", "aggregate", "everything about"}},
  }};
  return table;
}

constexpr QueryComplexity kTestOrder[] = {QueryComplexity::repair, QueryComplexity::constraint_check,
                                          QueryComplexity::temporal, QueryComplexity::aggregation};

const ClassRule& rule_of(QueryComplexity complexity) { return rules()[static_cast<std::size_t>(complexity)]; }

double weight_or(const QueryClassification& classification, std::uint8_t layer, double fallback) {
  const auto found = classification.layer_weights.find(layer);
  return found == classification.layer_weights.end() ? fallback : found->second;
}

}  // namespace

std::string_view complexity_name(QueryComplexity complexity) { return rule_of(complexity).name; }

QueryClassification classify_query(std::string_view query) {
  const std::string lowered = halyn_core::to_lowercase(query);
  QueryClassification out;
  for (const QueryComplexity candidate : kTestOrder) {
    for (const std::string_view keyword : rule_of(candidate).keywords) {
      if (lowered.find(keyword) != std::string::npos) out.matched_patterns.emplace_back(keyword);
    }
    if (!out.matched_patterns.empty()) {
      out.complexity = candidate;
      break;
    }
  }
  const LayerRow& row = rule_of(out.complexity).weights;
  out.layer_weights = {{1, row.identity}, {2, row.facts}, {3, row.conversation}, {4, row.environment}};
  return out;
}

LayerBudgets adaptive_budgets(const QueryClassification& classification, double fact_ratio,
                              double conversation_ratio) {
  const LayerRow& reference = rule_of(QueryComplexity::simple_lookup).weights;
  const double facts = weight_or(classification, 2, reference.facts);
  const double conversation = weight_or(classification, 3, reference.conversation);
  const double environment = weight_or(classification, 4, reference.environment);
  double fact_share = fact_ratio * (facts / reference.facts);
  double conversation_share = conversation_ratio * (conversation / reference.conversation);
  if (const double scaled = fact_share + conversation_share; scaled > 0) {
    const double total = fact_ratio + conversation_ratio;
    fact_share = fact_share * total / scaled;
    conversation_share = conversation_share * total / scaled;
  }
  return {fact_share, conversation_share, environment / reference.environment};
}

}  // namespace halyn_memgine::query_classifier
