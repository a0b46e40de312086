#include "vllm_pool/reaper.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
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

// How often a group that was sent KILL is looked at again, and how long it
// may take to empty before KILL is sent once more.
constexpr std::chrono::milliseconds kGonePoll{10};
constexpr std::chrono::milliseconds kKillRound{5000};

void report_gone(TeardownJob& job) {
  if (!job.on_gone) return;
  auto on_gone = std::exchange(job.on_gone, nullptr);
  on_gone();
}

boost::asio::awaitable<void> tear_down(std::shared_ptr<TeardownJob> job) {
  co_await stop_group(job->group, job->grace, job->model);
  report_gone(*job);
}

// The last resort when the runtime cannot run the teardown (the host stopped
// it on its way out, or it cannot be built): dropping the handle stops what
// is left of the group (TERM, KILL after its grace) and reaps it on the
// calling thread.
void tear_down_here(TeardownJob& job, std::string_view why) {
  halyn_core::log::warn(kLogTarget, "supervised vllm-mlx process group stopped without the runtime",
                        {{"model", job.model}, {"error", std::string(why)}});
  { auto dropped = std::move(job.group); }
  report_gone(job);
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
        halyn_core::log::warn(kLogTarget, "cannot start the supervised vllm-mlx reaper thread",
                              {{"model", shared->model}, {"error", thread.error().message}});
        try {
          boost::asio::co_spawn(halyn_core::runtime().executor(), tear_down(shared), boost::asio::detached);
        } catch (const std::exception& e) {
          tear_down_here(*shared, e.what());
        }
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
      // An exception must not leave this thread: it would end the process.
      try {
        halyn_core::block_on(tear_down(job));
      } catch (const std::exception& e) {
        tear_down_here(*job, e.what());
      }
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

boost::asio::awaitable<void> stop_group(halyn_core::ChildProcess& group, std::chrono::milliseconds grace,
                                        std::string model) {
  auto& clock = halyn_core::steady_clock_source();
  for (;;) {
    auto stopped = co_await group.terminate(grace);
    if (!stopped) {
      halyn_core::log::warn(kLogTarget, "cannot stop supervised vllm-mlx process group",
                            {{"model", model}, {"error", stopped.error().message}});
    }
    const auto until = clock.now() + kKillRound;
    while (!group.group_is_empty() && clock.now() < until) co_await clock.sleep_for(kGonePoll);
    if (group.group_is_empty()) co_return;
    // Members survived KILL (an uninterruptible wait). The leader is still
    // unreaped, so the group may safely be signalled again.
    grace = std::chrono::milliseconds(0);
  }
}

}  // namespace halyn_inference::vllm_pool::detail
