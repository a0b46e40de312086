#include <gtest/gtest.h>

#include <cstdlib>

#include "halyn/daemon_client/settings.hpp"

using halyn_daemon_client::memory_namespace;
using halyn_daemon_client::set_memory_namespace;

TEST(MemoryNamespace, OverrideIsTrimmedAndBlankClearsItBackToTheEnvironment) {
  ::setenv("HALYN_MEMORY_NAMESPACE", "  env-ns \t", 1);
  EXPECT_EQ(set_memory_namespace("  team-a  "), "team-a");
  EXPECT_EQ(memory_namespace(), "team-a");  // the environment is not consulted

  struct Case { std::optional<std::string> given; };
  for (auto c : {Case{std::nullopt}, Case{""}, Case{"   "}}) {
    set_memory_namespace("x");
    EXPECT_EQ(set_memory_namespace(c.given), "env-ns");
  }

  ::setenv("HALYN_MEMORY_NAMESPACE", "   ", 1);
  EXPECT_EQ(memory_namespace(), std::nullopt);
  ::unsetenv("HALYN_MEMORY_NAMESPACE");
  EXPECT_EQ(memory_namespace(), std::nullopt);
}

TEST(ClientExecutable, SetOnceAndNeverByAnEmptyPath) {
  halyn_daemon_client::set_client_executable("");
  EXPECT_EQ(halyn_daemon_client::client_executable(), std::nullopt);
  halyn_daemon_client::set_client_executable("/usr/bin/python3");
  halyn_daemon_client::set_client_executable("/other/python");
  EXPECT_EQ(halyn_daemon_client::client_executable(), std::filesystem::path("/usr/bin/python3"));
}
