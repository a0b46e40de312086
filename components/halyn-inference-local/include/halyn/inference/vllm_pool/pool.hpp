// The supervised vllm-mlx server pool of this process: the `VllmServerPool`
// the host builds beside its local admission coordinator.
//
// A server is the program named by `HALYN_VLLM_MLX_BIN` ("vllm-mlx" when
// unset), started through halyn-core's process layer as
//   {bin} serve {model dir} --host 127.0.0.1 --port {free port}
// in a process group of its own with the layer's lifeline (the group is
// stopped when this process dies, however it dies), the Hugging Face cache
// of this process in its environment (`hf_cache::apply_to`), and both of
// its outputs appended to the owner-only file
// `{logs}/vllm-mlx-{model id, made a plain file name}.log`. It is ready once
// "GET /v1/models" answers 200; until then the pool polls it, and fails when
// the program cannot start, exits first, or is not ready within the start
// time-out, after stopping its group. A ready server stays registered under
// its model id and is reused while its leader lives and it answers the
// health probe within the health time-out.
//
// A server that died or stopped answering is taken out: when its whole
// group is gone its allocation (`vllm_process_allocation_id`) is marked
// evicted at once; otherwise the group goes to the process-wide reaper
// thread "halyn-local-process-reaper" (TERM, KILL after the teardown grace,
// then wait until no member is left), and the model's teardown stays pending
// in the coordinator until the reaper has confirmed the group gone and
// marked the allocation evicted.
//
// Destroying the pool stops the groups of the servers still registered,
// waiting up to the teardown grace for each; the host keeps its pool for the
// life of the process, so that its servers live as long.
//
// Thread-safety: any thread at once. `ensure` serialises itself per model,
// so two concurrent calls for one model start one server.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/inference/admission/coordinator.hpp"
#include "halyn/inference/vllm_pool/server_pool.hpp"

namespace halyn_http {
class HttpClient;
}  // namespace halyn_http

namespace halyn_inference::vllm_pool {

// The texts of a failed start; the placeholders are, in order, the program
// and the system's reason; the model id, the exit status ("exit status: N"
// or "signal: 9 (SIGKILL)") and the log file; the model id, the start time-out in
// seconds and the log file; the log file and the system's reason.
inline constexpr std::string_view kStartFailed = "start vllm-mlx `{}`: {}";
inline constexpr std::string_view kExitedDuringStart = "vllm-mlx for {} exited during start-up with status {}; see {}";
inline constexpr std::string_view kNotHealthy = "vllm-mlx for {} did not become healthy within {}s; see {}";
inline constexpr std::string_view kLogFileFailed = "cannot open the vllm-mlx log file {}: {}";

struct VllmPoolOptions {
  // Where the servers' log files go; "logs" under the state root when empty.
  std::filesystem::path logs_dir;
  std::chrono::seconds start_timeout{300};
  std::chrono::milliseconds health_timeout{2000};
  // Between TERM and KILL, for the reaper, a failed start and the lifeline.
  std::chrono::milliseconds teardown_grace{5000};
  // Paces the start-up polls and the teardown wait; the steady clock when null.
  halyn_core::MonotonicClock* clock = nullptr;
  // For the log files; the default file system when null.
  halyn_core::FileSystem* fs = nullptr;
};

class SupervisedVllmServerPool final : public VllmServerPool {
 public:
  SupervisedVllmServerPool(std::shared_ptr<admission::LocalAdmissionCoordinator> admission,
                           VllmPoolOptions options = {});
  ~SupervisedVllmServerPool() override;

  boost::asio::awaitable<ModelDispatchLock> lock_model(std::string model_id) override;
  boost::asio::awaitable<halyn_core::Result<void, InferenceError>> wait_for_teardown(std::string model_id) override;
  boost::asio::awaitable<halyn_core::Result<void, InferenceError>> reap_dead(std::string model_id) override;
  boost::asio::awaitable<halyn_core::Result<ServedModel, InferenceError>> ensure(
      std::string model_id, std::filesystem::path model_directory) override;
  void enqueue_teardown(std::string_view model_id) override;

  class Server;

 private:
  enum class Health { healthy, unhealthy, uninspectable };

  boost::asio::awaitable<Health> probe(std::string endpoint, std::chrono::milliseconds timeout) const;
  boost::asio::awaitable<halyn_core::Result<ServedModel, InferenceError>> start(std::string model_id,
                                                                               std::filesystem::path directory);
  std::shared_ptr<Server> registered(std::string_view model_id) const;
  std::shared_ptr<Server> unregister(std::string_view model_id);
  void tear_down(const std::string& model_id, Server& server);

  std::shared_ptr<admission::LocalAdmissionCoordinator> admission_;
  VllmPoolOptions options_;
  halyn_core::MonotonicClock& clock_;
  halyn_core::FileSystem& fs_;
  // Null when no client could be built; its reason then.
  std::shared_ptr<halyn_http::HttpClient> http_;
  std::string http_failure_;
  ModelDispatchLocks dispatch_locks_;
  // `ensure`'s own per-model serialisation, apart from the dispatch lock its
  // callers may hold.
  ModelDispatchLocks start_locks_;
  mutable std::mutex servers_mutex_;
  std::map<std::string, std::shared_ptr<Server>, std::less<>> servers_;
};

}  // namespace halyn_inference::vllm_pool
