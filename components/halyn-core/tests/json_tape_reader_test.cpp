// Typed reads take the tape first and fall back to the text reader: whatever
// the text, the result or the fault (with its place) is the text reader's.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "halyn/core/record.hpp"

namespace tape_sample {

namespace json = halyn_core::json;
using json::Json;

enum class Mode { fast, careful };

inline const auto& json_enum(std::type_identity<Mode>) {
  static const json::Enumeration<Mode> e({{Mode::fast, "fast"}, {Mode::careful, "careful"}});
  return e;
}

struct Leg {
  std::string name;
  std::optional<std::int32_t> weight;
};

inline const auto& json_record(std::type_identity<Leg>) {
  using namespace halyn_core::json;
  static const Record<Leg> r("Leg", {field("name", &Leg::name), field("weight", &Leg::weight)});
  return r;
}

struct Stop {
  std::string at;
};
struct Turn {
  double angle = 0;
};

inline const auto& json_record(std::type_identity<Stop>) {
  using namespace halyn_core::json;
  static const Record<Stop> r("Stop", {field("at", &Stop::at)});
  return r;
}
inline const auto& json_record(std::type_identity<Turn>) {
  using namespace halyn_core::json;
  static const Record<Turn> r("Turn", {field("angle", &Turn::angle)});
  return r;
}

struct Step : std::variant<Stop, Turn> {
  using variant::variant;
};

inline const auto& json_tagged(std::type_identity<Step>) {
  using namespace halyn_core::json;
  static const Tagged<Step> t("Step", "op", {alternative<Stop>("stop"), alternative<Turn>("turn")});
  return t;
}

// A JSON text carried inside a string, read while the outer read is under way.
struct Embedded {
  Json value;
};

struct EmbeddedCodec {
  json::Status read(json::Reader& r, Embedded& out) const {
    HALYN_ASSIGN_OR_RETURN(const std::string_view text, r.read_string("embedded JSON text"));
    auto value = json::parse(text);
    if (!value) return r.fail(json::custom_fault(value.error().message));
    out.value = std::move(*value);
    return {};
  }
  void write(json::Writer& w, const Embedded& value) const { w.string(json::write(value.value)); }
};

inline EmbeddedCodec json_codec(std::type_identity<Embedded>) { return {}; }

// A record that refuses keys it does not declare.
struct Tight {
  std::uint32_t n = 0;
  bool flag = false;
};

inline const auto& json_record(std::type_identity<Tight>) {
  using namespace halyn_core::json;
  static const Record<Tight> r =
      Record<Tight>("Tight", {field("n", &Tight::n), field("flag", &Tight::flag).or_default()}).deny_unknown_fields();
  return r;
}

struct Route {
  std::string id;
  Mode mode = Mode::fast;
  std::vector<Leg> legs;
  std::vector<Step> steps;
  std::uint8_t priority = 0;
  std::map<std::string, Json> extra;
  std::optional<Embedded> embedded;
  std::optional<Tight> tight;
  std::optional<std::vector<std::string>> tags;
  std::optional<json::JsonMap> notes;
};

inline const auto& json_record(std::type_identity<Route>) {
  using namespace halyn_core::json;
  static const Record<Route> r("Route", {
                                            field("id", &Route::id),
                                            field("mode", &Route::mode).or_default(),
                                            field("legs", &Route::legs).or_default(),
                                            field("steps", &Route::steps).or_default(),
                                            field("priority", &Route::priority).or_default(),
                                            field("extra", &Route::extra).or_default(),
                                            field("embedded", &Route::embedded),
                                            field("tight", &Route::tight),
                                            field("tags", &Route::tags),
                                            field("notes", &Route::notes),
                                        });
  return r;
}

// The text reader alone, as every read went before the tape.
template <class T>
std::string careful(std::string_view text) {
  json::TextReader reader(text);
  T out{};
  if (auto s = json::Codec<T>::read(reader, out); !s) return s.error().message();
  if (auto s = reader.finish(); !s) return s.error().message();
  return json::write(out);
}

template <class T>
std::string read(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? json::write(*r) : r.error().message;
}

struct Case {
  std::string text;
  std::string expected;
};

class RouteReads : public ::testing::TestWithParam<Case> {};

TEST_P(RouteReads, SameResultOrFaultAsTheTextReader) {
  const Case& c = GetParam();
  EXPECT_EQ(read<Route>(c.text), c.expected);
  EXPECT_EQ(careful<Route>(c.text), c.expected);
}

const std::string kDeep = std::string(200, '[') + std::string(200, ']');

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteReads,
    ::testing::Values(
        Case{R"({"id":"r"})", R"({"id":"r","mode":"fast","legs":[],"steps":[],"priority":0,"extra":{}})"},
        Case{R"( {"priority":7,"mode":{"careful":null},"id":"r","legs":[{"name":"a","weight":null},["b",2]]} )",
             R"({"id":"r","mode":"careful","legs":[{"name":"a"},{"name":"b","weight":2}],"steps":[],"priority":7,"extra":{}})"},
        Case{R"({"id":"r","steps":[{"angle":1,"op":"turn"},["stop","x"]],"extra":{"b":[1,{"z":0,"a":-0}],"a":"\u00e9"}})",
             R"({"id":"r","mode":"fast","legs":[],"steps":[{"op":"turn","angle":1.0},{"op":"stop","at":"x"}],"priority":0,"extra":{"a":"é","b":[1,{"a":-0.0,"z":0}]}})"},
        Case{R"({"id":"r","embedded":"{\"b\":1,\"a\":[true]}"})",
             R"({"id":"r","mode":"fast","legs":[],"steps":[],"priority":0,"extra":{},"embedded":"{\"a\":[true],\"b\":1}"})"},
        Case{R"({"id":"r","unknown":)" + kDeep + "}",
             R"({"id":"r","mode":"fast","legs":[],"steps":[],"priority":0,"extra":{}})"},
        Case{"{\"id\":\"r\",\"skipped\":\"\xff\"}",
             R"({"id":"r","mode":"fast","legs":[],"steps":[],"priority":0,"extra":{}})"},
        Case{R"({"id":"r","id":"s"})", "duplicate field `id` at line 1 column 14"},
        Case{R"({"mode":"fast"})", "missing field `id` at line 1 column 15"},
        Case{R"({"id":"r","mode":"slow"})", "unknown variant `slow`, expected `fast` or `careful` at line 1 column 23"},
        Case{R"({"id":"r","priority":300})", "invalid value: integer `300`, expected u8 at line 1 column 24"},
        Case{R"({"id":"r","priority":1.5})", "invalid type: floating point `1.5`, expected u8 at line 1 column 24"},
        Case{R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
        Case{R"({"id":"r","legs":[["a",1,2]]})", "trailing characters at line 1 column 26"},
        Case{R"({"id":"r","legs":{}})", "invalid type: map, expected a sequence at line 1 column 17"},
        Case{R"({"id":"r","steps":[{"op":"fly"}]})", "unknown variant `fly`, expected `stop` or `turn` at line 1 column 30"},
        Case{R"({"id":"r","steps":[{"angle":"x","op":"turn"}]})",
             "invalid type: string \"x\", expected f64 at line 1 column 45"},
        Case{R"({"id":"r","embedded":"{"})", "EOF while parsing an object at line 1 column 1 at line 1 column 24"},
        Case{R"({"id":"r"} x)", "trailing characters at line 1 column 12"},
        Case{R"({"id":"r",})", "trailing comma at line 1 column 11"},
        Case{"", "EOF while parsing a value at line 1 column 0"},
        // Fields out of order, nested records in both forms, keys given
        // twice, skipped members and refused ones.
        Case{R"({"tight":[4,true],"extra":{"k":1,"k":[2]},"legs":[["b"],{"weight":-3,"name":"a"}],"id":"r"})",
             R"({"id":"r","mode":"fast","legs":[{"name":"b"},{"name":"a","weight":-3}],"steps":[],"priority":0,"extra":{"k":[2]},"tight":{"n":4,"flag":true}})"},
        Case{R"({"id":"r","skip":{"a":[1,{"b":null}],"c":"\n"},"tight":{"flag":false,"n":0}})",
             R"({"id":"r","mode":"fast","legs":[],"steps":[],"priority":0,"extra":{},"tight":{"n":0,"flag":false}})"},
        Case{R"({"id":"r","tight":{"n":1,"m":2}})", "unknown field `m`, expected `n` or `flag` at line 1 column 28"},
        Case{R"({"id":"r","tight":{"n":1,"n":2}})", "duplicate field `n` at line 1 column 28"},
        Case{R"({"id":"r","tight":[]})", "invalid length 0, expected struct Tight with 2 elements at line 1 column 20"},
        Case{R"({"id":"r","tight":[1,false,3]})", "trailing characters at line 1 column 28"},
        Case{R"({"id":"r","legs":[{"name":"a","name":"b"}]})", "duplicate field `name` at line 1 column 36"},
        Case{R"({"id":"r","legs":[{"name":"a","weight":true}]})", "invalid type: boolean `true`, expected i32 at line 1 column 43"},
        Case{R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        Case{R"({"id":"r","mode":["fast"]})", "expected value at line 1 column 18"},
        Case{R"({"id":"r","extra":{"a":1,"b":}})", "expected value at line 1 column 30"},
        // Strings read straight into a sequence, free-form values read in
        // their members' places, blanks of every kind between the tokens.
        Case{R"({"id":"r","tags":["a","0123456789abcdefghij","","\u00e9\n"]})", "{\"id\":\"r\",\"mode\":\"fast\",\"legs\":[],\"steps\":[],\"priority\":0,\"extra\":{},\"tags\":[\"a\",\"0123456789abcdefghij\",\"\",\"\xC3\xA9\\n\"]}"},
        Case{R"({"id":"r","tags":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 23"},
        Case{R"({"id":"r","tags":["a",["b"]]})", "invalid type: sequence, expected a string at line 1 column 22"},
        Case{R"({"id":"r","tags":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 20"},
        Case{R"({"id":"r","notes":{"b":1,"a":{"x":[1]},"b":[2],"c":null}})", "{\"id\":\"r\",\"mode\":\"fast\",\"legs\":[],\"steps\":[],\"priority\":0,\"extra\":{},\"notes\":{\"a\":{\"x\":[1]},\"b\":[2],\"c\":null}}"},
        Case{R"({"id":"r","notes":{"a":{"b":1},"a":"x"}})", "{\"id\":\"r\",\"mode\":\"fast\",\"legs\":[],\"steps\":[],\"priority\":0,\"extra\":{},\"notes\":{\"a\":\"x\"}}"},
        Case{R"({"id":"r","notes":{"a":1,"b":tru}})", "expected ident at line 1 column 33"},
        Case{R"({"id":"r","notes":[]})", "invalid type: sequence, expected a map at line 1 column 18"},
        Case{" \t\r\n{ \"id\" :\t\"r\" ,\n\"tags\" : [ \"a\" ,\r\n\"b\" ] ,\"notes\":{ \"k\" : [ 1 , 2 ] } }\n\t", "{\"id\":\"r\",\"mode\":\"fast\",\"legs\":[],\"steps\":[],\"priority\":0,\"extra\":{},\"tags\":[\"a\",\"b\"],\"notes\":{\"k\":[1,2]}}"},
        Case{"{\"id\":\"r\",\"tags\":[\"a\"\v]}", "expected `,` or `]` at line 1 column 22"}));

// Field names alike in length or in their first bytes, and the empty name:
// a key finds its own field and no other.
struct Alike {
  std::uint32_t empty = 0;
  std::uint32_t a = 0;
  std::uint32_t abcd = 0;
  std::uint32_t abce = 0;
  std::uint32_t abcdx = 0;
  std::uint32_t sixteen = 0;
  std::uint32_t sixteen_too = 0;
  std::optional<std::uint32_t> longest;
};

inline const auto& json_record(std::type_identity<Alike>) {
  using namespace halyn_core::json;
  static const Record<Alike> r = Record<Alike>("Alike", {
                                                            field("", &Alike::empty).or_default(),
                                                            field("a", &Alike::a),
                                                            field("abcd", &Alike::abcd).or_default(),
                                                            field("abce", &Alike::abce).or_default(),
                                                            field("abcdx", &Alike::abcdx).or_default(),
                                                            field("abcdefghijklmnop", &Alike::sixteen).or_default(),
                                                            field("abcdefghijklmnoq", &Alike::sixteen_too),
                                                            field("abcdefghijklmnopqrstuvwxyz", &Alike::longest),
                                                        })
                                     .deny_unknown_fields();
  return r;
}

class AlikeReads : public ::testing::TestWithParam<Case> {};

TEST_P(AlikeReads, SameResultOrFaultAsTheTextReader) {
  const Case& c = GetParam();
  EXPECT_EQ(read<Alike>(c.text), c.expected);
  EXPECT_EQ(careful<Alike>(c.text), c.expected);
}

const std::string kAlikeFields =
    "expected one of ``, `a`, `abcd`, `abce`, `abcdx`, `abcdefghijklmnop`, `abcdefghijklmnoq`, "
    "`abcdefghijklmnopqrstuvwxyz`";

INSTANTIATE_TEST_SUITE_P(
    Cases, AlikeReads,
    ::testing::Values(
        Case{R"({"abcdefghijklmnopqrstuvwxyz":8,"abcdefghijklmnoq":7,"abcdefghijklmnop":6,"abcdx":5,"abce":4,"abcd":3,"a":2,"":1})",
             R"({"":1,"a":2,"abcd":3,"abce":4,"abcdx":5,"abcdefghijklmnop":6,"abcdefghijklmnoq":7,"abcdefghijklmnopqrstuvwxyz":8})"},
        Case{R"({"a":1,"abcdefghijklmnoq":2})",
             R"({"":0,"a":1,"abcd":0,"abce":0,"abcdx":0,"abcdefghijklmnop":0,"abcdefghijklmnoq":2})"},
        Case{R"({"a":1,"abcdefghijklmnoX":2})", "unknown field `abcdefghijklmnoX`, " + kAlikeFields + " at line 1 column 25"},
        Case{R"({"a":1,"abcdefghijklmnopqrstuvwxyZ":2})",
             "unknown field `abcdefghijklmnopqrstuvwxyZ`, " + kAlikeFields + " at line 1 column 35"},
        Case{R"({"abcdy":1})", "unknown field `abcdy`, " + kAlikeFields + " at line 1 column 8"},
        Case{R"({"abc":1})", "unknown field `abc`, " + kAlikeFields + " at line 1 column 6"},
        Case{R"({"b":1})", "unknown field `b`, " + kAlikeFields + " at line 1 column 4"},
        Case{R"({"abce":1,"abce":2})", "duplicate field `abce` at line 1 column 16"},
        Case{R"({"abcdefghijklmnop":1})", "missing field `a` at line 1 column 22"},
        Case{R"({"a":1})", "missing field `abcdefghijklmnoq` at line 1 column 7"},
        Case{R"({"a":1,"abcdefghijklmnoq":2,"mode":"fast"})",
             "unknown field `mode`, " + kAlikeFields + " at line 1 column 34"}));

// Names of an enumeration alike in their first bytes.
class ModeReads : public ::testing::TestWithParam<Case> {};

TEST_P(ModeReads, SameResultOrFaultAsTheTextReader) {
  const Case& c = GetParam();
  EXPECT_EQ(read<Route>(c.text), c.expected);
  EXPECT_EQ(careful<Route>(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeReads,
    ::testing::Values(
        Case{R"({"id":"r","mode":"careful"})",
             R"({"id":"r","mode":"careful","legs":[],"steps":[],"priority":0,"extra":{}})"},
        Case{R"({"id":"r","mode":"carefuL"})", "unknown variant `carefuL`, expected `fast` or `careful` at line 1 column 26"},
        Case{R"({"id":"r","mode":"fas"})", "unknown variant `fas`, expected `fast` or `careful` at line 1 column 22"},
        Case{R"({"id":"r","mode":"fastr"})", "unknown variant `fastr`, expected `fast` or `careful` at line 1 column 24"},
        Case{R"({"id":"r","mode":""})", "unknown variant ``, expected `fast` or `careful` at line 1 column 19"}));

// Strings end within their first sixteen bytes or after them, with the text
// ending soon after or not, plain or with escapes, non-ASCII bytes or a
// control character in either part.
class StringReads : public ::testing::TestWithParam<Case> {};

TEST_P(StringReads, SameValueOrFaultAsTheTextReader) {
  const Case& c = GetParam();
  EXPECT_EQ(read<Json>(c.text), c.expected);
  EXPECT_EQ(careful<Json>(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringReads,
    ::testing::Values(Case{R"("")", R"("")"}, Case{R"("abc")", R"("abc")"},
                      Case{R"("0123456789abcdef")", R"("0123456789abcdef")"},
                      Case{R"(["0123456789abcdefghij","x"])", R"(["0123456789abcdefghij","x"])"},
                      Case{R"({"k":"v","0123456789abcdefghij":"0123456789abcde"})",
                           R"({"0123456789abcdefghij":"0123456789abcde","k":"v"})"},
                      Case{R"(["a\"b","0123456789abcdefgh\nij"])", R"(["a\"b","0123456789abcdefgh\nij"])"},
                      Case{"[\"\xc3\xa9\",\"0123456789abcdefgh\xc3\xa9\"]", "[\"\xc3\xa9\",\"0123456789abcdefgh\xc3\xa9\"]"},
                      Case{R"(["\u00e9x"])", "[\"\xc3\xa9x\"]"},
                      Case{"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
                      Case{"[\"0123456789abcdefgh\tb\"]",
                           "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
                      Case{"[\"0123456789abcdefgh\xff\"]", "invalid unicode code point at line 1 column 22"},
                      Case{R"("abc)", "EOF while parsing a string at line 1 column 4"},
                      Case{R"(["0123456789abcdefghij)", "EOF while parsing a string at line 1 column 22"}));

// Values of every kind in every place a container gives them: first, last,
// alone, after blanks of each kind or none, nested to the deepest the text
// reader accepts and one deeper, cut short or closed wrongly.
class ShapeReads : public ::testing::TestWithParam<Case> {};

TEST_P(ShapeReads, SameValueOrFaultAsTheTextReader) {
  const Case& c = GetParam();
  EXPECT_EQ(read<Json>(c.text), c.expected);
  EXPECT_EQ(careful<Json>(c.text), c.expected);
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"k\":";
  text += "0";
  text += std::string(depth, '}');
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShapeReads,
    ::testing::Values(
        Case{"null", "null"}, Case{" true ", "true"}, Case{"false", "false"}, Case{"7", "7"}, Case{"-7", "-7"},
        Case{"-0", "-0.0"}, Case{"1.5e3", "1500.0"}, Case{"[]", "[]"}, Case{"{}", "{}"}, Case{"[ ]", "[]"},
        Case{"{\n}", "{}"}, Case{"[[],{},[[]],{\"a\":{}}]", "[[],{},[[]],{\"a\":{}}]"},
        Case{"[null,true,false,0,-1,2.5,\"s\",[],{}]", "[null,true,false,0,-1,2.5,\"s\",[],{}]"},
        Case{"{\"a\": null, \"b\": true, \"c\": false, \"d\": 1, \"e\": \"x\", \"f\": [1, 2], \"g\": {\"h\": []}}",
             "{\"a\":null,\"b\":true,\"c\":false,\"d\":1,\"e\":\"x\",\"f\":[1,2],\"g\":{\"h\":[]}}"},
        Case{"[1 , 2,\t3,\n4,\r\n5  ,  6]", "[1,2,3,4,5,6]"},
        Case{"{ \"a\" :1,\"b\":  2 ,\n\"c\"\t:\t3 }", "{\"a\":1,\"b\":2,\"c\":3}"},
        Case{"[\"0123456789abcdefghij\", \"k\", \"0123456789abcdefghij\"]",
             "[\"0123456789abcdefghij\",\"k\",\"0123456789abcdefghij\"]"},
        Case{"{\"0123456789abcdefghij\": \"0123456789abcdefghij\", \"x\": 1}",
             "{\"0123456789abcdefghij\":\"0123456789abcdefghij\",\"x\":1}"},
        Case{nested(511), nested(511)}, Case{nested_objects(511), nested_objects(511)},
        Case{nested(512), "recursion limit exceeded at line 1 column 512"},
        Case{nested_objects(512), "recursion limit exceeded at line 1 column 2556"},
        Case{"[1,]", "trailing comma at line 1 column 4"}, Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Case{"{\"a\":1,}", "trailing comma at line 1 column 8"}, Case{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Case{"{\"a\":1]", "expected `,` or `}` at line 1 column 7"}, Case{"[1}", "expected `,` or `]` at line 1 column 3"},
        Case{"{1:2}", "key must be a string at line 1 column 2"}, Case{"[1, ", "EOF while parsing a value at line 1 column 4"},
        Case{"{\"a\": ", "EOF while parsing a value at line 1 column 6"}, Case{"[nul]", "expected ident at line 1 column 5"},
        Case{"[tru", "EOF while parsing a value at line 1 column 4"}, Case{"[01]", "invalid number at line 1 column 3"},
        Case{"[1] 2", "trailing characters at line 1 column 5"}, Case{"[-]", "invalid number at line 1 column 3"}));

// Integers of every length around the eight digits a scan reads by itself,
// and what may follow one: another digit, a fraction, an exponent, the end.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ShapeReads,
    ::testing::Values(
        Case{"[0]", "[0]"}, Case{"[9]", "[9]"}, Case{"[10]", "[10]"}, Case{"[1234567]", "[1234567]"},
        Case{"[12345678]", "[12345678]"}, Case{"[99999999]", "[99999999]"}, Case{"[123456789]", "[123456789]"},
        Case{"[18446744073709551615]", "[18446744073709551615]"},
        Case{"[18446744073709551616]", "[1.8446744073709552e19]"}, Case{"12345678", "12345678"},
        Case{"123456789", "123456789"}, Case{"[12345678.5]", "[12345678.5]"}, Case{"[1234.5]", "[1234.5]"},
        Case{"[12e2]", "[1200.0]"}, Case{"[12E2]", "[1200.0]"}, Case{"[1234567e1]", "[12345670.0]"},
        Case{"[12345678 , 1]", "[12345678,1]"}, Case{"{\"a\":12345678}", "{\"a\":12345678}"},
        Case{"[00000000000]", "invalid number at line 1 column 3"}, Case{"[12.]", "invalid number at line 1 column 5"},
        Case{"[12345678e]", "invalid number at line 1 column 11"}, Case{"[12x]", "expected `,` or `]` at line 1 column 4"},
        Case{"[1234567", "EOF while parsing a list at line 1 column 8"}));

// A map's members in its iteration order, and how many buckets hold them.
std::vector<std::string> listed(const json::JsonMap& map) {
  std::vector<std::string> members;
  for (const auto& [key, value] : map) members.push_back(key + "=" + json::write(value));
  members.push_back("buckets " + std::to_string(map.bucket_count()));
  return members;
}

json::JsonMap careful_map(std::string_view text) {
  json::TextReader reader(text);
  json::JsonMap map;
  EXPECT_TRUE(json::Codec<json::JsonMap>{}.read(reader, map));
  return map;
}

// A map read over the tape takes its members in the order the text reader
// takes them, keys given again included, so both iterate alike: callers see
// that order.
TEST(MapReads, IterateInTheTextReadersOrder) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"key" + std::to_string(i * 7 % 23) + "\": " + std::to_string(i) + ", ";
  text += "\"last\": [\"a\", {\"b\": null}]}";
  const auto fast = json::read<json::JsonMap>(text);
  ASSERT_TRUE(fast);
  EXPECT_EQ(listed(*fast), listed(careful_map(text)));
  EXPECT_EQ(fast->size(), 24u);
}

// Maps of every size up to where a hash map has grown a few times, filled
// over the tape, over the text, and member by member into a fresh map: all
// three iterate alike and keep as many buckets. Keys given again keep their
// last value in the place of their first.
class MapSizes : public ::testing::TestWithParam<int> {};

TEST_P(MapSizes, IterateAsAMapFilledFromFresh) {
  const int size = GetParam();
  std::string text = "{";
  json::JsonMap fresh;
  for (int i = 0; i < size; ++i) {
    const std::string key = "k" + std::to_string(i * 13 % 31);
    const std::string value = i % 3 == 0   ? "\"v" + std::to_string(i) + "\""
                              : i % 3 == 1 ? std::to_string(i)
                                           : "[" + std::to_string(i) + "]";
    text += (i == 0 ? "\"" : ", \"") + key + "\": " + value;
    fresh.insert_or_assign(key, *json::parse(value));
  }
  text += "}";
  const auto fast = json::read<json::JsonMap>(text);
  ASSERT_TRUE(fast);
  EXPECT_EQ(listed(*fast), listed(fresh));
  EXPECT_EQ(listed(careful_map(text)), listed(fresh));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MapSizes, ::testing::Range(0, 60));

// A string member of every length past the short-string room, plain, with
// an escape, with a non-ASCII byte, read into a record over the tape, over
// the text (a number too small for the tape sends it there) and from a
// parsed value, and read into a string that held something before: every
// byte is kept and nothing else.
TEST(StringReads, KeepEveryByteAtEveryLength) {
  for (int length = 0; length <= 40; ++length) {
    for (const std::string tail : {"", "\\n", "\\u00e9"}) {
      std::string written;
      for (int i = 0; i < length; ++i) written += static_cast<char>('a' + i % 26);
      std::string expected = written;
      written += tail;
      expected += tail.empty() ? "" : tail == "\\n" ? "\n" : "\u00e9";
      const std::string text = R"({"name": ")" + written + R"(", "weight": 1})";
      const std::string careful_text = R"({"name": ")" + written + R"(", "weight": 1, "x": 1e-400})";
      const auto fast = json::read<Leg>(text);
      const auto careful = json::read<Leg>(careful_text);
      const auto from_value = json::read_value<Leg>(*json::parse(text));
      ASSERT_TRUE(fast && careful && from_value) << text;
      EXPECT_EQ(fast->name, expected) << text;
      EXPECT_EQ(careful->name, expected) << careful_text;
      EXPECT_EQ(from_value->name, expected) << text;

      const std::string quoted = "\"" + written + "\"";
      std::string reused(50, 'z');
      json::TextReader reader(quoted);
      ASSERT_TRUE(json::Codec<std::string>::read(reader, reused));
      EXPECT_EQ(reused, expected) << written;
      json::TapeReader tape(quoted);
      ASSERT_TRUE(tape.ready());
      std::string reused_over_tape(50, 'z');
      ASSERT_TRUE(json::Codec<std::string>::read(tape, reused_over_tape));
      EXPECT_EQ(reused_over_tape, expected) << written;
    }
  }
}

}  // namespace tape_sample
