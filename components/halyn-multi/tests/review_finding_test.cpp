#include <gtest/gtest.h>

#include <string>

#include "halyn/multi/review_finding.hpp"

namespace review_finding_test {

namespace json = halyn_core::json;
using halyn_multi::ReviewFinding;

std::string outcome(const std::string& text) {
  auto read = json::read<ReviewFinding>(text);
  return read ? json::write(*read) : read.error().message;
}

TEST(ReviewFindingJson, AllFourKeysAreRequiredAndWrittenInOrder) {
  const std::string written = R"({"criterion":"c","passed":true,"evidence":"e","severity":"Blocker"})";
  const struct {
    std::string text;
    std::string outcome;
  } rows[] = {
      {R"({"severity":"Blocker","evidence":"e","passed":true,"criterion":"c","x":[1]})", written},
      {R"(["c",true,"e","Blocker"])", written},
      {R"({"criterion":"c","passed":true,"evidence":"e"})", "missing field `severity` at line 1 column 46"},
      {R"({"passed":true,"evidence":"e","severity":"s"})", "missing field `criterion` at line 1 column 45"},
      {R"({"criterion":"c","criterion":"d","passed":true,"evidence":"e","severity":"s"})",
       "duplicate field `criterion` at line 1 column 28"},
      {R"({"criterion":"c","passed":"yes","evidence":"e","severity":"s"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 31"},
  };
  for (const auto& row : rows) EXPECT_EQ(outcome(row.text), row.outcome) << row.text;
}

}  // namespace review_finding_test
