#include "halyn/memgine/query_classifier.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace query_classifier_test {

using namespace halyn_memgine::query_classifier;

TEST(ClassifyQuery, TheFirstListWithAMatchDecides) {
  struct Case {
    std::string query;
    QueryComplexity complexity;
    std::vector<std::string> matched;
  };
  const Case cases[] = {
      {"Now that the budget was revised, what is the new total?",
       QueryComplexity::repair,
       {"now that", "revised", "what is the new"}},
      {"Can we make the deadline?", QueryComplexity::constraint_check, {"can we"}},
      {"How many open tickets?", QueryComplexity::aggregation, {"how many"}},
      {"THE DEADLINE", QueryComplexity::temporal, {"deadline"}},
      // Plain substrings: no word boundaries.
      {"recount it", QueryComplexity::aggregation, {"count"}},
      {"can weld", QueryComplexity::constraint_check, {"can we"}},
      {"Where is the config file?", QueryComplexity::simple_lookup, {}},
      {"", QueryComplexity::simple_lookup, {}},
  };
  for (const Case& c : cases) {
    const QueryClassification got = classify_query(c.query);
    EXPECT_EQ(got.complexity, c.complexity) << c.query;
    EXPECT_EQ(got.matched_patterns, c.matched) << c.query;
  }
}

TEST(ClassifyQuery, EachClassCarriesItsLayerWeightsAndName) {
  struct Case {
    std::string query;
    std::string name;
    std::map<std::uint8_t, double> weights;
  };
  const Case cases[] = {
      {"hello", "SimpleLookup", {{1, 0.05}, {2, 0.6}, {3, 0.2}, {4, 0.15}}},
      {"is it allowed", "ConstraintCheck", {{1, 0.05}, {2, 0.65}, {3, 0.2}, {4, 0.1}}},
      {"cascade", "Repair", {{1, 0.05}, {2, 0.6}, {3, 0.25}, {4, 0.1}}},
      {"latest", "Temporal", {{1, 0.05}, {2, 0.35}, {3, 0.25}, {4, 0.35}}},
      {"overview", "Aggregation", {{1, 0.05}, {2, 0.55}, {3, 0.25}, {4, 0.15}}},
  };
  for (const Case& c : cases) {
    const QueryClassification got = classify_query(c.query);
    EXPECT_EQ(complexity_name(got.complexity), c.name);
    EXPECT_EQ(got.layer_weights, c.weights) << c.name;
  }
}

TEST(AdaptiveBudgets, SharesFollowTheClassAndKeepTheirSum) {
  struct Case {
    std::string query;
    double a, b;
    LayerBudgets expected;
  };
  const Case cases[] = {
      {"latest", 0.6, 0.2, {0.35 * 0.8 / 0.6, 0.25 * 0.8 / 0.6, 0.35 / 0.15}},
      {"hello", 0.6, 0.2, {0.6, 0.2, 1.0}},
      {"hello", 0.3, 0.5, {0.3, 0.5, 1.0}},
      {"latest", 0, 0, {0, 0, 0.35 / 0.15}},
      {"can we", 0, 0, {0, 0, 0.1 / 0.15}},
  };
  for (const Case& c : cases) {
    const LayerBudgets got = adaptive_budgets(classify_query(c.query), c.a, c.b);
    EXPECT_NEAR(got.fact_share, c.expected.fact_share, 1e-12) << c.query;
    EXPECT_NEAR(got.conversation_share, c.expected.conversation_share, 1e-12) << c.query;
    EXPECT_NEAR(got.environment_factor, c.expected.environment_factor, 1e-12) << c.query;
  }
  const LayerBudgets temporal = adaptive_budgets(classify_query("latest"), 0.6, 0.2);
  EXPECT_NEAR(temporal.fact_share, 0.4667, 1e-4);
  EXPECT_NEAR(temporal.conversation_share, 0.3333, 1e-4);
  EXPECT_NEAR(temporal.environment_factor, 2.3333, 1e-4);
}

TEST(AdaptiveBudgets, ALayerMissingFromTheClassificationTakesTheReferenceWeight) {
  QueryClassification partial;
  partial.layer_weights = {{2, 0.3}};
  const LayerBudgets got = adaptive_budgets(partial, 0.6, 0.2);
  EXPECT_NEAR(got.fact_share, 0.3 * 0.8 / 0.5, 1e-12);
  EXPECT_NEAR(got.conversation_share, 0.2 * 0.8 / 0.5, 1e-12);
  EXPECT_NEAR(got.environment_factor, 1.0, 1e-12);
}

}  // namespace query_classifier_test
