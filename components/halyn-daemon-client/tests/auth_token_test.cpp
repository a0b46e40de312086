#include <filesystem>
#include <fstream>

#include "halyn/testing/daemon_client_fixture.hpp"
#include "halyn/daemon_client/auth_token.hpp"

namespace client_test {
namespace {

using AuthTokenTest = ClientTest;
using halyn_daemon_client::read_auth_token_file;
using halyn_daemon_client::read_client_token;
using halyn_daemon_client::read_host_token_file;
using halyn_daemon_client::token_directory;
using halyn_daemon_client::with_missing_host_token_remediation;

TEST_F(AuthTokenTest, DirectoryUnderHalynHomeElseUnderHome) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv halyn_home("HALYN_HOME", "/state/root ");  // kept verbatim, trailing blank included
    EXPECT_EQ(token_directory().value(), std::filesystem::path("/state/root /com.ostrel.HalynHost"));
  }
  {
    ScopedEnv blank("HALYN_HOME", "  ");
    EXPECT_EQ(token_directory().value(),
              std::filesystem::path("/home/someone/Library/Application Support/com.ostrel.HalynHost"));
  }
  ScopedEnv unset_root("HALYN_HOME", std::nullopt);
  ScopedEnv unset_home("HOME", std::nullopt);
  auto missing = token_directory();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, halyn_daemon_client::TokenErrc::no_directory);
  EXPECT_EQ(missing.error().message, "no HOME / XDG_RUNTIME_DIR / LOCALAPPDATA — can't resolve auth-token directory");
  EXPECT_EQ(read_client_token().error().message, missing.error().message);
}

TEST_F(AuthTokenTest, TokenFiles) {
  EXPECT_EQ(read_auth_token_file().value(), std::nullopt);  // no file: no token
  write_token("auth-token", " \t client \n");
  write_token("host-token", "\n");
  EXPECT_EQ(read_auth_token_file().value(), "client");
  EXPECT_EQ(read_host_token_file().value(), "");  // blank is still a token
  EXPECT_EQ(read_client_token().value(), "client");
  {
    ScopedEnv env("HALYN_AUTH_TOKEN", " from-env ");
    EXPECT_EQ(read_client_token().value(), "from-env");
  }
  {
    ScopedEnv env("HALYN_AUTH_TOKEN", " \n ");
    EXPECT_EQ(read_client_token().value(), "client");
  }
  write_token("auth-token", "\xff\xfe");
  auto not_text = read_auth_token_file();
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().message, "stream did not contain valid UTF-8");

  std::filesystem::remove(token_dir() / "auth-token");
  std::filesystem::create_directory(token_dir() / "auth-token");
  auto unreadable = read_auth_token_file();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "Is a directory (os error 21)");
}

TEST_F(AuthTokenTest, HostTokenRemediation) {
  const std::string path = (token_dir() / "host-token").string();
  EXPECT_EQ(with_missing_host_token_remediation("-32003 nope"), "-32003 nope");
  EXPECT_EQ(with_missing_host_token_remediation(
                "-32003 denied: this operation requires the host-management role (auth.status)"),
            "-32003 denied: this operation requires the host-management role (auth.status). The local "
            "host-management credential was not found at " +
                path +
                "; restart the local HALYN host to recreate it. Daemons started with authentication disabled do not "
                "require this credential");
  ScopedEnv unset_root("HALYN_HOME", std::nullopt);
  ScopedEnv unset_home("HOME", std::nullopt);
  EXPECT_NE(with_missing_host_token_remediation("this operation requires the host-management role")
                .find("not found at <unresolved host-token path: no HOME / XDG_RUNTIME_DIR / LOCALAPPDATA — can't "
                      "resolve auth-token directory>;"),
            std::string::npos);
}

}  // namespace
}  // namespace client_test
