// Recognition through the shim: what it is handed, what it answers, and the
// stub that Linux links.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/vision/ocr.hpp"
#include "halyn/vision/shim.h"
#include "halyn/vision/shim_table.hpp"

namespace ocr_test {
namespace {

using namespace halyn_vision;

// What the fake shim answers next, and what it was asked.
struct FakeShim {
  int status = HALYN_VISION_OK;
  std::string answer;
  std::string error;
  int calls = 0;
  int frees = 0;
  std::string path;
  std::string config;
};
FakeShim fake;

char* copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

constexpr ShimTable kFakeTable{
    [] { return 1; },
    [](const char* path, const char* config, char** out_json, char** out_error) {
      ++fake.calls;
      fake.path = path;
      fake.config = config;
      if (fake.status == HALYN_VISION_OK) {
        *out_json = copy(fake.answer);
      } else {
        *out_error = copy(fake.error);
      }
      return fake.status;
    },
    [](char* text) {
      ++fake.frees;
      std::free(text);
    },
};

TEST(Observation, IsWrittenInItsKeyOrder) {
  const Observation observation{"Total", 0.5f, 0.25, 0.125, 0.5, 0.0625};
  EXPECT_EQ(halyn_core::json::write(observation), R"({"text":"Total","confidence":0.5,"x":0.25,"y":0.125,"w":0.5,"h":0.0625})");
}

TEST(Recognize, AsksTheShimAndReadsItsAnswer) {
  struct Case {
    const char* what;
    std::string path;
    int status;
    std::string answer;
    std::string error;
    std::string expected_error;  // empty: the two observations below
    bool reaches_shim = true;
  };
  const std::string two = R"([{"text":"Total","confidence":0.5,"x":0.25,"y":0.125,"w":0.5,"h":0.0625},)"
                          R"({"text":"42 €","confidence":1,"x":0,"y":0,"w":1,"h":1}])";
  const Case cases[] = {
      {"an answer in the shim's order", "/tmp/a.png", HALYN_VISION_OK, two, "", ""},
      {"a shim failure", "/tmp/a.png", HALYN_VISION_FAILED, "", "the image could not be decoded",
       "vision request failed: the image could not be decoded"},
      {"unavailable", "/tmp/a.png", HALYN_VISION_UNAVAILABLE, "", "macOS 10.15 is too old",
       "Vision framework is not available on this platform: macOS 10.15 is too old"},
      {"a malformed answer", "/tmp/a.png", HALYN_VISION_OK, R"([{"text":"x"}])", "",
       "response from Swift shim was malformed: missing field `confidence` at line 1 column 13"},
      {"an answer that is not JSON", "/tmp/a.png", HALYN_VISION_OK, "oops", "",
       "response from Swift shim was malformed: expected value at line 1 column 1"},
      {"an empty path", "", HALYN_VISION_OK, two, "", "invalid input: image path is empty", false},
      {"a path that is not UTF-8", "/tmp/\xff.png", HALYN_VISION_OK, two, "",
       "invalid input: image path is not valid UTF-8", false},
      {"a path with a NUL byte", std::string("/tmp/a.png\0.txt", 15), HALYN_VISION_OK, two, "",
       "invalid input: image path contains a NUL byte", false},
  };
  ScopedShim scoped(kFakeTable);
  const ocr::OcrConfig config{.fast_path = true, .languages = {"en-US", "fr"}, .minimum_text_height = 0.5f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake = FakeShim{.status = c.status, .answer = c.answer, .error = c.error};
    auto observed = ocr::recognize(c.path, config);
    EXPECT_EQ(fake.calls, c.reaches_shim ? 1 : 0);
    EXPECT_EQ(fake.frees, c.reaches_shim ? 1 : 0) << "the shim's text is given back";
    if (c.reaches_shim) {
      EXPECT_EQ(fake.path, c.path);
      EXPECT_EQ(fake.config,
                R"({"fast_path":true,"languages":["en-US","fr"],"language_correction":false,"minimum_text_height":0.5})");
    }
    if (c.expected_error.empty()) {
      ASSERT_TRUE(observed) << observed.error().message;
      ASSERT_EQ(observed->size(), 2u);
      EXPECT_EQ((*observed)[0], (Observation{"Total", 0.5f, 0.25, 0.125, 0.5, 0.0625}));
      EXPECT_EQ((*observed)[1].text, "42 €");
    } else {
      ASSERT_FALSE(observed);
      EXPECT_EQ(observed.error().message, c.expected_error);
    }
  }
  EXPECT_TRUE(is_available());
}

TEST(LinuxStub, IsNotAvailableAndSaysSo) {
  EXPECT_FALSE(is_available());
  auto observed = ocr::recognize("/tmp/a.png", {});
  ASSERT_FALSE(observed);
  EXPECT_EQ(observed.error().kind, VisionErrc::unavailable);
  EXPECT_EQ(observed.error().message,
            "Vision framework is not available on this platform: the Vision framework exists only on macOS");
}

}  // namespace
}  // namespace ocr_test
