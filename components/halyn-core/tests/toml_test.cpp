#include "halyn/core/toml.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/record.hpp"

namespace toml_test {

using halyn_core::json::Json;

// A work context with what settings files add around it: members declared
// out of byte order, a nested table and an array of tables.
struct Grant {
  std::string tool;
  std::string tier;
};

inline const auto& json_record(std::type_identity<Grant>) {
  using namespace halyn_core::json;
  static const Record<Grant> record("Grant", {field("tool", &Grant::tool), field("tier", &Grant::tier)});
  return record;
}

struct Limits {
  std::uint32_t max_actions = 0;
  double budget = 0;
};

inline const auto& json_record(std::type_identity<Limits>) {
  using namespace halyn_core::json;
  static const Record<Limits> record("Limits",
                                     {field("max_actions", &Limits::max_actions), field("budget", &Limits::budget)});
  return record;
}

struct Context {
  std::string api_base;
  std::string account_id;
  std::optional<std::string> organization_id;
  std::vector<std::string> labels;
  Limits limits;
  std::vector<Grant> grants;
  friend bool operator==(const Context& a, const Context& b) {
    return a.api_base == b.api_base && a.account_id == b.account_id && a.organization_id == b.organization_id &&
           a.labels == b.labels && a.limits.max_actions == b.limits.max_actions &&
           a.limits.budget == b.limits.budget && a.grants.size() == b.grants.size();
  }
};

inline const auto& json_record(std::type_identity<Context>) {
  using namespace halyn_core::json;
  static const Record<Context> record(
      "Context", {field("api_base", &Context::api_base), field("account_id", &Context::account_id),
                  field("organization_id", &Context::organization_id), field("labels", &Context::labels),
                  field("limits", &Context::limits), field("grants", &Context::grants)});
  return record;
}

constexpr std::string_view kContextToml =
    "api_base = \"https://api.example.test\"\n"
    "account_id = \"acct \\\"7\\\"\"\n"
    "organization_id = \"org-9\"\n"
    "labels = [\"a\", \"b\\tc\"]\n"
    "\n"
    "[limits]\n"
    "max_actions = 12\n"
    "budget = 2.5\n"
    "\n"
    "[[grants]]\n"
    "tool = \"read_file\"\n"
    "tier = \"read_only\"\n"
    "\n"
    "[[grants]]\n"
    "tool = \"write_file\"\n"
    "tier = \"sandbox_edit\"\n";

Context sample() {
  return Context{.api_base = "https://api.example.test",
                 .account_id = "acct \"7\"",
                 .organization_id = "org-9",
                 .labels = {"a", "b\tc"},
                 .limits = {.max_actions = 12, .budget = 2.5},
                 .grants = {{"read_file", "read_only"}, {"write_file", "sandbox_edit"}}};
}

TEST(Toml, ARecordIsWrittenInDeclaredMemberOrder) {
  auto text = halyn_core::toml::write_record(sample());
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, kContextToml);
}

TEST(Toml, AWorkContextDocumentRoundTrips) {
  auto document = halyn_core::toml::read(kContextToml);
  ASSERT_TRUE(document.has_value()) << document.error().message;
  auto context = halyn_core::json::read_value<Context>(*document);
  ASSERT_TRUE(context.has_value()) << context.error().message;
  EXPECT_EQ(*context, sample());
  EXPECT_EQ((*document)["grants"][1]["tier"], "sandbox_edit");

  // A generic value writes its members sorted and reads back to itself.
  auto text = halyn_core::toml::write(*document);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  auto again = halyn_core::toml::read(*text);
  ASSERT_TRUE(again.has_value()) << again.error().message << "\n" << *text;
  EXPECT_TRUE(halyn_core::json::exactly_equal(*again, *document)) << *text;
}

TEST(Toml, ValuesReadAsTheValueModelHasThem) {
  struct Case {
    std::string_view toml;
    std::string_view json;
  };
  const Case cases[] = {
      {"a = 1", R"({"a":1})"},
      {"a = -1", R"({"a":-1})"},
      {"a = 1.0", R"({"a":1.0})"},
      {"a = true", R"({"a":true})"},
      {"a = 1979-05-27", R"({"a":"1979-05-27"})"},
      {"a = 07:32:00", R"({"a":"07:32:00"})"},
      {"a = 1979-05-27T07:32:00Z", R"({"a":"1979-05-27T07:32:00Z"})"},
      {"a = { b = [1, { c = 'x' }] }", R"({"a":{"b":[1,{"c":"x"}]}})"},
      {"\"quoted key\".b = []", R"({"quoted key":{"b":[]}})"},
      {"", "{}"},
  };
  for (const Case& c : cases) {
    auto document = halyn_core::toml::read(c.toml);
    ASSERT_TRUE(document.has_value()) << c.toml << ": " << document.error().message;
    EXPECT_EQ(halyn_core::json::write(*document), c.json) << c.toml;
  }
}

TEST(Toml, WritingLaysValuesOut) {
  struct Case {
    std::string_view json;
    std::string_view toml;
  };
  const Case cases[] = {
      {"{}", ""},
      {R"({"a":{}})", "[a]\n"},
      {R"({"x":[],"a":[{"b":1},2],"n":{"m":{"k":-0.0}}})",
       "a = [{ b = 1 }, 2]\nx = []\n\n[n]\n\n[n.m]\nk = -0.0\n"},
      {R"({"k e\u0001y":"\\\"","f":1e300,"s":"\u007f"})",
       "f = 1e300\n\"k e\\u0001y\" = \"\\\\\\\"\"\ns = \"\\u007F\"\n"},
  };
  for (const Case& c : cases) {
    auto text = halyn_core::toml::write(*halyn_core::json::parse(c.json));
    ASSERT_TRUE(text.has_value()) << c.json << ": " << text.error().message;
    EXPECT_EQ(*text, c.toml) << c.json;
    auto back = halyn_core::toml::read(*text);
    ASSERT_TRUE(back.has_value()) << *text << ": " << back.error().message;
    EXPECT_EQ(halyn_core::json::write(*back), halyn_core::json::write(*halyn_core::json::parse(c.json)));
  }
}

TEST(Toml, RefusalsNameWhatAndWhere) {
  struct Case {
    std::string_view toml;
    std::string_view message;
  };
  const Case reads[] = {
      {"a = \n", "Error while parsing key-value pair: expected value, saw '\\n' at line 1 column 5"},
      {"[server]\nport = 80\nport = 81\n",
       "Error while parsing key-value pair: cannot redefine existing integer 'port' at line 3 column 8"},
      {"name = \"unterminated\n",
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly prohibited "
       "at line 1 column 21"},
      {"a = nan", "nan at 'a' has no JSON form"},
      {"a = [1, -inf]", "-inf at 'a[1]' has no JSON form"},
  };
  for (const Case& c : reads) {
    auto document = halyn_core::toml::read(c.toml);
    ASSERT_FALSE(document.has_value()) << c.toml;
    EXPECT_EQ(document.error().message, c.message) << c.toml;
    EXPECT_EQ(document.error().failure_class(), halyn_core::FailureClass::invalid_input);
  }
  const Case writes[] = {
      {R"({"a":{"b":[1,null]}})", "null at 'a.b[1]' has no TOML form"},
      {R"({"t":[{"n":18446744073709551615}]})", "integer 18446744073709551615 at 't[0].n' has no TOML form"},
      {"[1]", "a TOML document is a table, not an array"},
      {"3", "a TOML document is a table, not a single value"},
  };
  for (const Case& c : writes) {
    auto text = halyn_core::toml::write(*halyn_core::json::parse(c.toml));
    ASSERT_FALSE(text.has_value()) << c.toml;
    EXPECT_EQ(text.error().message, c.message) << c.toml;
  }
  auto not_utf8 = halyn_core::toml::write(Json{{"k", std::string("\xff")}});
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().message, "text that is not UTF-8 at 'k' has no TOML form");
}


// A table of documents and what reading each gives: the JSON text of the
// value, or the refusal.
struct ReadCase {
  std::string_view toml;
  std::string_view result;
};

void expect_reads(const ReadCase& c) {
  auto document = halyn_core::toml::read(c.toml);
  EXPECT_EQ(document ? halyn_core::json::write(*document) : document.error().message, c.result) << c.toml;
}

TEST(Toml, StringsFollowTheirRules) {
  const ReadCase cases[] = {
      {R"(s = "q\"b\\t\u00E9\U0001F600\t\b\f\r\n")", R"({"s":"q\"b\\té😀\t\b\f\r\n"})"},
      {"s = \"\"\"\nfirst\n  second \\\n\n   third\"\"\"", R"({"s":"first\n  second third"})"},
      {R"(s = """a""""")", R"({"s":"a\"\""})"},
      {R"(s = """""b""")", R"({"s":"\"\"b"})"},
      {R"(s = 'C:\path')", R"({"s":"C:\\path"})"},
      {"s = '''\nit's \"raw\"\\n'''", R"({"s":"it's \"raw\"\\n"})"},
      {R"(s = ''''x''''')", R"({"s":"'x''"})"},
      {"s = \"\"\"a\r\nb\"\"\"\r\n", R"({"s":"a\nb"})"},
      {R"(a = "\q")", R"(Error while parsing string: expected one of b t n f r " \ u U after '\', saw 'q' at line 1 column 7)"},
      {R"(a = "\u12x4")", R"(Error while parsing string: expected 4 hexadecimal digits after '\u', saw 'x' at line 1 column 10)"},
      {R"(a = "\uD800")", R"(Error while parsing string: '\uD800' is not a Unicode scalar value at line 1 column 6)"},
      {R"(a = "abc)", "Error while parsing string: the text ends before the closing quote at line 1 column 9"},
      {"a = \"\xC3\"", "Error while parsing string: invalid UTF-8 at line 1 column 6"},
      {"a = 'x\ny'",
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly prohibited "
       "at line 1 column 7"},
      {"# a\x01",
       "Error while parsing comment: control characters other than TAB (U+0009) are explicitly prohibited at line 1 "
       "column 4"},
  };
  for (const ReadCase& c : cases) expect_reads(c);
}

TEST(Toml, NumbersFollowTheirRules) {
  const ReadCase cases[] = {
      {"a = [0xDEAD_beef, 0o755, 0b1010, +1_000, -0]", R"({"a":[3735928559,493,10,1000,0]})"},
      {"a = [-9223372036854775808, 9223372036854775807]", R"({"a":[-9223372036854775808,9223372036854775807]})"},
      {"a = [6.626e-34, 1E6, 224_617.445_991, -0.0, 1e+1_0]",
       R"({"a":[6.626e-34,1000000.0,224617.445991,-0.0,10000000000.0]})"},
      {"a = 007", "Error while parsing number: '007' has leading zeros at line 1 column 5"},
      {"a = 1__000", "Error while parsing number: '1__000' has an '_' not between two digits at line 1 column 5"},
      {"a = 1_", "Error while parsing number: '1_' has an '_' not between two digits at line 1 column 5"},
      {"a = -0x1", "Error while parsing number: '-0x1' is not a number at line 1 column 5"},
      {"a = 1.", "Error while parsing number: '1.' is not a number at line 1 column 5"},
      {"a = 9223372036854775808",
       "Error while parsing integer: '9223372036854775808' is not representable in 64 bits at line 1 column 5"},
      {"a = 0x1_0000_0000_0000_0000",
       "Error while parsing integer: '0x1_0000_0000_0000_0000' is not representable in 64 bits at line 1 column 5"},
      {"a = 1e400", "Error while parsing floating-point: '1e400' is not representable in 64 bits at line 1 column 5"},
  };
  for (const ReadCase& c : cases) expect_reads(c);
}

// Dates and times read as their TOML form: 'T' between date and time, a
// fraction to nanoseconds without trailing zeros, a zero offset as Z.
TEST(Toml, DatesAndTimesFollowTheirRules) {
  const ReadCase cases[] = {
      {"a = 1979-05-27 07:32:00z", R"({"a":"1979-05-27T07:32:00Z"})"},
      {"a = 1979-05-27t07:32:00.120-00:00", R"({"a":"1979-05-27T07:32:00.12Z"})"},
      {"a = 1979-05-27T07:32:00.123456789999+05:30", R"({"a":"1979-05-27T07:32:00.123456789+05:30"})"},
      {"a = [2000-02-29, 23:59:59.000]", R"({"a":["2000-02-29","23:59:59"]})"},
      {"a = 1979-02-29", "Error while parsing date-time: '1979-02-29' has a field out of range at line 1 column 5"},
      {"a = 1979-13-01", "Error while parsing date-time: '1979-13-01' has a field out of range at line 1 column 5"},
      {"a = 24:00:00", "Error while parsing date-time: '24:00:00' has a field out of range at line 1 column 5"},
      {"a = 1979-05-27T07:32",
       "Error while parsing date-time: '1979-05-27T07:32' is not a date, time or date-time at line 1 column 5"},
      {"a = 1979-05-27T07:32:00+5:30",
       "Error while parsing date-time: '1979-05-27T07:32:00+5:30' is not a date, time or date-time at line 1 column 5"},
  };
  for (const ReadCase& c : cases) expect_reads(c);
}

// Headers define a table once; dotted keys may extend a table only within
// the section that made it; inline tables and arrays are closed once written.
TEST(Toml, TablesAreDefinedOnceAndExtendedOnlyWhereAllowed) {
  const ReadCase cases[] = {
      {"[a.b]\nc = 1\n[a]\nd = 2", R"({"a":{"b":{"c":1},"d":2}})"},
      {"[f]\napple.color = 1\n[f.apple.texture]\nsmooth = 2", R"({"f":{"apple":{"color":1,"texture":{"smooth":2}}}})"},
      {"[a.b.c]\n[a]\nb.y = 2", R"({"a":{"b":{"c":{},"y":2}}})"},
      {"[[f]]\nn = 1\n[f.p]\nc = 2\n[[f.v]]\nn = 3\n[[f.v]]\nn = 4\n[[f]]\nn = 5",
       R"({"f":[{"n":1,"p":{"c":2},"v":[{"n":3},{"n":4}]},{"n":5}]})"},
      {"[[a]]\nb.c = 1\n[[a]]\nb.c = 2", R"({"a":[{"b":{"c":1}},{"b":{"c":2}}]})"},
      {"[x]\ny.z = 1\ny.w = 2", R"({"x":{"y":{"w":2,"z":1}}})"},
      {"a = { b.c = 1, b.d = [ { e = 2 } ] }", R"({"a":{"b":{"c":1,"d":[{"e":2}]}}})"},
      {"\"quoted.key\" = 1\n\"\" = 2\n3.14 = 3\n'lit' . bare = 4", R"({"":2,"3":{"14":3},"lit":{"bare":4},"quoted.key":1})"},
      {"[a]\n[a]", "Error while parsing table header: cannot redefine existing table 'a' at line 2 column 2"},
      {"[a]\nb = 1\n[a.b]", "Error while parsing table header: cannot redefine existing integer 'a.b' at line 3 column 4"},
      {"a.b = 1\n[a]", "Error while parsing table header: cannot redefine existing table 'a' at line 2 column 2"},
      {"[x]\na.b = 1\n[y]\n[x.a]", "Error while parsing table header: cannot redefine existing table 'x.a' at line 4 column 4"},
      {"[a.b.c]\n[a]\nb.c.d = 1",
       "Error while parsing key-value pair: cannot redefine existing table 'b.c' at line 3 column 9"},
      {"a = { b = 1 }\na.c = 2", "Error while parsing key-value pair: cannot redefine existing table 'a' at line 2 column 7"},
      {"a = { b = { c = 1 }, b.d = 2 }",
       "Error while parsing inline table: cannot redefine existing table 'b' at line 1 column 28"},
      {"a = []\n[[a]]", "Error while parsing table header: cannot redefine existing array 'a' at line 2 column 3"},
      {"[[a]]\n[a]", "Error while parsing table header: cannot redefine existing array of tables 'a' at line 2 column 2"},
      {"[a]\n[[a]]", "Error while parsing table header: cannot redefine existing table 'a' at line 2 column 3"},
  };
  for (const ReadCase& c : cases) expect_reads(c);
}

TEST(Toml, LayoutRefusalsNameTheConstructAndPlace) {
  const ReadCase cases[] = {
      {"a = [\n  1, # one\n  \"two\",\n  [3],\n]", R"({"a":[1,"two",[3]]})"},
      {"\xEF\xBB\xBF# caf\xC3\xA9\na = 1", R"({"a":1})"},
      {"a = { b = 1, }", "Error while parsing key: expected a bare or quoted key, saw '}' at line 1 column 14"},
      {"a = { b = 1\n}", R"(Error while parsing inline table: expected ',' or '}', saw '\n' at line 1 column 12)"},
      {"a = [1 2]", "Error while parsing array: expected ',' or ']', saw '2' at line 1 column 8"},
      {"a = [1,,2]", "Error while parsing array: expected value, saw ',' at line 1 column 8"},
      {"[a\n", R"(Error while parsing table header: expected ']', saw '\n' at line 1 column 3)"},
      {"[[a]", "Error while parsing table header: expected ']]', saw ']' at line 1 column 4"},
      {"a 1", "Error while parsing key-value pair: expected '=' after the key, saw '1' at line 1 column 3"},
      {"a =", "Error while parsing key-value pair: expected value, saw end of file at line 1 column 4"},
      {"a = 1\rb = 2",
       R"(Error while parsing key-value pair: expected a comment or a new line, saw '\r' at line 1 column 6)"},
      {R"("""a""" = 1)", R"(Error while parsing key: expected a bare or quoted key, saw '"' at line 1 column 1)"},
  };
  for (const ReadCase& c : cases) expect_reads(c);
}

// Nesting: the document is level 1, each table and array inside it one more;
// level 128 and beyond are refused, as the JSON reader refuses them.
std::string repeated(std::string_view part, std::size_t times, std::string_view separator = "") {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    if (i > 0) out += separator;
    out += part;
  }
  return out;
}

std::string dotted(std::size_t parts) { return repeated("a", parts, "."); }

std::string nested_arrays(std::size_t levels) { return "a = " + repeated("[", levels) + repeated("]", levels); }

std::string nested_inline_tables(std::size_t levels) {
  return "a = " + repeated("{ b = ", levels - 1) + "{}" + repeated(" }", levels - 1);
}

TEST(Toml, ReadingRefusesNestingPastTheBoundWithoutCrashing) {
  struct Case {
    std::string name;
    std::string toml;
    std::string message;  // "<ok>": read
  };
  const std::string kLimit = "recursion limit exceeded at line 1 column ";
  const Case cases[] = {
      {"dotted key to level 127", dotted(127) + " = 1", "<ok>"},
      {"dotted key to level 128", dotted(128) + " = 1", kLimit + "253"},
      {"dotted key of 15000 parts", dotted(15000) + " = 1", kLimit + "253"},
      {"array under a dotted key at level 128", dotted(127) + " = []", kLimit + "257"},
      {"table header to level 127", "[" + dotted(126) + "]", "<ok>"},
      {"table header of 15000 parts", "[" + dotted(15000) + "]", kLimit + "254"},
      {"array of tables to level 127", "[[" + dotted(125) + "]]", "<ok>"},
      {"array of tables to level 128", "[[" + dotted(126) + "]]", kLimit + "253"},
      {"arrays to level 127", nested_arrays(126), "<ok>"},
      {"arrays to level 128", nested_arrays(127), kLimit + "131"},
      {"100000 open arrays", "a = " + repeated("[", 100000), kLimit + "131"},
      {"inline tables to level 127", nested_inline_tables(126), "<ok>"},
      {"inline tables to level 128", nested_inline_tables(127), kLimit + "761"},
      {"100000 open inline tables", "a = " + repeated("{ b = ", 100000), kLimit + "761"},
      {"arrays and inline tables", "a = " + repeated("[{ b = ", 100000), kLimit + "446"},
      {"below an array of tables", "[[" + dotted(60) + "]]\n[" + dotted(60) + "." + dotted(70) + "]",
       "recursion limit exceeded at line 2 column 252"},
  };
  for (const Case& c : cases) {
    auto document = halyn_core::toml::read(c.toml);
    EXPECT_EQ(document ? "<ok>" : document.error().message, c.message) << c.name;
  }
}

// Between tokens only spaces and tabs may stand; any other character there is
// refused in words, whatever its Unicode class (these come from the ranges
// the earlier parser's whitespace table did not cover).
TEST(Toml, OtherCharactersWhereBlanksMayStandAreRefused) {
  const ReadCase cases[] = {
      {"a = 1 \xCC\xBC\n",
       "Error while parsing key-value pair: expected a comment or a new line, saw '\xCC\xBC' at line 1 column 7"},
      {"a = 1 \xC2\xA1", "Error while parsing key-value pair: expected a comment or a new line, saw '\xC2\xA1' at line 1 column 7"},
      {"a =\xD2\x99 1", "Error while parsing key-value pair: expected value, saw '\xD2\x99' at line 1 column 4"},
      {"[\xE1\x94\x80t]", "Error while parsing key: expected a bare or quoted key, saw '\xE1\x94\x80' at line 1 column 2"},
      {"a = [1,\xE1\xB4\x80 2]", "Error while parsing array: expected value, saw '\xE1\xB4\x80' at line 1 column 8"},
      {"t = { a = 1\xE3\x80\x81}",
       "Error while parsing inline table: expected ',' or '}', saw '\xE3\x80\x81' at line 1 column 12"},
      {"\xEF\xB9\x90" "a = 1", "Error while parsing key: expected a bare or quoted key, saw '\xEF\xB9\x90' at line 1 column 1"},
      {"a = 1 \xFF", "Error while parsing key-value pair: expected a comment or a new line, saw '\\xFF' at line 1 column 7"},
  };
  for (const ReadCase& c : cases) expect_reads(c);
}

Json nested_objects(std::size_t levels) {
  Json value = Json::object();
  for (std::size_t i = 1; i < levels; ++i) {
    Json outer = Json::object();
    outer["a"] = std::move(value);
    value = std::move(outer);
  }
  return value;
}

TEST(Toml, WritingRefusesNestingPastTheBound) {
  const std::string path_to_level_128 = dotted(127);
  for (std::size_t levels : {std::size_t{128}, std::size_t{10000}}) {
    auto text = halyn_core::toml::write(nested_objects(levels));
    ASSERT_FALSE(text.has_value()) << levels;
    EXPECT_EQ(text.error().message, "recursion limit exceeded at '" + path_to_level_128 + "'");
  }
  // Built and handed over by moves only: copying a value this deep recurses.
  Json arrays = Json::array();
  for (int i = 0; i < 10000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(arrays));
    arrays = std::move(outer);
  }
  Json document = Json::object();
  document["a"] = std::move(arrays);
  auto text = halyn_core::toml::write(document);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "recursion limit exceeded at 'a" + repeated("[0]", 126) + "'");

  // The deepest value allowed writes and reads back.
  const Json deepest = nested_objects(127);
  auto written = halyn_core::toml::write(deepest);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  auto back = halyn_core::toml::read(*written);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_TRUE(halyn_core::json::exactly_equal(*back, deepest));

  // A codec's writer counts its levels the same way.
  halyn_core::toml::DocumentWriter writer;
  for (int i = 0; i < 10000; ++i) {
    writer.begin_object();
    writer.key("a");
  }
  writer.null();
  for (int i = 0; i < 10000; ++i) writer.end_object();
  auto from_codec = writer.finish();
  ASSERT_FALSE(from_codec.has_value());
  EXPECT_EQ(from_codec.error().message, "recursion limit exceeded at '" + path_to_level_128 + "'");

  // And a generic value it is handed counts from where it goes.
  halyn_core::toml::DocumentWriter handed;
  handed.begin_object();
  handed.key("a");
  handed.value(nested_objects(200));
  handed.end_object();
  auto from_value = handed.finish();
  ASSERT_FALSE(from_value.has_value());
  EXPECT_EQ(from_value.error().message, "recursion limit exceeded at '" + path_to_level_128 + "'");
}

TEST(Toml, RecordFaultsCarryThePlaceOfTheMemberAtFault) {
  const struct {
    std::string text;
    std::string message;  // empty: reads
  } cases[] = {
      {std::string(kContextToml), ""},
      {"api_base = \"a\"\naccount_id = \"b\"\nlabels = [1]\n",
       "invalid type: integer `1`, expected a string at line 3 column 10"},
      {"api_base = \"a\"\naccount_id = \"b\"\n\n[limits]\nmax_actions = -4\n",
       "invalid value: integer `-4`, expected u32 at line 5 column 15"},
      {"api_base = \"a\"\n", "missing field `account_id` at line 1 column 1"},
      {"api_base = \"a\"\naccount_id = \"b\"\n[limits]\nbudget = 1.0\n",
       "missing field `max_actions` at line 3 column 2"},
  };
  for (const auto& c : cases) {
    const auto read = halyn_core::toml::read_record<Context>(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(read) << read.error().message;
      continue;
    }
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().kind, halyn_core::toml::TomlErrc::data);
    EXPECT_EQ(read.error().message, c.message);
  }
}

TEST(Toml, HandLaidDocumentsQuoteAsTheWriterDoes) {
  std::string out;
  ASSERT_TRUE(halyn_core::toml::append_key(out, "bare-key_1", "k"));
  out += " ";
  ASSERT_TRUE(halyn_core::toml::append_key(out, "needs quotes", "k"));
  out += " ";
  ASSERT_TRUE(halyn_core::toml::append_string(out, "q\"\\\n\x01", "k"));
  EXPECT_EQ(out, "bare-key_1 \"needs quotes\" \"q\\\"\\\\\\n\\u0001\"");
  const auto refused = halyn_core::toml::append_string(out, "\xff", "a.b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "text that is not UTF-8 at 'a.b' has no TOML form");
}

}  // namespace toml_test
