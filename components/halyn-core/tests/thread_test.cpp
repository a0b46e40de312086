#include "halyn/core/thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

using halyn_core::os_thread_name;
using halyn_core::spawn_named_thread;

TEST(NamedThreads, NamesAreCutToTheFifteenBytesLinuxKeeps) {
  struct Case {
    std::string name;
    std::string shown;
  };
  for (const Case& c : {Case{"halyn-daemon-handler-custom.method", "halyn-daemon-ha"},
                        Case{"halyn-tools-execute", "halyn-tools-exe"}, Case{"halyn-secret-broker", "halyn-secret-br"},
                        Case{"exactly-15-byte", "exactly-15-byte"}, Case{"short", "short"}, Case{"", ""}}) {
    EXPECT_EQ(os_thread_name(c.name), c.shown) << c.name;
  }
}

TEST(NamedThreads, TheThreadRunsUnderItsNameFromTheStart) {
  std::string seen;
  auto thread = spawn_named_thread("halyn-named-thread-test", [&seen] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  });
  ASSERT_TRUE(thread.has_value()) << thread.error().message;
  thread->join();
  EXPECT_EQ(seen, "halyn-named-thr");
}
