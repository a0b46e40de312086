// Texts that are not well-formed UTF-8 (bytes from a file or a child's
// output) through every JSON and TOML writer: each document written reads
// back with the tree's own reader, and holds the text's lossy form.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "halyn/core/json_canonical.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/core/toml.hpp"

namespace written_text_reads_back_test {

using halyn_core::json::Json;

const std::vector<std::string>& ill_formed_texts() {
  static const std::vector<std::string> texts = {
      "\xff",
      "zone\xff\xff",
      "\xe2\x82",                            // a cut three-byte sequence
      "a\xf0\x9f\x98" "b",                   // a cut four-byte sequence
      "\xc0\xaf",                            // an overlong form
      "\xed\xa0\x80",                        // a surrogate
      "\xf4\x90\x80\x80",                    // past U+10FFFF
      "x\x80y",                              // a lone continuation byte
      "\"\xff\n\x01",                        // beside bytes that are escaped
      "\xc3\xa9\xe2\x82",                    // after a well-formed character
      "0123456789abcdef0123\xe2\x82\xac\xe2\x82",  // past the first blocks looked at
      std::string("\0\xfe", 2),
  };
  return texts;
}

struct JsonWriterCase {
  const char* name;
  // The document for a text used as a value and as a key.
  std::function<std::string(const std::string&)> write;
  // The text read back as the value.
  std::function<std::string(const Json&)> value;
  // The key read back, when the form has one.
  std::function<std::string(const Json&)> key;
};

std::string first_key(const Json& document) { return document.begin().key(); }
std::string first_value(const Json& document) { return document.begin()->get<std::string>(); }

TEST(WrittenTextReadsBack, EveryJsonWriterWritesTheLossyFormOfIllFormedText) {
  using StringMap = std::map<std::string, std::string>;
  const std::vector<JsonWriterCase> writers = {
      {"compact value", [](const std::string& t) { return halyn_core::json::write(Json{{t, t}}); }, first_value,
       first_key},
      {"indented value", [](const std::string& t) { return halyn_core::json::write_pretty(Json{{t, t}}); },
       first_value, first_key},
      {"compact record", [](const std::string& t) { return halyn_core::json::write(StringMap{{t, t}}); },
       first_value, first_key},
      {"indented record", [](const std::string& t) { return halyn_core::json::write_pretty(StringMap{{t, t}}); },
       first_value, first_key},
      {"compact list", [](const std::string& t) { return halyn_core::json::write(std::vector<std::string>{t}); },
       [](const Json& d) { return d.at(0).get<std::string>(); }, nullptr},
      {"canonical",
       [](const std::string& t) {
         std::string out;
         halyn_core::json::write_canonical(out, Json{{t, Json::array({t})}});
         return out;
       },
       [](const Json& d) { return d.begin()->at(0).get<std::string>(); }, first_key},
      {"quoted text",
       [](const std::string& t) {
         std::string out;
         halyn_core::json::append_quoted(out, t);
         return out;
       },
       [](const Json& d) { return d.get<std::string>(); }, nullptr},
  };
  for (const JsonWriterCase& writer : writers) {
    for (const std::string& text : ill_formed_texts()) {
      SCOPED_TRACE(::testing::Message() << writer.name << ": " << ::testing::PrintToString(text));
      const std::string lossy = halyn_core::to_utf8_lossy(text);
      ASSERT_NE(lossy, text);
      const std::string document = writer.write(text);
      EXPECT_TRUE(halyn_core::is_utf8(document)) << document;
      auto read = halyn_core::json::parse(document);
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(writer.value(*read), lossy);
      if (writer.key) EXPECT_EQ(writer.key(*read), lossy);
    }
  }
}

// The TOML writer refuses ill-formed text rather than write its lossy form:
// its documents are stored files (manifests, enrolments) whose paths and ids
// must not come back as other texts. So nothing it writes is refused by the
// reader either.
TEST(WrittenTextReadsBack, TheTomlWriterRefusesIllFormedText) {
  for (const std::string& text : ill_formed_texts()) {
    SCOPED_TRACE(::testing::PrintToString(text));
    for (const Json& value : {Json{{"table", Json{{"k", text}}}}, Json{{"table", Json{{text, 1}}}},
                              Json{{"list", Json::array({text})}}}) {
      auto document = halyn_core::toml::write(value);
      ASSERT_FALSE(document) << *document;
      EXPECT_EQ(document.error().kind, halyn_core::toml::TomlErrc::no_toml_form);
    }
    std::string line = "k = ";
    EXPECT_FALSE(halyn_core::toml::append_string(line, text, "k"));
  }
}

// What a writer that refuses ill-formed text checks: every string and
// member name, at any depth.
TEST(WrittenTextReadsBack, Utf8ThroughoutLooksAtEveryTextOfAValue) {
  for (const std::string& text : ill_formed_texts()) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_FALSE(halyn_core::json::is_utf8_throughout(Json(text)));
    EXPECT_FALSE(halyn_core::json::is_utf8_throughout(Json{{"a", Json::array({1, Json{{text, nullptr}}})}}));
    EXPECT_FALSE(halyn_core::json::is_utf8_throughout(Json::array({"ok", Json{{"b", text}}})));
  }
  EXPECT_TRUE(halyn_core::json::is_utf8_throughout(Json{{"caf\u00e9", Json::array({1.5, "\U0001F600", nullptr})}}));
}

// Well-formed text past ASCII is written as it is, escapes aside.
TEST(WrittenTextReadsBack, WellFormedTextIsWrittenAsItIs) {
  for (const std::string text : {"\u00e9", "caf\u00e9 \u20ac \U0001F600", "\u65e5\u672c\u8a9e\n",
                                 "0123456789abcdef\u00e9\"", "\u0085\uFFFD"}) {
    std::string quoted;
    halyn_core::json::append_quoted(quoted, text);
    auto read = halyn_core::json::parse(quoted);
    ASSERT_TRUE(read) << quoted;
    EXPECT_EQ(read->get<std::string>(), text);
    EXPECT_EQ(halyn_core::json::write(Json(text)), quoted);
    EXPECT_EQ(halyn_core::json::write(std::string(text)), quoted);
  }
}

}  // namespace written_text_reads_back_test
