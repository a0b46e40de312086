// Fixtures of the coding-agent credential tests: the fake keychain tool in
// place of the system's store for one test, with a state root of its own.
#pragma once

#include <string>
#include <vector>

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

  // The argv of every run so far.
  std::vector<halyn_core::json::Json> runs() const {
    std::vector<halyn_core::json::Json> argvs;
    for (const std::string& line : tool.log()) argvs.push_back(halyn_core::json::parse(line).value()["argv"]);
    return argvs;
  }
};

}  // namespace codex_test_support
