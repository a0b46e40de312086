// Query classification and the layer budgets that follow from it.
//
// Before the context assembler fills the model context from memory it sorts
// the query by intent with keyword lists (no model call) and leans the token
// budget towards the memory layer that intent needs: a question about what
// changed after an update wants more conversation, one about deadlines more
// environment, one about permission more facts.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halyn_memgine::query_classifier {

enum class QueryComplexity : std::uint8_t {
  simple_lookup = 0,     // no keyword list matches
  constraint_check = 1,  // permission, approval, budget limits
  repair = 2,            // what changed after an update
  temporal = 3,          // deadlines, schedules, recency
  aggregation = 4,       // counts, totals, overviews
};

// "SimpleLookup", "ConstraintCheck", "Repair", "Temporal", "Aggregation":
// the names trace output prints.
std::string_view complexity_name(QueryComplexity complexity);

struct QueryClassification {
  // The chosen list's keywords found in the query, in list order.
  std::vector<std::string> matched_patterns;
  // Context share wanted per memory layer: 1 identity, 2 facts,
  // 3 conversation, 4 environment.
  std::map<std::uint8_t, double> layer_weights;
  QueryComplexity complexity = QueryComplexity::simple_lookup;
};

// Tests the repair, constraint, temporal and aggregation lists in that order
// as plain substrings of the lower-cased query; the first list with a match
// decides the class.
QueryClassification classify_query(std::string_view query);

struct LayerBudgets {
  double fact_share = 0;
  double conversation_share = 0;
  double environment_factor = 0;
};

// Scales the base fact and conversation ratios by the class's weights
// relative to the simple-lookup row, keeping their sum; the environment
// factor is the class's environment weight relative to that row.
LayerBudgets adaptive_budgets(const QueryClassification& classification, double fact_ratio,
                              double conversation_ratio);

}  // namespace halyn_memgine::query_classifier
