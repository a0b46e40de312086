// Sign-in probes over home trees whose credential files hold dummy values:
// only file presence, member names and emptiness decide.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agents_fixtures.hpp"
#include "halyn/external_agents/adapters/claude_code.hpp"
#include "halyn/external_agents/adapters/codex.hpp"
#include "halyn/external_agents/adapters/gemini.hpp"
#include "halyn/external_agents/adapters/mini_swe_agent.hpp"

namespace auth_probes_test {

using namespace halyn_external_agents;
using agents_fixtures::write_file;

// Files under home, by relative path; a path ending in "/" is an empty directory.
using Tree = std::map<std::string, std::string>;

struct Case {
  const char* name;
  Tree files;
  AuthKind expected;
};

void check(AuthKind (*probe)(const std::filesystem::path&), const std::vector<Case>& cases) {
  agents_fixtures::CleanEnvironment clean;
  for (const Case& c : cases) {
    auto home = agents_fixtures::tree();
    for (const auto& [path, content] : c.files) {
      if (path.ends_with("/")) {
        std::filesystem::create_directories(home.path() / path);
      } else {
        write_file(home.path() / path, content);
      }
    }
    EXPECT_EQ(probe(home.path()), c.expected) << c.name;
  }
}

TEST(AuthProbes, ClaudeCode) {
  check(claude_code::probe_auth,
        {
            {"both files: the first only",
             {{".claude/.credentials.json", R"({"x":"d"})"}, {".claude/auth.json", R"({"primaryApiKey":"d"})"}},
             AuthKind::unknown},
            {"top-level array", {{".claude/.credentials.json", R"(["claudeAiOauth"])"}}, AuthKind::unknown},
            {"claudeAiOauth", {{".claude/.credentials.json", R"({"claudeAiOauth":{"t":"d"}})"}}, AuthKind::subscription},
            {"API_KEY", {{".claude/.credentials.json", R"({"API_KEY":"d"})"}}, AuthKind::api_key},
            {"primaryApiKey in auth.json", {{".claude/auth.json", R"({"primaryApiKey":"d"})"}}, AuthKind::api_key},
            {"no .claude", {}, AuthKind::unauthenticated},
            {"empty .claude", {{".claude/", ""}}, AuthKind::unknown},
        });
}

TEST(AuthProbes, Codex) {
  check(codex::probe_auth, {
                               {"OPENAI_API_KEY", {{".codex/auth.json", R"({"OPENAI_API_KEY":"d"})"}}, AuthKind::api_key},
                               {"tokens", {{".codex/auth.json", R"({"tokens":{"a":"d"}})"}}, AuthKind::subscription},
                               {"empty object", {{".codex/auth.json", "{}"}}, AuthKind::unknown},
                               {"unparsable", {{".codex/auth.json", "{"}}, AuthKind::unknown},
                               {".codex without auth.json", {{".codex/", ""}}, AuthKind::unknown},
                               {"no .codex", {}, AuthKind::unauthenticated},
                           });
}

TEST(AuthProbes, GeminiCli) {
  check(gemini::probe_auth,
        {
            {"unparsable oauth_creds.json beside a key-naming settings.json",
             {{".gemini/oauth_creds.json", "not json"}, {".gemini/settings.json", R"({"apiKey":"d"})"}},
             AuthKind::unknown},
            {"oauth_creds.json with a refresh token",
             {{".gemini/oauth_creds.json", R"({"refresh_token":"d"})"}},
             AuthKind::subscription},
            {"settings.json naming a key", {{".gemini/settings.json", R"({"apiKey":"d"})"}}, AuthKind::api_key},
            {"settings.json without key names", {{".gemini/settings.json", R"({"theme":"d"})"}}, AuthKind::unknown},
            {"no .gemini", {}, AuthKind::unauthenticated},
        });
}

constexpr const char* kEnvFile = "Library/Application Support/mini-swe-agent/.env";

TEST(AuthProbes, MiniSweAgentKeyNamesInItsEnvFile) {
  check(mini_swe_agent::probe_auth, {
                                        {"no .env", {}, AuthKind::unauthenticated},
                                        {"export, spaces and a quoted value",
                                         {{kEnvFile, "export OPENAI_API_KEY = 'x'\n"}},
                                         AuthKind::api_key},
                                        {"only quotes", {{kEnvFile, "OPENAI_API_KEY=\"\"\n"}}, AuthKind::unauthenticated},
                                        {"comment", {{kEnvFile, "# OPENAI_API_KEY=x\n"}}, AuthKind::unauthenticated},
                                        {"lower-case name", {{kEnvFile, "openai_api_key=x\n"}}, AuthKind::unauthenticated},
                                        {"carriage return", {{kEnvFile, "A=1\r\nGROQ_API_KEY=x\r\n"}}, AuthKind::api_key},
                                        {"not UTF-8", {{kEnvFile, "GROQ_API_KEY=\xff\n"}}, AuthKind::unauthenticated},
                                        {"not a provider key", {{kEnvFile, "MY_API_KEY=x"}}, AuthKind::unauthenticated},
                                    });
}

TEST(AuthProbes, MiniSweAgentKeyNamesInTheEnvironment) {
  agents_fixtures::CleanEnvironment clean;
  auto home = agents_fixtures::tree();
  {
    halyn_testing::ScopedEnv empty("OPENAI_API_KEY", "");
    EXPECT_EQ(mini_swe_agent::probe_auth(home.path()), AuthKind::unauthenticated);
  }
  halyn_testing::ScopedEnv groq("GROQ_API_KEY", "d");
  halyn_testing::ScopedEnv anthropic("ANTHROPIC_API_KEY", "d");
  write_file(home.path() / "config" / ".env", "XAI_API_KEY=d\nGROQ_API_KEY=d\n");
  halyn_testing::ScopedEnv config("MSWEA_GLOBAL_CONFIG_DIR", (home.path() / "config").string());
  EXPECT_EQ(mini_swe_agent::global_env_file(home.path()), home.path() / "config" / ".env");
  const auto keys = mini_swe_agent::resolvable_provider_keys(home.path());
  EXPECT_EQ(keys.from_environment, (std::vector<std::string>{"ANTHROPIC_API_KEY", "GROQ_API_KEY"}));
  EXPECT_EQ(keys.in_global_env_file, (std::vector<std::string>{"GROQ_API_KEY", "XAI_API_KEY"}));
  EXPECT_EQ(mini_swe_agent::probe_auth(home.path()), AuthKind::api_key);
}

TEST(AuthProbes, EnvFileLines) {
  struct LineCase {
    const char* line;
    std::optional<std::string> key;
  };
  const std::vector<LineCase> cases = {
      {"  KEY=v  ", "KEY"},      {"export KEY=\"v\"", "KEY"}, {"KEY = ' v '", "KEY"}, {"KEY='\"'", std::nullopt},
      {"=v", std::nullopt},      {"KEY", std::nullopt},       {"#KEY=v", std::nullopt}, {"", std::nullopt},
      {"A=b=c", "A"},            {"exportKEY=v", "exportKEY"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(mini_swe_agent::env_file_key_names(c.line), c.key) << c.line;
}

}  // namespace auth_probes_test
