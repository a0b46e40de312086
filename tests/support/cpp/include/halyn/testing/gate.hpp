// A gate a test opens once: every waiter, earlier or later, then passes.
// What a fake waits at to hold a call at a known point, so that a test
// orders tasks by construction, never by time. Safe from any thread.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "halyn/core/runtime.hpp"

namespace halyn_testing {

class Gate {
 public:
  Gate() : channel_(halyn_core::runtime().executor(), 1) {}
  // Each waiter passes the one token on, so the gate stays open.
  boost::asio::awaitable<void> wait() {
    co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    channel_.try_send(boost::system::error_code{});
  }
  void open() { channel_.try_send(boost::system::error_code{}); }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace halyn_testing
