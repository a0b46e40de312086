#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "halyn/context/work_context.hpp"

using halyn_context::ContextErrc;
using halyn_context::WorkContext;

namespace {

struct ValidateCase {
  WorkContext context;
  std::optional<ContextErrc> error;  // none: accepted
};

constexpr auto kAuthority = ContextErrc::non_canonical_authority;
constexpr auto kOrganization = ContextErrc::non_canonical_organization;
constexpr auto kInvalid = ContextErrc::invalid_authority;

WorkContext base(std::string api_base) { return {std::move(api_base), "acct-1", std::nullopt}; }
WorkContext account(std::string id) { return {"https://api.example.com", std::move(id), std::nullopt}; }
WorkContext organization(std::string id) { return {"https://api.example.com", "acct-1", std::move(id)}; }

}  // namespace

TEST(WorkContextValidate, ChecksAuthorityAccountAndOrganisationInThatOrder) {
  const ValidateCase cases[] = {
      {base("https://api.example.com"), std::nullopt},
      {base("https://api.example.com/v1"), std::nullopt},
      {base("HTTPS://API.example.com"), std::nullopt},
      {base("https://api.example.com:8443"), std::nullopt},
      {base("http://localhost:8080"), std::nullopt},
      {base("http://LOCALHOST"), std::nullopt},
      {base("http://127.0.0.2"), std::nullopt},
      {base("http://127.1"), std::nullopt},
      {base("http://0x7f.0.0.1:9000"), std::nullopt},
      {base("http://%6Cocalhost"), std::nullopt},
      {base("http://10.0.0.5"), kAuthority},
      {base("http://192.168.1.1"), kAuthority},
      {base("http://api.example.com"), kAuthority},
      {base("http://localhost.example.com"), kAuthority},
      {base("http://128.0.0.1"), kAuthority},
      {base("http://[::1]"), kAuthority},
      {base("ftp://api.example.com"), kAuthority},
      {base("mailto:ops@example.com"), kAuthority},
      {base("https://user@api.example.com"), kAuthority},
      {base("https://user:pw@api.example.com"), kAuthority},
      {base("https://:pw@api.example.com"), kAuthority},
      {base("https://api.example.com?"), kAuthority},
      {base("https://api.example.com?a=1"), kAuthority},
      {base("https://api.example.com#"), kAuthority},
      {base("https://api.example.com/"), kAuthority},
      {base("https://api.example.com/v1/"), kAuthority},
      {base(""), kInvalid},
      {base("api.example.com"), kInvalid},
      {base("https://"), kInvalid},
      {base("https://api.example.com:99999"), kInvalid},
      {base("https://exa mple.com"), kInvalid},
      {account(std::string(256, 'a')), std::nullopt},
      {account("caf\xC3\xA9"), std::nullopt},
      {account(std::string(257, 'a')), kAuthority},
      {account(""), kAuthority},
      {account(" acct"), kAuthority},
      {account("acct\n"), kAuthority},
      {account("acct\xC2\xA0"), kAuthority},      // no-break space
      {account("\xE3\x80\x80" "acct"), kAuthority},  // ideographic space
      {account("a b"), std::nullopt},
      {organization(std::string(250, 'o') + "A9._-"), std::nullopt},
      {organization(std::string(257, 'o')), kOrganization},
      {organization(""), kOrganization},
      {organization("org one"), kOrganization},
      {organization("org/one"), kOrganization},
      {organization("org\xC3\xA9"), kOrganization},
      // the earliest failing rule decides
      {{"http://10.0.0.5", "acct-1", "bad org"}, kAuthority},
      {{"https://api.example.com", "", "bad org"}, kAuthority},
      {{"", "", "bad org"}, kInvalid},
  };
  for (const auto& c : cases) {
    auto result = c.context.validate();
    std::string label = c.context.api_base + " | " + c.context.account_id + " | " +
                        c.context.organization_id.value_or("<none>");
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << label << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value()) << label;
      EXPECT_EQ(result.error().kind, *c.error) << label;
    }
  }
}

TEST(WorkContextValidate, ReportsTheFixedTexts) {
  EXPECT_EQ(base("").validate().error().message, "invalid credential authority");
  EXPECT_EQ(base("https://x.example/").validate().error().message,
            "credential context requires a canonical authority and account");
  EXPECT_EQ(organization("").validate().error().message,
            "credential context requires a canonical organization id");
}

TEST(WorkContextEquality, ComparesEveryTextByteForByte) {
  const WorkContext personal{"https://api.example.com", "acct-1", std::nullopt};
  EXPECT_EQ(personal, (WorkContext{"https://api.example.com", "acct-1", std::nullopt}));
  EXPECT_NE(personal, (WorkContext{"https://api.example.com/", "acct-1", std::nullopt}));
  EXPECT_NE(personal, (WorkContext{"https://API.example.com", "acct-1", std::nullopt}));
  EXPECT_NE(personal, (WorkContext{"https://api.example.com", "acct-1 ", std::nullopt}));
  EXPECT_NE(personal, (WorkContext{"https://api.example.com", "acct-1", ""}));
  EXPECT_EQ((WorkContext{"https://a.example", "x", "org"}), (WorkContext{"https://a.example", "x", "org"}));
  EXPECT_NE((WorkContext{"https://a.example", "x", "org"}), (WorkContext{"https://a.example", "x", "Org"}));
}

TEST(WorkContextJson, ReadsObjectOrPositionalFormAndRefusesOtherMembers) {
  namespace json = halyn_core::json;
  struct Case {
    std::string text;
    std::optional<WorkContext> context;  // none: refused with `error`
    std::string error;  // the start of the reader's message
  };
  const WorkContext personal{"https://a.example", "acct", std::nullopt};
  const WorkContext org{"https://a.example", "acct", "org-1"};
  const Case cases[] = {
      {R"({"api_base":"https://a.example","account_id":"acct"})", personal, ""},
      {R"({"account_id":"acct","organization_id":null,"api_base":"https://a.example"})", personal, ""},
      {R"({"api_base":"https://a.example","account_id":"acct","organization_id":"org-1"})", org, ""},
      {R"(["https://a.example","acct"])", personal, ""},
      {R"(["https://a.example","acct","org-1"])", org, ""},
      {R"(["https://a.example","acct",null])", personal, ""},
      {R"({"api_base":"https://a.example","account_id":"acct","region":"eu"})", std::nullopt,
       "unknown field `region`, expected one of `api_base`, `account_id`, `organization_id`"},
      {R"({"api_base":"https://a.example","api_base":"https://b.example","account_id":"acct"})", std::nullopt,
       "duplicate field `api_base`"},
      {R"({"api_base":"https://a.example"})", std::nullopt, "missing field `account_id`"},
      {R"(["https://a.example"])", std::nullopt,
       "invalid length 1, expected struct WorkContext with 3 elements"},
      {R"(["https://a.example","acct","org-1","x"])", std::nullopt, ""},
      {R"({"api_base":"https://a.example","account_id":null})", std::nullopt, ""},
      {R"("https://a.example")", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto read = json::read<WorkContext>(c.text);
    if (c.context) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.context) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      if (!c.error.empty()) {
        EXPECT_TRUE(read.error().message.starts_with(c.error)) << c.text << ": " << read.error().message;
      }
    }
  }
}

TEST(WorkContextJson, WritesTheMembersInOrderAndLeavesAnAbsentOrganisationOut) {
  namespace json = halyn_core::json;
  EXPECT_EQ(json::write(WorkContext{"https://a.example", "acct", std::nullopt}),
            R"({"api_base":"https://a.example","account_id":"acct"})");
  EXPECT_EQ(json::write(WorkContext{"https://a.example", "acct", ""}),
            R"({"api_base":"https://a.example","account_id":"acct","organization_id":""})");
  EXPECT_EQ(json::to_value(WorkContext{"https://a.example", "acct", "o"}),
            (halyn_core::json::Json{{"account_id", "acct"}, {"api_base", "https://a.example"}, {"organization_id", "o"}}));
}
