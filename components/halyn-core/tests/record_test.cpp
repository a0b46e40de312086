// The record toolkit on a small sample: object and array forms, defaults,
// optional fields, an enumeration and a tagged union, read from text and from
// parsed values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/record.hpp"

namespace sample {

using halyn_core::json::Json;

enum class Color { red, dark_blue };

inline const auto& json_enum(std::type_identity<Color>) {
  static const halyn_core::json::Enumeration<Color> e({{Color::red, "red"}, {Color::dark_blue, "dark_blue"}});
  return e;
}

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

inline const auto& json_record(std::type_identity<Point>) {
  using namespace halyn_core::json;
  static const Record<Point> r("Point", {field("x", &Point::x), field("y", &Point::y).or_default()});
  return r;
}

struct Circle {
  double radius = 0;
  friend bool operator==(const Circle&, const Circle&) = default;
};
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};

inline const auto& json_record(std::type_identity<Circle>) {
  using namespace halyn_core::json;
  static const Record<Circle> r("Circle", {field("radius", &Circle::radius)});
  return r;
}
inline const auto& json_record(std::type_identity<Nothing>) {
  static const halyn_core::json::Record<Nothing> r("Nothing", {});
  return r;
}

struct Shape : std::variant<Circle, Point, Nothing> {
  using variant::variant;
};

inline const auto& json_tagged(std::type_identity<Shape>) {
  using namespace halyn_core::json;
  static const Tagged<Shape> t("Shape", "type",
                               {alternative<Circle>("circle"), alternative<Point>("point"), alternative<Nothing>("nothing")});
  return t;
}

struct Sample {
  std::string id = "fresh";
  Color color = Color::red;
  std::optional<std::string> note;
  std::uint32_t retries = 3;
  std::vector<Point> points;
  std::optional<Shape> shape;
  std::map<std::string, Json> extra;
};

inline const auto& json_record(std::type_identity<Sample>) {
  using namespace halyn_core::json;
  static const Record<Sample> r("Sample", {
                                              field("id", &Sample::id).or_else([] { return std::string("made"); }),
                                              field("color", &Sample::color),
                                              field("note", &Sample::note),
                                              field("retries", &Sample::retries).or_default(),
                                              field("points", &Sample::points).or_default(),
                                              field("shape", &Sample::shape),
                                              field("extra", &Sample::extra).or_default(),
                                          });
  return r;
}

// A record completed and checked after reading, with a flag written only
// when set.
struct Window {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
  bool open = false;
};

inline const auto& json_record(std::type_identity<Window>) {
  using namespace halyn_core::json;
  static const Record<Window> r =
      Record<Window>("Window", {field("start", &Window::start), field("end", &Window::end),
                                field("open", &Window::open).or_default().omit_if([](bool b) { return !b; })})
          .finish([](Window& w) -> Status {
            if (!w.end) w.end = w.start;
            if (*w.end < w.start) return std::unexpected(custom_fault("end before start"));
            return {};
          });
  return r;
}

// A type with a JSON form of its own: "major.minor".
struct Version {
  int major = 0;
  int minor = 0;
};

struct VersionCodec {
  halyn_core::json::Status read(halyn_core::json::Reader& r, Version& out) const {
    HALYN_ASSIGN_OR_RETURN(const std::string_view text, r.read_string("a version \"major.minor\""));
    if (std::sscanf(std::string(text).c_str(), "%d.%d", &out.major, &out.minor) != 2)
      return r.fail(halyn_core::json::invalid_value(halyn_core::json::describe_string(text), "major.minor"));
    return {};
  }
  void write(halyn_core::json::Writer& w, const Version& v) const {
    w.string(std::to_string(v.major) + "." + std::to_string(v.minor));
  }
};

inline VersionCodec json_codec(std::type_identity<Version>) { return {}; }

// Unknown keys refused.
struct Strict {
  std::string a;
  std::string b;
};

inline const auto& json_record(std::type_identity<Strict>) {
  using namespace halyn_core::json;
  static const Record<Strict> r =
      Record<Strict>("Strict", {field("a", &Strict::a), field("b", &Strict::b).or_default()}).deny_unknown_fields();
  return r;
}

// Object form only, the second with a text of its own for what it expects.
struct Span {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

inline const auto& json_record(std::type_identity<Span>) {
  using namespace halyn_core::json;
  static const Record<Span> r =
      Record<Span>("Span", {field("from", &Span::from), field("to", &Span::to).or_default()}).deny_array_form();
  return r;
}

struct Label {
  std::string label;
};

inline const auto& json_record(std::type_identity<Label>) {
  using namespace halyn_core::json;
  static const Record<Label> r =
      Record<Label>("Label", {field("label", &Label::label)}).deny_array_form("an object with a `label` field");
  return r;
}

// A per-field codec: an integer from 0 to 100.
struct Percent {
  halyn_core::json::Status read(halyn_core::json::Reader& r, std::uint32_t& out) const {
    using namespace halyn_core::json;
    if (auto s = Codec<std::uint32_t>::read(r, out); !s) return s;
    if (out > 100) return r.fail(invalid_value(describe(Number::of_unsigned(out)), "a percentage"));
    return {};
  }
  void write(halyn_core::json::Writer& w, std::uint32_t v) const { w.unsigned_integer(v); }
};

struct Gauge {
  std::uint32_t level = 0;
  std::optional<std::uint32_t> alarm;
};

inline const auto& json_record(std::type_identity<Gauge>) {
  using namespace halyn_core::json;
  static const Record<Gauge> r(
      "Gauge", {field("level", &Gauge::level).with(Percent{}), field("alarm", &Gauge::alarm).with(Percent{})});
  return r;
}

// Field names are written as they are unless they need escaping.
struct Quoted {
  std::int64_t said = 0;
  std::int64_t plain = 0;
};

inline const auto& json_record(std::type_identity<Quoted>) {
  using namespace halyn_core::json;
  static const Record<Quoted> r("Quoted", {field("say \"hi\"\n", &Quoted::said), field("plain", &Quoted::plain)});
  return r;
}

// A field read under a second key, and an optional field a positional
// array must still reach.
struct Voice {
  std::string text;
  std::optional<std::string> model;
  std::optional<std::string> reference;
  bool strict = false;
};

inline const auto& json_record(std::type_identity<Voice>) {
  using namespace halyn_core::json;
  static const Record<Voice> r("Voice", {field("text", &Voice::text), field("model", &Voice::model).counted_in_array(),
                                         field("reference", &Voice::reference).also_accepts("ref"),
                                         field("strict", &Voice::strict).or_default()});
  return r;
}

}  // namespace sample

namespace {

namespace json = halyn_core::json;
using json::Json;
using sample::Color;
using sample::Sample;

std::string read_error(std::string_view text) {
  auto r = json::read<Sample>(text);
  return r ? std::string("<ok>") : r.error().message;
}

std::string read_value_error(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return "<bad json: " + value.error().message + ">";
  auto r = json::read_value<Sample>(*value);
  return r ? std::string("<ok>") : r.error().message;
}

TEST(Record, ObjectFormFillsDefaultsAndWritesInDeclarationOrder) {
  auto s = json::read<Sample>(R"({"color":"dark_blue","unknown":[1,{"a":2}]})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->id, "made");
  EXPECT_EQ(s->color, Color::dark_blue);
  EXPECT_FALSE(s->note);
  EXPECT_EQ(s->retries, 3u);
  EXPECT_EQ(json::write(*s), R"({"id":"made","color":"dark_blue","retries":3,"points":[],"extra":{}})");
}

// Notes the keys of the outermost object in the order they come, and
// whether it claims to order members itself.
class KeyOrder final : public json::Writer {
 public:
  explicit KeyOrder(bool orders) : orders_(orders) {}
  std::vector<std::string> keys;

  void null() override {}
  void boolean(bool) override {}
  void unsigned_integer(std::uint64_t) override {}
  void signed_integer(std::int64_t) override {}
  void floating(double) override {}
  void string(std::string_view) override {}
  void begin_array() override { ++depth_; }
  void end_array() override { --depth_; }
  void begin_object() override { ++depth_; }
  void key(std::string_view key) override {
    if (depth_ == 1) keys.emplace_back(key);
  }
  void end_object() override { --depth_; }
  void value(const Json&) override {}
  bool orders_members() const override { return orders_; }

 private:
  bool orders_;
  int depth_ = 0;
};

// A writer that orders members is given a record's fields in key order; any
// other gets them in declaration order. The value built either way is the
// one the text reads back as.
TEST(Record, FieldsComeInKeyOrderToAWriterThatOrdersMembers) {
  auto s = json::read<Sample>(
      R"({"id":"x","color":"red","note":"n","retries":0,"points":[{"y":1,"x":2}],"shape":{"type":"point","y":4,"x":3},"extra":{"b":1,"a":[]}})");
  ASSERT_TRUE(s) << s.error().message;
  KeyOrder declared(false);
  json::Codec<Sample>::write(declared, *s);
  EXPECT_EQ(declared.keys, (std::vector<std::string>{"id", "color", "note", "retries", "points", "shape", "extra"}));
  KeyOrder ordered(true);
  json::Codec<Sample>::write(ordered, *s);
  EXPECT_EQ(ordered.keys, (std::vector<std::string>{"color", "extra", "id", "note", "points", "retries", "shape"}));

  auto parsed = json::parse(json::write(*s));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(json::to_value(*s), *parsed);
  std::string built;
  std::string read_back;
  json::write_value(built, json::to_value(*s));
  json::write_value(read_back, *parsed);
  EXPECT_EQ(built, read_back);
}

TEST(Record, ArrayFormTakesFieldsInOrderWithTrailingDefaults) {
  auto s = json::read<Sample>(R"(["a1","red",null,7,[[1,2],{"x":3}]])");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->id, "a1");
  EXPECT_EQ(s->retries, 7u);
  ASSERT_EQ(s->points.size(), 2u);
  EXPECT_EQ(s->points[0], (sample::Point{1, 2}));
  EXPECT_EQ(s->points[1], (sample::Point{3, 0}));
}

TEST(Record, OptionalAndTaggedMembersRoundTrip) {
  const std::string text =
      R"({"id":"x","color":"red","note":"n","retries":0,"points":[],"shape":{"type":"circle","radius":1.5},"extra":{"b":1,"a":[]}})";
  auto s = json::read<Sample>(text);
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE(s->shape);
  EXPECT_EQ(std::get<sample::Circle>(*s->shape).radius, 1.5);
  EXPECT_EQ(json::write(*s), text.substr(0, text.find(R"("extra")")) + R"("extra":{"a":[],"b":1}})");
  auto v = json::to_value(*s);
  auto back = json::read_value<Sample>(v);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(json::write(*back), json::write(*s));
}

TEST(Record, TaggedUnionKindWithoutFields) {
  auto s = json::read<Sample>(R"({"color":"red","shape":{"type":"nothing","ignored":1}})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(std::holds_alternative<sample::Nothing>(*s->shape));
  EXPECT_EQ(json::write(*s->shape, json::Codec<sample::Shape>{}), R"({"type":"nothing"})");
}

TEST(Record, TaggedUnionArrayForm) {
  using sample::Shape;
  auto circle = json::read<Shape>(R"(["circle", 2.5])");
  ASSERT_TRUE(circle) << circle.error().message;
  EXPECT_EQ(std::get<sample::Circle>(*circle).radius, 2.5);
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"(["circle"])", "invalid length 0, expected struct Circle with 1 element"},
      {R"(["circle",1,2])", "invalid length 2, expected 1 element in sequence"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"(["disc"])", "unknown variant `disc`, expected one of `circle`, `point`, `nothing` at line 1 column 7"},
      {R"("circle")", "invalid type: string \"circle\", expected internally tagged enum Shape at line 1 column 8"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto r = json::read<Shape>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  // Inside a container the kind's faults take the place of the container's end.
  EXPECT_EQ(read_error(R"({"color":"red","shape":["circle",1,2]})"),
            "invalid length 2, expected 1 element in sequence at line 1 column 38");
}

TEST(Record, FinishCompletesAndChecksAfterReading) {
  using sample::Window;
  auto w = json::read<Window>(R"({"start":5})");
  ASSERT_TRUE(w);
  EXPECT_EQ(json::write(*w), R"({"start":5,"end":5})");
  w->open = true;
  EXPECT_EQ(json::write(*w), R"({"start":5,"end":5,"open":true})");
  EXPECT_EQ(json::read<Window>(R"({"start":5,"end":1})").error().message, "end before start");
  EXPECT_EQ(json::read<std::vector<Window>>(R"([{"start":5,"end":1}])").error().message,
            "end before start at line 1 column 21");
}

TEST(Record, FieldNamesThatNeedEscapingAreEscaped) {
  const std::string text = R"({"say \"hi\"\n":7,"plain":8})";
  EXPECT_EQ(json::write(sample::Quoted{7, 8}), text);
  auto q = json::read<sample::Quoted>(text);
  ASSERT_TRUE(q) << q.error().message;
  EXPECT_EQ(q->said, 7);
}

TEST(Record, FieldWithACodecOfItsOwn) {
  auto g = json::read<sample::Gauge>(R"({"level":40,"alarm":null})");
  ASSERT_TRUE(g);
  EXPECT_EQ(json::write(*g), R"({"level":40})");
  EXPECT_EQ(json::read<sample::Gauge>(R"({"level":101})").error().message,
            "invalid value: integer `101`, expected a percentage at line 1 column 12");
  EXPECT_EQ(json::read<sample::Gauge>(R"({"level":1,"alarm":300})").error().message,
            "invalid value: integer `300`, expected a percentage at line 1 column 22");
  EXPECT_EQ(json::read<sample::Gauge>(R"({"level":-1})").error().message,
            "invalid value: integer `-1`, expected u32 at line 1 column 11");
}

TEST(Record, UnknownFieldsRefusedWhenDeclaredSo) {
  EXPECT_TRUE(json::read<sample::Strict>(R"({"a":"x","b":"y"})"));
  EXPECT_EQ(json::read<sample::Strict>(R"({"a":"x","c":2})").error().message,
            "unknown field `c`, expected `a` or `b` at line 1 column 12");
  EXPECT_EQ(json::read_value<sample::Strict>(*json::parse(R"({"a":"x","c":2})")).error().message,
            "unknown field `c`, expected `a` or `b`");
}

TEST(Record, ArrayFormRefusedWhenDeclaredSo) {
  struct Case {
    std::string (*read)(std::string_view text, bool from_value);
    const char* text;
    const char* from_text;
    const char* from_value;
  };
  const auto span = [](std::string_view text, bool from_value) -> std::string {
    auto r = from_value ? json::read_value<sample::Span>(*json::parse(text)) : json::read<sample::Span>(text);
    return r ? json::write(*r) : r.error().message;
  };
  const auto label = [](std::string_view text, bool from_value) -> std::string {
    auto r = from_value ? json::read_value<sample::Label>(*json::parse(text)) : json::read<sample::Label>(text);
    return r ? json::write(*r) : r.error().message;
  };
  const Case cases[] = {
      {span, R"({"from":1})", R"({"from":1,"to":0})", R"({"from":1,"to":0})"},
      {span, "[1,2]", "invalid type: sequence, expected struct Span at line 1 column 0",
       "invalid type: sequence, expected struct Span"},
      {span, "[]", "invalid type: sequence, expected struct Span at line 1 column 0",
       "invalid type: sequence, expected struct Span"},
      {span, "7", "invalid type: integer `7`, expected struct Span at line 1 column 1",
       "invalid type: integer `7`, expected struct Span"},
      {label, R"(["x"])", "invalid type: sequence, expected an object with a `label` field at line 1 column 0",
       "invalid type: sequence, expected an object with a `label` field"},
      {label, "true", "invalid type: boolean `true`, expected an object with a `label` field at line 1 column 4",
       "invalid type: boolean `true`, expected an object with a `label` field"},
      {label, "{}", "missing field `label` at line 1 column 2", "missing field `label`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(c.text, false), c.from_text) << c.text;
    EXPECT_EQ(c.read(c.text, true), c.from_value) << c.text;
  }
}

TEST(Record, TypeWithACodecOfItsOwn) {
  auto v = json::read<std::vector<sample::Version>>(R"(["1.2","10.0"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::write(*v), R"(["1.2","10.0"])");
  EXPECT_EQ(json::read<sample::Version>(R"("x")").error().message,
            "invalid value: string \"x\", expected major.minor at line 1 column 3");
}

struct ErrorCase {
  const char* text;
  const char* message;
};

class RecordTextErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RecordTextErrors, Message) { EXPECT_EQ(read_error(GetParam().text), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordTextErrors,
    ::testing::Values(
        ErrorCase{"{}", "missing field `color` at line 1 column 2"},
        ErrorCase{R"({"Color":"red"})", "missing field `color` at line 1 column 15"},
        ErrorCase{R"({"color":"red","id":"a","id":"b"})", "duplicate field `id` at line 1 column 28"},
        ErrorCase{"[]", "invalid length 1, expected struct Sample with 7 elements at line 1 column 2"},
        ErrorCase{R"(["a"])", "invalid length 1, expected struct Sample with 7 elements at line 1 column 5"},
        ErrorCase{R"(["a","red",null,3,[],null,{},1])", "trailing characters at line 1 column 30"},
        ErrorCase{"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        ErrorCase{R"("s")", "invalid type: string \"s\", expected struct Sample at line 1 column 3"},
        ErrorCase{R"({"color":"Red"})", "unknown variant `Red`, expected `red` or `dark_blue` at line 1 column 14"},
        ErrorCase{R"({"color":{"red":null}})", "<ok>"},
        ErrorCase{R"({"color":{"red":1}})", "invalid type: integer `1`, expected unit at line 1 column 17"},
        ErrorCase{R"({"color":5})", "expected value at line 1 column 10"},
        ErrorCase{R"({"color":"red","retries":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 27"},
        ErrorCase{R"({"color":"red","retries":1.5})",
                  "invalid type: floating point `1.5`, expected u32 at line 1 column 28"},
        ErrorCase{R"({"color":"red","retries":4294967296})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
        ErrorCase{R"({"color":"red","retries":null})", "invalid type: null, expected u32 at line 1 column 29"},
        ErrorCase{R"({"color":"red","note":null})", "<ok>"},
        ErrorCase{R"({"color":"red","note":5})", "invalid type: integer `5`, expected a string at line 1 column 23"},
        ErrorCase{R"({"color":"red","points":[{"y":1}]})", "missing field `x` at line 1 column 32"},
        ErrorCase{R"({"color":"red","shape":{"radius":1}})", "missing field `type` at line 1 column 35"},
        ErrorCase{R"({"color":"red","shape":{"type":"square"}})",
                  "unknown variant `square`, expected one of `circle`, `point`, `nothing` at line 1 column 39"},
        ErrorCase{R"({"color":"red","shape":{"type":"circle"}})", "missing field `radius` at line 1 column 41"},
        ErrorCase{R"({"color":"red","shape":{"type":"circle","type":"point"}})",
                  "duplicate field `type` at line 1 column 46"},
        ErrorCase{R"({"color":"red",)", "EOF while parsing a value at line 1 column 15"},
        ErrorCase{R"({"color":"red" "x":1})", "expected `,` or `}` at line 1 column 16"}));

class RecordValueErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RecordValueErrors, Message) { EXPECT_EQ(read_value_error(GetParam().text), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordValueErrors,
    ::testing::Values(ErrorCase{"{}", "missing field `color`"},
                      ErrorCase{"[]", "invalid length 1, expected struct Sample with 7 elements"},
                      ErrorCase{R"(["a","red",null,3,[],null,{},1])",
                                "invalid length 8, expected fewer elements in array"},
                      ErrorCase{"5", "invalid type: integer `5`, expected struct Sample"},
                      ErrorCase{R"({"color":5})", "invalid type: integer `5`, expected string or map"},
                      ErrorCase{R"({"color":{}})", "invalid value: map, expected map with a single key"},
                      ErrorCase{R"({"color":"Red"})", "unknown variant `Red`, expected `red` or `dark_blue`"},
                      ErrorCase{R"({"color":"red","retries":-1})", "invalid value: integer `-1`, expected u32"},
                      ErrorCase{R"({"color":"red","shape":{"type":"circle"}})", "missing field `radius`"}));

struct VoiceCase {
  const char* text;
  const char* outcome;  // "reference|model" when read, else the fault
};

class RecordAliasAndCountedField : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(RecordAliasAndCountedField, FromValue) {
  auto value = json::parse(GetParam().text);
  ASSERT_TRUE(value) << value.error().message;
  auto r = json::read_value<sample::Voice>(*value);
  const std::string got =
      r ? r->reference.value_or("-") + "|" + r->model.value_or("-") : r.error().message;
  EXPECT_EQ(got, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordAliasAndCountedField,
    ::testing::Values(VoiceCase{R"({"text":"t","ref":"a"})", "a|-"},
                      VoiceCase{R"({"text":"t","reference":"b"})", "b|-"},
                      VoiceCase{R"({"text":"t","ref":"a","reference":"b"})", "duplicate field `reference`"},
                      VoiceCase{R"({"text":"t","ref":null})", "-|-"},
                      VoiceCase{R"({"text":"t"})", "-|-"},
                      VoiceCase{R"(["t"])", "invalid length 1, expected struct Voice with 4 elements"},
                      VoiceCase{R"(["t",null])", "-|-"},
                      VoiceCase{R"(["t","m","r"])", "r|m"},
                      VoiceCase{R"([])", "invalid length 0, expected struct Voice with 4 elements"}));

TEST(Record, AliasReadsFromTextAndIsNeverWritten) {
  auto r = json::read<sample::Voice>(R"({"ref":"a","text":"t"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(json::write(*r), R"({"text":"t","reference":"a","strict":false})");
  EXPECT_EQ(json::read<sample::Voice>(R"({"reference":"b","ref":"a","text":"t"})").error().message,
            "duplicate field `reference` at line 1 column 22");
}

}  // namespace
