// The pretty JSON form of the work-contexts file and the TOML form of agent
// manifests.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "halyn/context/work_context.hpp"
#include "halyn/core/json_codec.hpp"

namespace work_context_forms_test {

using halyn_context::WorkContext;

const WorkContext kOrganisation{"https://a.b", "x", "o"};
const WorkContext kPersonal{"https://a.b", "x", std::nullopt};

TEST(WorkContextForms, PrettyJsonPutsEachMemberOnItsLineWithoutAFinalNewline) {
  EXPECT_EQ(halyn_core::json::write_pretty(kOrganisation),
            "{\n  \"api_base\": \"https://a.b\",\n  \"account_id\": \"x\",\n  \"organization_id\": \"o\"\n}");
  EXPECT_EQ(halyn_core::json::write_pretty(kPersonal), "{\n  \"api_base\": \"https://a.b\",\n  \"account_id\": \"x\"\n}");
}

TEST(WorkContextForms, TomlIsATableInDeclarationOrderAndReadsBackEqual) {
  EXPECT_EQ(halyn_context::write_toml(kOrganisation),
            "api_base = \"https://a.b\"\naccount_id = \"x\"\norganization_id = \"o\"\n");
  EXPECT_EQ(halyn_context::write_toml(kPersonal), "api_base = \"https://a.b\"\naccount_id = \"x\"\n");
  for (const WorkContext& context : {kOrganisation, kPersonal, WorkContext{"https://a.b", "acct \"7\"\n", "o"}}) {
    auto text = halyn_context::write_toml(context);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    EXPECT_EQ(halyn_context::read_toml(*text), context) << *text;
  }
}

TEST(WorkContextForms, TomlReadsFollowTheJsonRules) {
  struct Case {
    std::string document;
    std::optional<WorkContext> context;  // none: refused
  };
  const Case cases[] = {
      {"api_base = \"https://a.b\"\naccount_id = \"x\"\norganization_id = \"o\"\n", kOrganisation},
      {"account_id = \"x\"\napi_base = \"https://a.b\"\n", kPersonal},
      {"api_base = \"https://a.b\"\naccount_id = \"x\"\nextra = 1\n", std::nullopt},
      {"api_base = \"https://a.b\"\napi_base = \"https://c.d\"\naccount_id = \"x\"\n", std::nullopt},
      {"api_base = \"https://a.b\"\n", std::nullopt},
      {"api_base = 1\naccount_id = \"x\"\n", std::nullopt},
      {"api_base = \"https://a.b\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = halyn_context::read_toml(c.document);
    if (c.context) {
      EXPECT_EQ(read, *c.context) << c.document;
    } else {
      EXPECT_FALSE(read.has_value()) << c.document;
    }
  }
}

TEST(WorkContextForms, ATomlItemReadsAsATableOrAPositionalArray) {
  struct Case {
    std::string item;
    std::optional<WorkContext> context;  // none: refused
  };
  const Case cases[] = {
      {"{ api_base = \"https://a.b\", account_id = \"x\", organization_id = \"o\" }", kOrganisation},
      {"[\"https://a.b\", \"x\"]", kPersonal},
      {"[\"https://a.b\", \"x\", \"o\"]", kOrganisation},
      {"{ api_base = \"https://a.b\", account_id = \"x\", org = \"o\" }", std::nullopt},
      {"[\"https://a.b\"]", std::nullopt},
      {"[\"https://a.b\", \"x\", \"o\", \"p\"]", std::nullopt},
  };
  for (const Case& c : cases) {
    auto document = halyn_core::toml::read("context = " + c.item + "\n");
    ASSERT_TRUE(document.has_value()) << c.item;
    auto read = halyn_context::read_toml_item((*document)["context"]);
    if (c.context) {
      EXPECT_EQ(read, *c.context) << c.item;
    } else {
      EXPECT_FALSE(read.has_value()) << c.item;
    }
  }
}

}  // namespace work_context_forms_test
