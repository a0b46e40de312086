// The process-wide reaper of torn-down server groups.
//
// A teardown is handed over and never waited for by the caller: the thread
// "halyn-local-process-reaper", started on the first hand-over and alive for
// the rest of the process, takes the jobs one at a time in arrival order.
// For each it sends TERM to the group, KILL once the leader ended or the
// grace ran out (the process layer's `terminate`), then waits until no
// process of the group is left (sending KILL again while some survive), and
// only then runs the job's `on_gone`, so a group is never reported gone
// while a member still holds memory.
//
// Thread-safety: `hand_to_reaper` may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/process.hpp"

namespace halyn_inference::vllm_pool::detail {

inline constexpr std::string_view kReaperThreadName = "halyn-local-process-reaper";
// The log target of the pool and its reaper.
inline constexpr std::string_view kLogTarget = "halyn_inference::vllm_pool";

struct TeardownJob {
  std::string model;
  halyn_core::ChildProcess group;
  std::chrono::milliseconds grace{5000};
  // Runs on the reaper thread once the group is gone.
  std::move_only_function<void()> on_gone;
};

void hand_to_reaper(TeardownJob job);

// Stops `group` (TERM, KILL after `grace`) and returns once no member of it
// is left, sending KILL again while some survive; the steady clock paces it.
boost::asio::awaitable<void> stop_group(halyn_core::ChildProcess& group, std::chrono::milliseconds grace,
                                        std::string model);

}  // namespace halyn_inference::vllm_pool::detail
