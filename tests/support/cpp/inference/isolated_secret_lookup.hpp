// A named-credential lookup that sees only the environment: it reads the
// environment, then the state root's env file, then the secret store, so an
// empty home and a fake store keep the machine's own credentials out.
#pragma once

#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace inference_tests {

struct IsolatedSecretLookup {
  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv halyn_home{"HALYN_HOME", home.path().string()};
  halyn_testing::ScopedEnv agent_id{"HALYN_AGENT_ID", nullptr};
  halyn_testing::ScopedEnv agent_token{"HALYN_AGENT_TOKEN", nullptr};
  halyn_testing::FakeSecurityTool tool;
  halyn_testing::ScopedEnv tool_path{"HALYN_TEST_SECURITY_TOOL", tool.wrapper().string()};
};

}  // namespace inference_tests
