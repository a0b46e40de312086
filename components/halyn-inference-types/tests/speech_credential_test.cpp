// The speech tasks' credential resolver gives what the named-credential
// lookup gives: the environment, the state root's env file, the store, or
// nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "halyn/inference/tasks/synthesize.hpp"
#include "halyn/inference/tasks/transcribe.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace speech_credential_test {

using halyn_testing::ScopedEnv;

#if defined(HALYN_CHECKING_BUILD)
constexpr bool kCheckingBuild = true;
#else
constexpr bool kCheckingBuild = false;
#endif

std::optional<std::string> revealed(const std::optional<halyn_core::SecretText>& value) {
  if (!value) return std::nullopt;
  return value->reveal();
}

TEST(SpeechCredential, ResolvesLikeTheNamedLookup) {
  halyn_testing::ScratchDir home;
  ScopedEnv halyn_home{"HALYN_HOME", home.path().string()};
  ScopedEnv agent_id{"HALYN_AGENT_ID", nullptr};
  ScopedEnv agent_token{"HALYN_AGENT_TOKEN", nullptr};
  halyn_testing::FakeSecurityTool tool;
  ScopedEnv tool_path{"HALYN_TEST_SECURITY_TOOL", tool.wrapper().string()};
  std::ofstream(home.path() / "env") << "FROM_FILE_KEY=file-value\n";
  ScopedEnv from_env{"SPEECH_TEST_ENV_KEY", "env-value"};
  ScopedEnv unset{"SPEECH_TEST_ABSENT_KEY", nullptr};

  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"SPEECH_TEST_ENV_KEY", "env-value"}, {"FROM_FILE_KEY", "file-value"}, {"SPEECH_TEST_ABSENT_KEY", std::nullopt}};
  for (const auto& c : cases) {
    if (!c.expected && !kCheckingBuild) continue;  // the system store might hold anything
    EXPECT_EQ(revealed(halyn_inference::tasks::transcribe::resolve_provider_credential_for_request(c.name)), c.expected)
        << c.name;
    EXPECT_EQ(revealed(halyn_inference::tasks::synthesize::resolve_provider_credential_for_request(c.name)), c.expected)
        << c.name;
  }
}

}  // namespace speech_credential_test
