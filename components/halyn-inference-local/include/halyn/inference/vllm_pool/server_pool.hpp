// Supervised vllm-mlx servers: one OpenAI-compatible server process group
// per local MLX model, started on demand, reused while it answers, and torn
// down by a reaper that confirms the whole group is gone.
//
// The engine prepares a managed vllm-mlx model under the pool's per-model
// dispatch lock, in this order: `wait_for_teardown`, `reap_dead`, then (after
// admission and the model's files) `ensure`. While a torn-down group of a
// model is not confirmed gone the local admission coordinator reports
// `teardown_pending` for it, and no new server of that model is started.
//
// Every failure is an `InferenceError` of kind inference_failed whose
// message is the pool's text ("inference failed: {text}").
//
// Awaitable calls take their texts by value, so that a caller's temporary
// may end before the call does.
//
// Thread-safety: a pool may be used from any thread at once; calls for one
// model are serialised only by the dispatch lock its callers hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/process.hpp"
#include "halyn/inference/admission/local_admission.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::vllm_pool {

// "vllm-mlx:{model}": the allocation that a model's server holds its
// weights under.
std::string vllm_process_allocation_id(std::string_view model_id);

// The texts of the pool's failures; `{}` is the model id.
inline constexpr std::string_view kTeardownWaitTimedOut =
    "timed out waiting for supervised vllm-mlx process-group teardown for {}";
inline constexpr std::string_view kTeardownStillPending =
    "supervised vllm-mlx process-group teardown is still pending for {}";
inline constexpr std::string_view kLeaderExitedTeardownPending =
    "supervised vllm-mlx leader exited; process-group teardown is pending for {}";

// How long and how often a preparation waits for a pending teardown.
inline constexpr std::chrono::milliseconds kTeardownPollInterval{10};
inline constexpr std::chrono::milliseconds kTeardownWaitLimit{5000};

// A running server as the pool supervises it.
class ManagedServer {
 public:
  virtual ~ManagedServer() = default;
  // The leader has not exited; an error when that cannot be inspected.
  virtual halyn_core::Result<bool, halyn_core::ProcessError> is_alive() = 0;
  // Whether the endpoint must answer its health probe before reuse.
  virtual bool requires_endpoint_health_for_reuse() const = 0;
  // "http://127.0.0.1:{port}".
  virtual const std::string& endpoint() const = 0;
  // No process of the server's group is left; an error when its state
  // cannot be read.
  virtual halyn_core::Result<bool, halyn_core::ProcessError> fully_exited() = 0;
};

// Where a ready server answers.
struct ServedModel {
  // "http://127.0.0.1:{port}".
  std::string endpoint;
  // The name the server serves the model under: its directory as text.
  std::string model_name;
  friend bool operator==(const ServedModel&, const ServedModel&) = default;
};

// Holds one model's dispatch mutex until destroyed.
class ModelDispatchLock {
 public:
  ModelDispatchLock(std::shared_ptr<halyn_core::AsyncMutex> mutex, halyn_core::AsyncMutex::Guard guard)
      : mutex_(std::move(mutex)), guard_(std::move(guard)) {}
  ModelDispatchLock(ModelDispatchLock&&) noexcept = default;

 private:
  // Declared before the guard, so that the guard unlocks first.
  std::shared_ptr<halyn_core::AsyncMutex> mutex_;
  halyn_core::AsyncMutex::Guard guard_;
};

// One asynchronous mutex per model id, kept while someone holds or awaits
// it: the map keeps weak handles under a plain mutex, and each acquisition
// first sweeps the entries nobody holds any more. Calls for one model run
// one at a time; calls for different models never wait for each other.
class ModelDispatchLocks {
 public:
  boost::asio::awaitable<ModelDispatchLock> lock(std::string model_id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<halyn_core::AsyncMutex>, std::less<>> entries_;
};

// Waits until `admission` no longer reports a pending teardown of
// `model_id`, polling every kTeardownPollInterval on `clock`; after
// kTeardownWaitLimit it fails with kTeardownWaitTimedOut.
boost::asio::awaitable<halyn_core::Result<void, InferenceError>> wait_for_teardown_of(
    const admission::LocalAdmission& admission, halyn_core::MonotonicClock& clock, std::string model_id);

class VllmServerPool {
 public:
  virtual ~VllmServerPool() = default;

  // The model's dispatch lock: preparation of one model runs one at a time.
  virtual boost::asio::awaitable<ModelDispatchLock> lock_model(std::string model_id) = 0;
  // Waits for a pending process-group teardown of the model (as
  // `wait_for_teardown_of`).
  virtual boost::asio::awaitable<halyn_core::Result<void, InferenceError>> wait_for_teardown(
      std::string model_id) = 0;
  // Inspects the model's registered server: a live one (healthy, when it
  // needs a probe) stays; one that cannot be inspected stays with a WARN
  // (target halyn_inference::vllm_pool: "cannot inspect supervised vllm-mlx
  // process; retaining ownership and residency", or "... launcher; ...");
  // otherwise it is taken out: a fully exited group has its allocation marked
  // evicted, any other is queued for teardown and the call fails with
  // kLeaderExitedTeardownPending. With a teardown still pending it fails with
  // kTeardownStillPending.
  virtual boost::asio::awaitable<halyn_core::Result<void, InferenceError>> reap_dead(std::string model_id) = 0;
  // Reuses the model's live, healthy server or starts one serving
  // `model_directory`, and answers where it serves.
  virtual boost::asio::awaitable<halyn_core::Result<ServedModel, InferenceError>> ensure(
      std::string model_id, std::filesystem::path model_directory) = 0;
  // Takes the model's server out of the pool and hands its group to the
  // reaper; the model's teardown is pending until the group is confirmed
  // gone. Nothing happens when no server is registered for the model.
  virtual void enqueue_teardown(std::string_view model_id) = 0;
};

}  // namespace halyn_inference::vllm_pool
