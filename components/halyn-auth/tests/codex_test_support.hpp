// Fixtures of the coding-agent credential tests: the fake keychain tool in
// place of the system's store for one test, with a state root of its own.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "credential_test_support.hpp"
#include "halyn/auth/codex.hpp"
#include "halyn/core/json.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "state_test_support.hpp"

namespace codex_test_support {

#if defined(HALYN_CHECKING_BUILD)
inline constexpr bool kCheckingBuild = true;
#else
inline constexpr bool kCheckingBuild = false;
#endif

// An access token whose payload is `claims`.
inline std::string token_of(const halyn_core::json::Json& claims) {
  return credential_test_support::token_with_claims(claims.dump());
}

// The claims of an account token: the auth namespace naming `account` and,
// when given, the profile namespace's e-mail.
inline halyn_core::json::Json account_claims(const std::string& account,
                                            const std::optional<std::string>& email = std::nullopt) {
  namespace codex = halyn_auth::codex;
  halyn_core::json::Json claims = halyn_core::json::Json::object();
  claims[std::string(codex::kAuthClaimNamespace)] = {{"chatgpt_account_id", account}};
  if (email) claims[std::string(codex::kProfileClaimNamespace)] = {{"email", *email}};
  return claims;
}

inline std::string account_token(const std::string& account, const std::optional<std::string>& email = std::nullopt) {
  return token_of(account_claims(account, email));
}

// The fake's item name for the credential.
inline const std::string kStoreKey = "halyn\nHALYN_OPENAI_CODEX_OAUTH";

// The process-wide secret store runs the fake tool (a checking build only).
struct FakeKeychain {
  state_test_support::StateRoot root;
  halyn_testing::FakeSecurityTool tool;
  halyn_testing::ScopedEnv tool_path{"HALYN_TEST_SECURITY_TOOL", tool.wrapper().string()};
  halyn_testing::ScopedEnv keychain_status{"HALYN_TEST_KEYCHAIN_STATUS", nullptr};
  halyn_testing::ScopedEnv keychain_path{"HALYN_KEYCHAIN_PATH", nullptr};
  halyn_testing::ScopedEnv agent_id{"HALYN_AGENT_ID", nullptr};

  // The credential item holds `value` (any text).
  void store_credential(const std::string& value) const {
    halyn_core::json::Json items = halyn_core::json::Json::object();
    items[kStoreKey] = value;
    tool.store(items.dump());
  }

  // What the credential item holds now; none when it is absent.
  std::optional<std::string> stored_value() const {
    std::ifstream in(tool.dir().path() / "store.json");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    auto items = halyn_core::json::parse(text.str());
    if (!items || !items->contains(kStoreKey)) return std::nullopt;
    return (*items)[kStoreKey].get<std::string>();
  }

  // The argv of every run so far.
  std::vector<halyn_core::json::Json> runs() const {
    std::vector<halyn_core::json::Json> argvs;
    for (const std::string& line : tool.log()) argvs.push_back(halyn_core::json::parse(line).value()["argv"]);
    return argvs;
  }
};

}  // namespace codex_test_support
