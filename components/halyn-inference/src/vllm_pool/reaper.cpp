#include "vllm_pool/reaper.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/thread.hpp"

namespace halyn_inference::vllm_pool::detail {

namespace {

constexpr std::string_view kTarget = "halyn_inference::vllm_pool";
// How often a group that was sent KILL is looked at again, and how long it
// may take to empty before KILL is sent once more.
constexpr std::chrono::milliseconds kGonePoll{10};
constexpr std::chrono::milliseconds kKillRound{5000};

// Stops the group and returns once no process of it is left, then reports.
boost::asio::awaitable<void> tear_down(std::shared_ptr<TeardownJob> job) {
  auto& clock = halyn_core::steady_clock_source();
  auto grace = job->grace;
  for (;;) {
    auto stopped = co_await job->group.terminate(grace);
    if (!stopped) {
      halyn_core::log::warn(kTarget, "cannot stop supervised vllm-mlx process group",
                            {{"model", job->model}, {"error", stopped.error().message}});
    }
    const auto until = clock.now() + kKillRound;
    while (!job->group.group_is_empty() && clock.now() < until) co_await clock.sleep_for(kGonePoll);
    if (job->group.group_is_empty()) break;
    // Members survived KILL (an uninterruptible wait). The leader is still
    // unreaped, so the group may safely be signalled again.
    grace = std::chrono::milliseconds(0);
  }
  if (job->on_gone) job->on_gone();
}

class Reaper {
 public:
  void push(TeardownJob job) {
    auto shared = std::make_shared<TeardownJob>(std::move(job));
    std::unique_lock lock(mutex_);
    if (!started_) {
      auto thread = halyn_core::spawn_named_thread(kReaperThreadName, [this] { run(); });
      if (!thread) {
        lock.unlock();
        // Without its thread the teardown still happens, as a task of the
        // runtime; the thread is tried again on the next hand-over.
        halyn_core::log::warn(kTarget, "cannot start the supervised vllm-mlx reaper thread",
                              {{"model", shared->model}, {"error", thread.error().message}});
        boost::asio::co_spawn(halyn_core::runtime().executor(), tear_down(std::move(shared)), boost::asio::detached);
        return;
      }
      thread->detach();
      started_ = true;
    }
    jobs_.push_back(std::move(shared));
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      halyn_core::block_on(tear_down(std::move(job)));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<TeardownJob>> jobs_;
  bool started_ = false;
};

// Process-wide and never destroyed: its thread outlives every static.
Reaper& reaper() {
  static auto* instance = new Reaper();
  return *instance;
}

}  // namespace

void hand_to_reaper(TeardownJob job) { reaper().push(std::move(job)); }

}  // namespace halyn_inference::vllm_pool::detail
