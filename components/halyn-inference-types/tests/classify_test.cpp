// Label checks, reply scoring and the decision service's body and answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/inference/tasks/classify.hpp"

namespace classify_test {

namespace json = halyn_core::json;
using namespace halyn_inference::tasks::classify;

using Labels = std::vector<std::string>;
using Scores = std::vector<ClassifyResult>;

TEST(Classify, Normalize) {
  const std::pair<const char*, const char*> cases[] = {
      {"Not_Deploy!", "not deploy"}, {"   ", ""}, {"\u00c9t\u00c9  2x", "\u00e9t\u00e9 2x"}, {"--a--b--", "a b"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize(text), expected) << text;
}

struct LabelCase {
  Labels labels;
  const char* error;  // "" when valid
};

class ValidateLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ValidateLabels, RefusesEmptyAndClashingForms) {
  auto r = validate_labels(GetParam().labels);
  EXPECT_EQ(r ? std::string() : r.error().message, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateLabels,
    ::testing::Values(LabelCase{{"Yes", "yes!"}, "classify: invalid labels: \"Yes\" and \"yes!\" differ only in case or separators"},
                      LabelCase{{"a", "?!"}, "classify: invalid labels: \"?!\" has no letters or digits"},
                      LabelCase{{}, "classify: invalid labels: no labels given"},
                      LabelCase{{"say \"x\"", "Say X"},
                                "classify: invalid labels: \"say \\\"x\\\"\" and \"Say X\" differ only in case or "
                                "separators"},
                      LabelCase{{"yes", "no"}, ""}));

struct Reply {
  const char* reply;
  Labels labels;
  Scores scores;
  const char* error;
};

class ScoreReply : public ::testing::TestWithParam<Reply> {};

TEST_P(ScoreReply, Scores) {
  auto r = score_reply(GetParam().reply, GetParam().labels);
  if (*GetParam().error != '\0') {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, GetParam().error);
    return;
  }
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), GetParam().scores.size());
  for (std::size_t i = 0; i < r->size(); ++i) {
    EXPECT_EQ((*r)[i].label, GetParam().scores[i].label);
    EXPECT_DOUBLE_EQ((*r)[i].score, GetParam().scores[i].score);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreReply,
    ::testing::Values(
        Reply{"deploy.", {"deploy", "not deploy"}, {{"deploy", 1.0 / 1.5}, {"not deploy", 0.5 / 1.5}}, ""},
        Reply{"2", {"a", "b", "c"}, {{"a", 0.0}, {"b", 1.0}, {"c", 0.0}}, ""},
        Reply{" 4 ", {"a", "b", "c"}, {}, "classify: the model's reply \"4\" names none of the labels"},
        Reply{"0", {"zero", "0"}, {{"0", 1.0}, {"zero", 0.0}}, ""},
        Reply{"we should deploy and not deploy", {"deploy", "not deploy"}, {},
              "classify: the model's reply \"we should deploy and not deploy\" names several labels equally"},
        Reply{"\u3053\u308c\u306f\u732b\u3067\u3059", {"\u732b", "\u72ac"}, {{"\u732b", 1.0}, {"\u72ac", 0.0}}, ""},
        Reply{"it is", {"it is", "this"}, {{"it is", 1.0}, {"this", 0.0}}, ""},
        Reply{"it", {"it is", "big one"}, {}, "classify: the model's reply \"it\" names none of the labels"},
        Reply{"the big red dog", {"red cat", "blue"}, {{"red cat", 1.0}, {"blue", 0.0}}, ""}));

TEST(ScoreReply, LongReplyIsCutTo120Characters) {
  std::string long_reply = "  ";
  for (int i = 0; i < 130; ++i) long_reply += "\u00e9";
  auto r = score_reply(long_reply + "  ", Labels{"yes"});
  ASSERT_FALSE(r);
  std::string expected = "classify: the model's reply \"";
  for (int i = 0; i < 120; ++i) expected += "\u00e9";
  EXPECT_EQ(r.error().message, expected + "\" names none of the labels");
}

TEST(Tarvic, RequestBodyKeysInTheirOrder) {
  EXPECT_EQ(*tarvic_request_body("M", "T", Labels{"L"}),
            R"({"model":"M","state":{"text":"T"},"questions":{"label":{"type":"choice",)"
            R"("instructions":"Classify `text` into one of the labels.","criteria":{"L":"l"}}}})");
  EXPECT_EQ(*tarvic_request_body("M", "a \"q\"", Labels{"Go_On", "stop"}),
            R"({"model":"M","state":{"text":"a \"q\""},"questions":{"label":{"type":"choice",)"
            R"("instructions":"Classify `text` into one of the labels.","criteria":{"Go_On":"go on","stop":"stop"}}}})");
  EXPECT_EQ(tarvic_request_body("M", "T", Labels{}).error().message, "classify: invalid labels: no labels given");
}

struct Answer {
  const char* answer;
  Scores scores;
  const char* error;
};

class TarvicResults : public ::testing::TestWithParam<Answer> {};

TEST_P(TarvicResults, Reads) {
  auto answer = json::parse(GetParam().answer);
  ASSERT_TRUE(answer);
  auto r = tarvic_results(*answer, Labels{"a", "b"});
  if (*GetParam().error != '\0') {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, GetParam().error);
  } else {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, GetParam().scores);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TarvicResults,
    ::testing::Values(
        Answer{R"({"answers":{"label":{"choice":"b","probabilities":{"a":0.7,"b":0.3}}}})", {{"b", 0.3}, {"a", 0.7}},
               ""},
        Answer{R"({"answers":{"label":{"choice":"a","probabilities":{"a":0,"b":1}}}})", {{"a", 0.0}, {"b", 1.0}}, ""},
        Answer{R"({"answers":{"label":{"choice":"b","probabilities":{"a":0.2,"b":0.8}}}})", {{"b", 0.8}, {"a", 0.2}},
               ""},
        Answer{R"({"answers":{"label":{"choice":"a","probabilities":{"a":0.6}}}})", {},
               "inference failed: Tarvic gave no probability for \"b\""},
        Answer{R"({"answers":{"label":{"choice":"a","probabilities":{"a":"0.6","b":1}}}})", {},
               "inference failed: Tarvic gave no probability for \"a\""},
        Answer{R"({"answers":{}})", {}, "inference failed: Tarvic response has no answer: {\"answers\":{}}"},
        Answer{R"({"answers":{"label":{"choice":1}}})", {}, "inference failed: Tarvic answer has no choice"},
        Answer{R"({"answers":{"label":{"choice":"A"}}})", {},
               "inference failed: Tarvic chose \"A\", which is not an offered label"},
        Answer{R"({"answers":{"label":{"choice":"a","probabilities":[]}}})", {},
               "inference failed: Tarvic answer has no probabilities"}));

TEST(ClassifyResult, WrittenLabelThenScore) {
  EXPECT_EQ(json::write(ClassifyResult{"x", 0.5}), R"({"label":"x","score":0.5})");
}

}  // namespace classify_test
