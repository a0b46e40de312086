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

}  // namespace toml_test
