#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>
#include <set>
#include <string>
#include <thread>

#include "halyn/core/runtime.hpp"
#include "halyn/eventlog/journal_writer.hpp"
#include "journal_testing.hpp"

namespace halyn_eventlog {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The ids of this process's threads and the name Linux shows for each.
std::map<std::string, std::string> threads_of_this_process() {
  std::map<std::string, std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.emplace(task.path().filename().string(), name);
  }
  return names;
}

// The threads listed now that were not listed in `before`, once the listing
// holds no other (within a bound). A joined thread has ended, but the kernel
// may list it in /proc a moment longer, so `before` itself may hold a thread
// that is gone by now: only threads beyond it count.
std::set<std::string> threads_beyond_once_settled(const std::map<std::string, std::string>& before) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::set<std::string> beyond;
    for (const auto& [id, name] : threads_of_this_process()) {
      if (!before.contains(id)) beyond.insert(id + " " + name);
    }
    if (beyond.empty() || std::chrono::steady_clock::now() >= deadline) return beyond;
    std::this_thread::sleep_for(1ms);
  }
}

TEST(JournalThreads, EveryThreadOfAWriterIsNamedAndJoinedAtTheDrop) {
  ScratchDir scratch;
  // A thread sanitizer starts a helper thread of its own with the process's
  // first thread: it must be there before the count, not be taken for the writer's.
  std::thread([] {}).join();
  const auto before = threads_of_this_process();
  {
    auto writer = JournalWriter::spawn(scratch / "events.jsonl");
    // The acknowledgement worker starts with the first entry.
    auto entry = writer.submit_critical("a", 1h);
    ASSERT_TRUE(entry);
    std::set<std::string> started;
    std::size_t started_count = 0;
    for (const auto& [id, name] : threads_of_this_process()) {
      if (before.contains(id)) continue;
      started.insert(name);
      ++started_count;
    }
    EXPECT_EQ(started, std::set<std::string>{"halyn-eventlog-"});
    EXPECT_EQ(started_count, 2u);
  }
  EXPECT_EQ(threads_beyond_once_settled(before), std::set<std::string>{});
}

TEST(AcknowledgementEntries, ACoroutineAwaitsTheWritersAnswer) {
  ScratchDir scratch;
  auto injector = std::make_shared<JournalFailureInjector>();
  auto writer = JournalWriter::spawn_with_injectors(scratch / "events.jsonl", injector,
                                                    std::make_shared<WithheldAcknowledgements>());
  auto durable = writer.submit_critical("a", 1h);
  ASSERT_TRUE(durable);
  auto durable_outcome = halyn_core::block_on((*durable)->wait());
  injector->push(JournalFailurePoint::critical_flush);
  auto failed = writer.submit_critical("b", 1h);
  ASSERT_TRUE(failed);
  auto failed_outcome = halyn_core::block_on((*failed)->wait());
  EXPECT_EQ(durable_outcome.state, AcknowledgementState::success);
  EXPECT_EQ(failed_outcome.state, AcknowledgementState::failure);
  EXPECT_EQ(failed_outcome.error, "injected journal flush failure");
}

TEST(AcknowledgementEntries, ExpireAtTheirDeadlineAndALateAnswerIsTimedOut) {
  auto manager = std::make_shared<AsyncAcknowledgementManager>();
  auto expiring = manager->register_entry(1ms);
  ASSERT_TRUE(expiring);
  auto expired = halyn_core::block_on((*expiring)->wait());
  EXPECT_EQ(expired.state, AcknowledgementState::timed_out);
  EXPECT_EQ(expired.waited, 1ms);
  (*expiring)->deliver({});
  EXPECT_EQ((*expiring)->outcome(), expired);

  auto late = manager->register_entry(0ms);
  ASSERT_TRUE(late);
  (*late)->deliver({});
  EXPECT_EQ((*late)->outcome().state, AcknowledgementState::timed_out);
  EXPECT_TRUE(eventually([&] { return manager->outstanding() == 0; }));
}

TEST(AcknowledgementEntries, TheManagerRefusesBeyondItsCapacityAndClosesWhatIsLeft) {
  auto manager = std::make_shared<AsyncAcknowledgementManager>();
  std::vector<std::shared_ptr<AsyncAcknowledgementEntry>> entries;
  for (std::size_t n = 0; n < AsyncAcknowledgementManager::kCapacity; ++n) {
    auto entry = manager->register_entry(1h);
    ASSERT_TRUE(entry);
    entries.push_back(*entry);
  }
  auto refused = manager->register_entry(1h);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, JournalErrc::acknowledgements_full);
  EXPECT_EQ(refused.error().io_kind, IoKind::would_block);
  entries[0]->deliver({});
  EXPECT_TRUE(manager->register_entry(1h));
  manager->shut_down();
  EXPECT_EQ(entries[0]->outcome().state, AcknowledgementState::success);
  EXPECT_EQ(entries[1]->outcome().state, AcknowledgementState::closed);
  EXPECT_EQ(manager->register_entry(1h).error().kind, JournalErrc::writer_gone);
}

}  // namespace
}  // namespace halyn_eventlog
