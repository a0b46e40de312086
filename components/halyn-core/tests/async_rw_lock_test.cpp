#include "halyn/core/async_rw_lock.hpp"

#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace halyn_core {
namespace {

namespace asio = boost::asio;

// One task per hold, driven step by step on one thread, so the order in
// which holds are granted is observed exactly.
class Holders {
 public:
  explicit Holders(AsyncRwLock& lock) : lock_(&lock) {}

  void ask(std::string name, AsyncRwLock::Mode mode) {
    asio::co_spawn(
        io_,
        [this, name, mode]() -> asio::awaitable<void> {
          std::optional<AsyncRwLock::Guard> guard;
          if (mode == AsyncRwLock::Mode::read) {
            guard.emplace(co_await lock_->read());
          } else {
            guard.emplace(co_await lock_->write());
          }
          granted.push_back(name);
          held_.emplace_back(name, std::move(guard));
          co_return;
        },
        asio::detached);
    io_.restart();
    io_.poll();
  }
  void release(const std::string& name) {
    held_.remove_if([&](const auto& entry) { return entry.first == name; });
    io_.restart();
    io_.poll();
  }

  std::vector<std::string> granted;

 private:
  asio::io_context io_;
  AsyncRwLock* lock_;
  std::list<std::pair<std::string, std::optional<AsyncRwLock::Guard>>> held_;
};

TEST(AsyncRwLock, ReadersShareAndAWaitingWriterHoldsBackLaterReaders) {
  AsyncRwLock lock;
  Holders holders(lock);
  holders.ask("r1", AsyncRwLock::Mode::read);
  holders.ask("r2", AsyncRwLock::Mode::read);
  holders.ask("w", AsyncRwLock::Mode::write);
  holders.ask("r3", AsyncRwLock::Mode::read);
  holders.ask("r4", AsyncRwLock::Mode::read);
  EXPECT_EQ(holders.granted, (std::vector<std::string>{"r1", "r2"}));
  holders.release("r1");
  EXPECT_EQ(holders.granted.size(), 2u);
  holders.release("r2");
  EXPECT_EQ(holders.granted.back(), "w");
  holders.release("w");
  EXPECT_EQ(holders.granted, (std::vector<std::string>{"r1", "r2", "w", "r3", "r4"}));
}

TEST(AsyncLocked, TryLockTakesOnlyAFreeMutex) {
  AsyncLocked<int> slot(1);
  auto first = slot.try_lock();
  ASSERT_TRUE(first);
  **first = 2;
  EXPECT_FALSE(slot.try_lock());
  first.reset();
  auto second = slot.try_lock();
  ASSERT_TRUE(second);
  EXPECT_EQ(**second, 2);
}

}  // namespace
}  // namespace halyn_core
