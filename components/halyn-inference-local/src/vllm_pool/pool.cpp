#include "halyn/inference/vllm_pool/pool.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/log.hpp"
#include "halyn/core/private_files.hpp"
#include "halyn/core/process.hpp"
#include "halyn/home/home.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/hf_cache/hf_cache.hpp"
#include "vllm_pool/reaper.hpp"
#include "vllm_pool/server_process.hpp"
#include "halyn/inference/reply_caps.hpp"

namespace halyn_inference::vllm_pool {

namespace {

// How often a starting server is asked whether it is ready.
constexpr std::chrono::milliseconds kStartPollInterval{100};

InferenceError pool_failure(std::string message) { return InferenceError::inference_failed(std::move(message)); }

template <class... Args>
InferenceError pool_failure(std::string_view format, Args&&... args) {
  return pool_failure(fmt::format(fmt::runtime(format), std::forward<Args>(args)...));
}

std::string program() { return halyn_core::configured_program("HALYN_VLLM_MLX_BIN", "vllm-mlx"); }

}  // namespace

// A server the pool started. Its process handle is given up once to the
// teardown; from then on the server is neither alive nor inspectable.
class SupervisedVllmServerPool::Server final : public ManagedServer {
 public:
  Server(halyn_core::ChildProcess process, std::string endpoint, std::string model_name)
      : process_(std::move(process)), endpoint_(std::move(endpoint)), model_name_(std::move(model_name)) {}

  halyn_core::Result<bool, halyn_core::ProcessError> is_alive() override {
    std::lock_guard lock(mutex_);
    if (!process_) return false;
    HALYN_ASSIGN_OR_RETURN(auto status, process_->try_wait());
    return !status.has_value();
  }
  bool requires_endpoint_health_for_reuse() const override { return true; }
  const std::string& endpoint() const override { return endpoint_; }
  halyn_core::Result<bool, halyn_core::ProcessError> fully_exited() override {
    std::lock_guard lock(mutex_);
    return !process_ || process_->group_is_empty();
  }

  const std::string& model_name() const { return model_name_; }
  std::optional<halyn_core::ChildProcess> take_process() {
    std::lock_guard lock(mutex_);
    return std::exchange(process_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<halyn_core::ChildProcess> process_;
  const std::string endpoint_;
  const std::string model_name_;
};

SupervisedVllmServerPool::SupervisedVllmServerPool(std::shared_ptr<admission::LocalAdmissionCoordinator> admission,
                                                   VllmPoolOptions options)
    : admission_(std::move(admission)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : halyn_core::steady_clock_source()),
      fs_(options_.fs ? *options_.fs : halyn_core::default_file_system()) {
  if (options_.logs_dir.empty()) options_.logs_dir = halyn_home::root_or_relative() / "logs";
  // Servers listen on the loopback interface over plain HTTP: no
  // certificate authority is needed.
  halyn_http::HttpClientOptions http;
  http.roots.builtin = false;
  auto built = halyn_http::HttpClient::build(std::move(http));
  if (built) {
    http_ = std::move(*built);
  } else {
    http_failure_ = built.error().message;
  }
}

SupervisedVllmServerPool::~SupervisedVllmServerPool() = default;

boost::asio::awaitable<ModelDispatchLock> SupervisedVllmServerPool::lock_model(std::string model_id) {
  co_return co_await dispatch_locks_.lock(std::move(model_id));
}

boost::asio::awaitable<halyn_core::Result<void, InferenceError>> SupervisedVllmServerPool::wait_for_teardown(
    std::string model_id) {
  co_return co_await wait_for_teardown_of(*admission_, clock_, std::move(model_id));
}

boost::asio::awaitable<SupervisedVllmServerPool::Health> SupervisedVllmServerPool::probe(
    std::string endpoint, std::chrono::milliseconds timeout) const {
  if (!http_) co_return Health::uninspectable;
  halyn_http::HttpRequest request;
  request.url = endpoint + "/v1/models";
  request.deadlines.connect = timeout;
  request.deadlines.total = timeout;
  request.max_response_bytes = reply_caps::reply_cap(reply_caps::kServerProbeReplyCap);
  auto answer = co_await http_->send(std::move(request));
  co_return answer && answer->status == 200 ? Health::healthy : Health::unhealthy;
}

std::shared_ptr<SupervisedVllmServerPool::Server> SupervisedVllmServerPool::registered(
    std::string_view model_id) const {
  std::lock_guard lock(servers_mutex_);
  auto found = servers_.find(model_id);
  return found == servers_.end() ? nullptr : found->second;
}

std::shared_ptr<SupervisedVllmServerPool::Server> SupervisedVllmServerPool::unregister(std::string_view model_id) {
  std::lock_guard lock(servers_mutex_);
  auto found = servers_.find(model_id);
  if (found == servers_.end()) return nullptr;
  auto server = std::move(found->second);
  servers_.erase(found);
  return server;
}

void SupervisedVllmServerPool::tear_down(const std::string& model_id, Server& server) {
  auto process = server.take_process();
  if (!process) return;
  admission_->begin_teardown(model_id);
  detail::hand_to_reaper({.model = model_id,
                          .group = std::move(*process),
                          .grace = options_.teardown_grace,
                          .on_gone = [admission = admission_, model_id] {
                            // Evicted before the mark clears, so that a load
                            // let through by the cleared mark sees the memory
                            // free.
                            admission->mark_evicted(vllm_process_allocation_id(model_id));
                            admission->finish_teardown(model_id);
                          }});
}

void SupervisedVllmServerPool::enqueue_teardown(std::string_view model_id) {
  auto server = unregister(model_id);
  if (server) tear_down(std::string(model_id), *server);
}

boost::asio::awaitable<halyn_core::Result<void, InferenceError>> SupervisedVllmServerPool::reap_dead(
    std::string model_id) {
  if (admission_->teardown_pending(model_id)) co_return std::unexpected(pool_failure(kTeardownStillPending, model_id));
  auto server = registered(model_id);
  if (!server) co_return halyn_core::Result<void, InferenceError>{};
  auto alive = server->is_alive();
  if (!alive) {
    halyn_core::log::warn(detail::kLogTarget,
                          "cannot inspect supervised vllm-mlx process; retaining ownership and residency",
                          {{"model", model_id}, {"error", alive.error().message}});
    co_return halyn_core::Result<void, InferenceError>{};
  }
  if (*alive && server->requires_endpoint_health_for_reuse()) {
    const Health health = co_await probe(server->endpoint(), options_.health_timeout);
    if (health == Health::uninspectable) {
      halyn_core::log::warn(detail::kLogTarget,
                            "cannot inspect supervised vllm-mlx launcher; retaining ownership and residency",
                            {{"model", model_id}, {"error", http_failure_}});
      co_return halyn_core::Result<void, InferenceError>{};
    }
    if (health == Health::healthy) co_return halyn_core::Result<void, InferenceError>{};
  }
  // Dead or not answering: out of the pool, unless a concurrent call
  // already replaced or removed it.
  {
    std::lock_guard lock(servers_mutex_);
    auto found = servers_.find(model_id);
    if (found == servers_.end() || found->second != server) co_return halyn_core::Result<void, InferenceError>{};
    servers_.erase(found);
  }
  auto exited = server->fully_exited();
  if (exited && *exited) {
    admission_->mark_evicted(vllm_process_allocation_id(model_id));
    co_return halyn_core::Result<void, InferenceError>{};
  }
  tear_down(model_id, *server);
  co_return std::unexpected(pool_failure(kLeaderExitedTeardownPending, model_id));
}

boost::asio::awaitable<halyn_core::Result<ServedModel, InferenceError>> SupervisedVllmServerPool::ensure(
    std::string model_id, std::filesystem::path model_directory) {
  auto serialised = co_await start_locks_.lock(model_id);
  auto reaped = co_await reap_dead(model_id);
  if (!reaped) co_return std::unexpected(std::move(reaped).error());
  if (auto kept = registered(model_id)) co_return ServedModel{kept->endpoint(), kept->model_name()};
  co_return co_await start(std::move(model_id), std::move(model_directory));
}

boost::asio::awaitable<halyn_core::Result<ServedModel, InferenceError>> SupervisedVllmServerPool::start(
    std::string model_id, std::filesystem::path directory) {
  const std::string bin = program();
  auto port = detail::free_loopback_port();
  if (!port) co_return std::unexpected(pool_failure(kStartFailed, bin, port.error().message));
  const auto log = options_.logs_dir / detail::server_log_file_name(model_id);
  {
    // Made (or checked) owner-only here; the process layer appends to it.
    auto opened = halyn_core::open_private_append(fs_, log);
    if (!opened) co_return std::unexpected(pool_failure(kLogFileFailed, log.string(), opened.error().message));
  }
  halyn_core::ChildSpec spec;
  spec.argv = {bin, "serve", directory.string(), "--host", "127.0.0.1", "--port", std::to_string(*port)};
  hf_cache::apply_to(spec.environment);
  spec.log_file = log;
  spec.lifeline = true;
  spec.stop_grace = options_.teardown_grace;
  auto started = halyn_core::ChildProcess::start(std::move(spec));
  if (!started) {
    const std::string reason = halyn_core::start_failure_text(started.error(), halyn_core::ErrnoWording::with_number);
    co_return std::unexpected(pool_failure(kStartFailed, bin, reason));
  }
  halyn_core::ChildProcess process = std::move(*started);

  const std::string endpoint = fmt::format("http://127.0.0.1:{}", *port);
  const auto began = clock_.now();
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(options_.start_timeout);
  std::optional<InferenceError> failure;
  for (;;) {
    auto status = process.try_wait();
    if (!status) {
      const std::string reason = halyn_core::start_failure_text(status.error(), halyn_core::ErrnoWording::with_number);
      failure = pool_failure(kStartFailed, bin, reason);
      break;
    }
    if (*status) {
      failure = pool_failure(kExitedDuringStart, model_id, halyn_core::exit_status_text(**status), log.string());
      break;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - began);
    if (elapsed >= limit) {
      failure = pool_failure(kNotHealthy, model_id, options_.start_timeout.count(), log.string());
      break;
    }
    const auto budget = std::max(std::chrono::milliseconds(1), std::min(limit - elapsed, options_.health_timeout));
    if (co_await probe(endpoint, budget) == Health::healthy) break;
    co_await clock_.sleep_for(kStartPollInterval);
  }
  if (failure) {
    co_await detail::stop_group(process, options_.teardown_grace, model_id);
    co_return std::unexpected(std::move(*failure));
  }
  auto server = std::make_shared<Server>(std::move(process), endpoint, directory.string());
  {
    std::lock_guard lock(servers_mutex_);
    servers_.insert_or_assign(model_id, server);
  }
  halyn_core::log::info(detail::kLogTarget, "supervised vllm-mlx server ready",
                        {{"model", model_id}, {"endpoint", endpoint}});
  co_return ServedModel{endpoint, server->model_name()};
}

}  // namespace halyn_inference::vllm_pool
