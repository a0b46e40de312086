// Where the OpenRouter key comes from: the environment, the pasted entry and
// the OAuth entry of the secret store, in that order, and which source the
// process remembers. Runs the store against the fake keychain tool, so the
// store cases need a checking build.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "halyn/core/json.hpp"
#include "halyn/inference/openrouter/credential_source.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace openrouter_credential_test {

using halyn_core::json::Json;
using halyn_inference::openrouter::CredentialSource;
using halyn_testing::ScopedEnv;

#if defined(HALYN_CHECKING_BUILD)
constexpr bool kCheckingBuild = true;
#else
constexpr bool kCheckingBuild = false;
#endif

#define REQUIRE_CHECKING_BUILD()                                                   \
  do {                                                                             \
    if (!kCheckingBuild) GTEST_SKIP() << "not a checking build: no fake keychain"; \
  } while (false)

// A private state root, no agent identity and the fake keychain tool as the
// process-wide store; nothing remembered.
struct Fixture {
  halyn_testing::ScratchDir home;
  ScopedEnv halyn_home{"HALYN_HOME", home.path().string()};
  ScopedEnv agent_id{"HALYN_AGENT_ID", nullptr};
  ScopedEnv agent_token{"HALYN_AGENT_TOKEN", nullptr};
  halyn_testing::FakeSecurityTool tool;
  ScopedEnv tool_path{"HALYN_TEST_SECURITY_TOOL", tool.wrapper().string()};
  ScopedEnv keychain_status{"HALYN_TEST_KEYCHAIN_STATUS", nullptr};
  ScopedEnv env_key{"OPENROUTER_API_KEY", nullptr};
  ScopedEnv oauth_service{"HALYN_OPENROUTER_OAUTH_KEYCHAIN_SERVICE", nullptr};

  Fixture() { halyn_inference::openrouter::remember_credential_source(std::nullopt); }
  ~Fixture() { halyn_inference::openrouter::remember_credential_source(std::nullopt); }

  void store(const Json& items) const { tool.store(items.dump()); }
};

std::string item(std::string_view service, std::string_view account) {
  return std::string(service) + "\n" + std::string(account);
}

TEST(OpenRouterCredential, ResolvesTheFirstSourceHoldingAKeyAndRemembersIt) {
  REQUIRE_CHECKING_BUILD();
  struct Case {
    const char* name;
    const char* env;      // OPENROUTER_API_KEY; null: unset
    const char* service;  // HALYN_OPENROUTER_OAUTH_KEYCHAIN_SERVICE; null: unset
    Json items;
    const char* script;  // answers of the keychain tool's first runs
    std::optional<std::string> key;
    std::optional<CredentialSource> source;
  };
  const std::string pasted = item("halyn", "OPENROUTER_API_KEY");
  const std::string oauth = item("halyn", "OPENROUTER_OAUTH_API_KEY");
  const Case cases[] = {
      {"env key kept with its blanks", "  sk-env  ", nullptr, Json{{pasted, "p-key"}}, "[]", "  sk-env  ",
       CredentialSource::environment},
      {"blank env falls through to pasted", " \t ", nullptr, Json{{pasted, "p-key"}, {oauth, "o-key"}}, "[]", "p-key",
       CredentialSource::pasted},
      {"pasted key with blanks returned with them", nullptr, nullptr, Json{{pasted, " p-key "}}, "[]", " p-key ",
       CredentialSource::pasted},
      {"blank pasted falls through to oauth", nullptr, nullptr, Json{{pasted, "   "}, {oauth, "o-key"}}, "[]", "o-key",
       CredentialSource::oauth},
      {"unreadable pasted falls through to oauth", nullptr, nullptr, Json{{pasted, "p-key"}, {oauth, "o-key"}},
       R"([{"exit": 1, "stderr": "security: internal failure"}])", "o-key", CredentialSource::oauth},
      {"oauth under the configured service", nullptr, "other-service",
       Json{{oauth, "wrong"}, {item("other-service", "OPENROUTER_OAUTH_API_KEY"), "o-key"}}, "[]", "o-key",
       CredentialSource::oauth},
      {"no key anywhere", nullptr, nullptr, Json::object(), "[]", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f;
    ScopedEnv env{"OPENROUTER_API_KEY", c.env};
    ScopedEnv service{"HALYN_OPENROUTER_OAUTH_KEYCHAIN_SERVICE", c.service};
    f.store(c.items);
    f.tool.script(c.script);
    halyn_inference::openrouter::remember_credential_source(CredentialSource::oauth);
    auto resolved = halyn_inference::openrouter::resolve_credential();
    ASSERT_EQ(resolved.has_value(), c.key.has_value()) << c.name;
    if (resolved) {
      EXPECT_EQ(resolved->key.reveal(), *c.key) << c.name;
      EXPECT_EQ(resolved->source, *c.source) << c.name;
    }
    EXPECT_EQ(halyn_inference::openrouter::credential_source(), c.source) << c.name;
  }
}

TEST(OpenRouterCredential, TheRememberedSourceAnswersWithoutTheStoreUntilRefreshed) {
  REQUIRE_CHECKING_BUILD();
  Fixture f;
  f.store(Json{{item("halyn", "OPENROUTER_API_KEY"), "p-key"}});
  ASSERT_TRUE(halyn_inference::openrouter::resolve_credential());
  f.store(Json::object());
  const std::size_t runs = f.tool.log().size();

  EXPECT_EQ(halyn_inference::openrouter::credential_source(), CredentialSource::pasted);
  EXPECT_EQ(f.tool.log().size(), runs);

  EXPECT_EQ(halyn_inference::openrouter::refresh_credential_source(), std::nullopt);
  EXPECT_EQ(halyn_inference::openrouter::credential_source(), std::nullopt);
}

TEST(OpenRouterCredential, RefreshChecksWhichEntriesExistWithoutReadingThem) {
  REQUIRE_CHECKING_BUILD();
  struct Case {
    const char* name;
    const char* env;
    Json items;
    const char* keychain_status;  // the probe's answer; null: usable
    std::optional<CredentialSource> source;
  };
  const std::string pasted = item("halyn", "OPENROUTER_API_KEY");
  const std::string oauth = item("halyn", "OPENROUTER_OAUTH_API_KEY");
  const Case cases[] = {
      {"environment first", "sk-env", Json{{pasted, "p"}}, nullptr, CredentialSource::environment},
      {"blank pasted still exists", nullptr, Json{{pasted, " "}, {oauth, "o"}}, nullptr, CredentialSource::pasted},
      {"oauth alone", nullptr, Json{{oauth, "o"}}, nullptr, CredentialSource::oauth},
      {"a failed check counts as absent", nullptr, Json{{pasted, "p"}, {oauth, "o"}}, "open:-25294", std::nullopt},
      {"nothing", nullptr, Json::object(), nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f;
    ScopedEnv env{"OPENROUTER_API_KEY", c.env};
    ScopedEnv status{"HALYN_TEST_KEYCHAIN_STATUS", c.keychain_status};
    f.store(c.items);
    EXPECT_EQ(halyn_inference::openrouter::refresh_credential_source(), c.source) << c.name;
    EXPECT_EQ(halyn_inference::openrouter::credential_source(), c.source) << c.name;
    for (const std::string& run : f.tool.log()) {
      EXPECT_EQ(run.find("\"-g\""), std::string::npos) << c.name << ": a value was read: " << run;
    }
  }
}

TEST(OpenRouterCredential, TheOAuthServiceIsTheVariableUnchangedEvenWhenBlank) {
  struct Case {
    const char* value;
    std::string service;
  };
  const Case cases[] = {{nullptr, "halyn"}, {"custom", "custom"}, {"", ""}, {"  ", "  "}};
  for (const Case& c : cases) {
    ScopedEnv service{"HALYN_OPENROUTER_OAUTH_KEYCHAIN_SERVICE", c.value};
    EXPECT_EQ(halyn_inference::openrouter::oauth_keychain_service(), c.service) << (c.value ? c.value : "unset");
  }
}

}  // namespace openrouter_credential_test
