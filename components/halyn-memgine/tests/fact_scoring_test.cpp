#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixtures.hpp"

namespace fact_scoring_test {

using namespace engine_fixtures;
using halyn_memgine::extract_file_paths;
using halyn_memgine::extract_identifiers;
using halyn_memgine::file_affinity_score;
using halyn_memgine::keyword_overlap;
using halyn_memgine::MemgineConfig;
using halyn_memgine::NodeRef;

MemgineConfig without_utility() {
  MemgineConfig c = halyn_memgine::example_config();
  c.utility_weight = 0;
  return c;
}

// Scores of every valid fact for `query`, by fact id.
std::map<std::string, float> scores(const MemoryEngine& engine, std::string_view query) {
  std::map<std::string, float> out;
  for (const auto& s : engine.score_facts(query, engine.graph().valid_facts())) out[*s.node->fact_id] = s.score;
  return out;
}

TEST(ScoreFacts, AnIdentifierKeyAddsTwo) {
  MemoryEngine engine(without_utility(), nullptr);
  engine.ingest_fact(fact("t1", "INC-42", "zzz"));
  engine.ingest_fact(fact("t2", "other", "qqq"));
  const auto s = scores(engine, "INC-42 status");
  EXPECT_FLOAT_EQ(s.at("t1"), 2.0f + keyword_overlap("INC-42 status", "INC-42", "zzz"));
  EXPECT_FLOAT_EQ(s.at("t2"), 0.0f);
}

TEST(ScoreFacts, FileAffinityByPatternShape) {
  struct Case {
    std::string pattern;
    float value;
  };
  const Case cases[] = {{"src/**", 1.0f}, {"*.rs", 0.8f}, {"engine.rs", 0.6f}, {"src/engine.rs", 1.0f}, {"docs/*.md", 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_FLOAT_EQ(file_affinity_score({"src/engine.rs"}, {c.pattern}), c.value);
    MemoryEngine engine(without_utility(), nullptr);
    const NodeIndex n = engine.ingest_fact(fact("f", "zz", "qq"));
    engine.graph().node_mut(n)->file_patterns = {c.pattern};
    EXPECT_FLOAT_EQ(scores(engine, "fix src/engine.rs").at("f"), 0.3f * c.value);
  }
  EXPECT_EQ(file_affinity_score({}, {"*.rs"}), 0.0f);
}

TEST(ExtractFilePaths, ExtensionTestSeesTheWordAsWritten) {
  EXPECT_EQ(extract_file_paths("see main.rs, and \"src/a.c\" or `lib.py`"), (std::vector<std::string>{"src/a.c"}));
  EXPECT_TRUE(extract_file_paths("").empty());
}

TEST(ExtractIdentifiers, NeedADigitAndALetterWithinThreeToThirtyTwoCharacters) {
  EXPECT_EQ(extract_identifiers("INC-42 a1 v2.0 abc x9y_z1 ünï3"),
            (std::unordered_set<std::string>{"inc-42", "x9y_z1", "ünï3"}));
}

TEST(ScoreFacts, UsageRecordAndUtilityBound) {
  struct Case {
    std::string name;
    double utility_weight;
    std::uint64_t uses, successes, penalties;
    float base;  // the score before the usage terms, for content "qq" against "zz"
    float expected;
  };
  const double exploration = halyn_memgine::example_config().utility_exploration;
  const float prior = static_cast<float>(0.5 * std::clamp(0.5 + std::sqrt(1.0 / 12.0) * exploration, 0.0, 1.0));
  const Case cases[] = {
      {"no weight, unused", 0, 0, 0, 0, 0, 0.0f},
      {"weight on an unused fact", 0.5, 0, 0, 0, 0, prior},
      {"used without success", 0, 4, 0, 0, 0, 0.025f},
      {"half successes", 0, 4, 2, 0, 0, 0.025f},
      {"penalty above 0.3", 0, 10, 10, 4, 0, 0.05f * 0.7f},
      {"penalty at 0.3", 0, 10, 10, 3, 0, 0.05f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemgineConfig config = without_utility();
    config.utility_weight = c.utility_weight;
    MemoryEngine engine(config, nullptr);
    const NodeIndex n = engine.ingest_fact(fact("f", "qq", "qq"));
    MemNode* node = engine.graph().node_mut(n);
    node->use_count = c.uses;
    node->success_count = c.successes;
    node->penalty_count = c.penalties;
    EXPECT_FLOAT_EQ(scores(engine, "zz").at("f"), c.expected);
  }
}

TEST(ScoreFacts, AscendingAndStableForEqualScores) {
  MemoryEngine engine(without_utility(), nullptr);
  engine.ingest_fact(fact("a", "x", "deploy the service"));
  engine.ingest_fact(fact("b", "y", "nothing here"));
  engine.ingest_fact(fact("c", "z", "nothing there"));
  std::vector<std::string> order;
  for (const auto& s : engine.score_facts("deploy", engine.graph().valid_facts())) order.push_back(*s.node->fact_id);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
}

TEST(KeywordOverlap, EmptyQueryAndStems) {
  EXPECT_EQ(keyword_overlap("", "k", "c"), 0.0f);
  EXPECT_FLOAT_EQ(keyword_overlap("deploys, now!", "deploy", "later"), 0.5f);
}

}  // namespace fact_scoring_test
