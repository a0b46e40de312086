// The text-recognition and language bridges: what Python gets back for each
// answer of halyn-vision (through a shim table of the test's own) and
// halyn-nlp (which answers only the empty-text cases here).
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bridge_result_text.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/ffi_common/nlp.hpp"
#include "halyn/ffi_common/vision.hpp"
#include "halyn/vision/shim.h"
#include "halyn/vision/shim_table.hpp"

namespace os_bridges_test {

using halyn_ffi_common::testing::text_of;

// What the test's shim answers next, and what it was asked.
struct ShimScript {
  int status = HALYN_VISION_OK;
  std::string answer;
  std::string path;
  std::string config;
  int calls = 0;
};
ShimScript script;

char* copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

constexpr halyn_vision::ShimTable kScriptedShim{
    [] { return 1; },
    [](const char* path, const char* config, char** out_json, char** out_error) {
      ++script.calls;
      script.path = path;
      script.config = config;
      *(script.status == HALYN_VISION_OK ? out_json : out_error) = copy(script.answer);
      return script.status;
    },
    [](char* text) { std::free(text); },
};

std::string ocr(std::string args_json) {
  return text_of(halyn_core::block_on(halyn_ffi_common::vision::ocr(std::move(args_json))));
}

TEST(OcrBridge, AnswersWhatTheRecogniserAnswersInItsKeyOrder) {
  struct Case {
    const char* what;
    std::string args;
    int status;
    std::string answer;
    std::string expected;
    bool reaches_shim = true;
  };
  const Case cases[] = {
      {"observations", R"({"image_path":"/tmp/a.png"})", HALYN_VISION_OK,
       R"([{"h":0.0625,"w":0.5,"y":0.125,"x":0.25,"confidence":0.5,"text":"Total"}])",
       R"({"available":true,"observations":[{"text":"Total","confidence":0.5,"x":0.25,"y":0.125,"w":0.5,"h":0.0625}]})"},
      {"no text", R"({"image_path":"/tmp/a.png"})", HALYN_VISION_OK, "[]", R"({"available":true,"observations":[]})"},
      {"a failure", R"({"image_path":"/tmp/a.png"})", HALYN_VISION_FAILED, "cannot decode",
       "error: vision request failed: cannot decode"},
      {"a malformed answer", R"({"image_path":"/tmp/a.png"})", HALYN_VISION_OK, R"([{"text":"x"}])",
       "error: response from Swift shim was malformed: missing field `confidence` at line 1 column 13"},
      {"an empty path", R"({"image_path":""})", HALYN_VISION_OK, "[]", "error: invalid input: image path is empty",
       false},
      {"a null setting", R"({"image_path":"/tmp/a.png","languages":null})", HALYN_VISION_OK, "[]",
       "error: invalid args: invalid type: null, expected a sequence at line 1 column 43", false},
      {"no path", R"({"fast_path":true})", HALYN_VISION_OK, "[]",
       "error: invalid args: missing field `image_path` at line 1 column 18", false},
  };
  halyn_vision::ScopedShim scoped(kScriptedShim);
  for (const auto& c : cases) {
    script = ShimScript{.status = c.status, .answer = c.answer};
    EXPECT_EQ(ocr(c.args), c.expected) << c.what;
    EXPECT_EQ(script.calls, c.reaches_shim ? 1 : 0) << c.what;
  }
}

TEST(OcrBridge, SettingsTravelToTheRecogniserWithTheirDefaults) {
  struct Case {
    std::string args;
    std::string config;
  };
  const Case cases[] = {
      {R"({"image_path":"/tmp/a.png"})",
       R"({"fast_path":true,"languages":[],"language_correction":false,"minimum_text_height":0.0})"},
      {R"({"image_path":"/tmp/a.png","languages":["fr","en"],"fast_path":false,"language_correction":true,)"
       R"("minimum_text_height":0.25,"other":1})",
       R"({"fast_path":false,"languages":["fr","en"],"language_correction":true,"minimum_text_height":0.25})"},
  };
  halyn_vision::ScopedShim scoped(kScriptedShim);
  for (const auto& c : cases) {
    script = ShimScript{.answer = "[]"};
    ocr(c.args);
    EXPECT_EQ(script.path, "/tmp/a.png");
    EXPECT_EQ(script.config, c.config) << c.args;
  }
}

TEST(OcrBridge, WithoutTheFrameworkThePathIsNeverLookedAt) {
  EXPECT_EQ(ocr(R"({"image_path":"/no/such/image.png"})"), R"({"available":false,"observations":[]})");
  EXPECT_EQ(ocr(R"({"image_path":""})"), R"({"available":false,"observations":[]})");
  EXPECT_EQ(ocr("[]"), "error: invalid args: invalid length 0, expected struct OcrArgs with 5 elements at line 1 column 2");
}

TEST(LanguageBridges, AnswerTheEmptyTextAndRefuseEveryOtherHere) {
  namespace nlp = halyn_ffi_common::nlp;
  struct Case {
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {text_of(nlp::tokenize_words("")), R"({"backend":"apple","tokens":[]})"},
      {text_of(nlp::extract_named_entities("")), R"({"backend":"apple","entities":[]})"},
      {text_of(nlp::identify_language("")), "error: nlp: invalid input: empty text"},
      {text_of(nlp::tokenize_words("hello world")), "error: nlp: unsupported on this platform"},
      {text_of(nlp::identify_language("bonjour")), "error: nlp: unsupported on this platform"},
      {text_of(nlp::extract_named_entities("Paris")), "error: nlp: unsupported on this platform"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(LanguageBridges, AnEntityIsWrittenWithItsByteRangeKindAndText) {
  using halyn_nlp::apple::EntityKind;
  struct Case {
    halyn_nlp::apple::NamedEntity entity;
    std::string expected;
  };
  const Case cases[] = {
      {{"Paris", EntityKind::place_name, {3, 8}}, R"({"byte_range":[3,8],"kind":"place_name","text":"Paris"})"},
      {{"Ada", EntityKind::personal_name, {0, 3}}, R"({"byte_range":[0,3],"kind":"personal_name","text":"Ada"})"},
      {{"ACME", EntityKind::organization_name, {10, 14}},
       R"({"byte_range":[10,14],"kind":"organization_name","text":"ACME"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_core::json::write(halyn_ffi_common::nlp::entity_json(c.entity)), c.expected);
  }
}

}  // namespace os_bridges_test
