// The checker's verdicts agree with a reference validator's on a corpus of
// (schema, instance) pairs; make_verdict_corpus.py wrote the verdicts.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/validator/json_schema.hpp"

namespace halyn_validator {
namespace {

namespace json = halyn_core::json;

Json load_corpus() {
  std::ifstream in(std::string(HALYN_SOURCE_DIR) + "/components/halyn-validator/tests/verdict_corpus.json");
  std::stringstream text;
  text << in.rdbuf();
  auto corpus = json::parse(text.str());
  EXPECT_TRUE(corpus.has_value()) << (corpus ? "" : corpus.error().message);
  return corpus ? *corpus : Json::array();
}

TEST(VerdictCorpus, EveryVerdictAgrees) {
  Json corpus = load_corpus();
  ASSERT_GE(corpus.size(), 300u);
  for (const auto& c : corpus) {
    const Json& schema = c.at("schema");
    const Json& instance = c.at("instance");
    bool expected = c.at("valid").get<bool>();
    auto compiled = JsonSchema::compile(schema);
    ASSERT_TRUE(compiled.has_value()) << json::write(schema) << ": " << compiled.error().message;
    EXPECT_EQ(compiled->is_valid(instance), expected) << json::write(schema) << " / " << json::write(instance);
    // The full walk and the first-failure walk decide alike.
    EXPECT_EQ(compiled->validate(instance).empty(), expected) << json::write(schema) << " / " << json::write(instance);
  }
}

}  // namespace
}  // namespace halyn_validator
