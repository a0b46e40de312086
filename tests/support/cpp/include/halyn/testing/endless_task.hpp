// A task on the process's runtime that waits for a value that never comes,
// so that it ends only when it is aborted, and says when it has ended: the
// stand-in for a long-running task behind an abort handle.
//
// `spawn` may be called once. The object must outlive the task: wait until
// it ended before dropping the object.
#pragma once

#include <future>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/abort_on_drop_task.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/runtime.hpp"

namespace halyn_testing {

class EndlessTask {
 public:
  halyn_core::AbortOnDropTask<int> spawn() {
    return halyn_core::AbortOnDropTask<int>::spawn(halyn_core::runtime().executor(), run(ended_, never_.second));
  }

  // Returns once the task's frame is gone; no deadline.
  void wait_until_ended() { ended_seen_.wait(); }

 private:
  static boost::asio::awaitable<int> run(std::promise<void>& ended, halyn_core::Receiver<int>& never) {
    struct SaysEnded {
      std::promise<void>& ended;
      ~SaysEnded() { ended.set_value(); }
    } says{ended};
    co_await never.receive();
    co_return 0;
  }

  std::promise<void> ended_;
  std::future<void> ended_seen_ = ended_.get_future();
  std::pair<halyn_core::Sender<int>, halyn_core::Receiver<int>> never_ = halyn_core::make_channel<int>();
};

}  // namespace halyn_testing
