// Recording stand-ins for what the engine's candidate dispatch reaches: the
// model store's local preparation, the in-process loader, the supervised
// server pool and the remote executor. Each writes what it was asked to a
// journal and answers what the test scripted.
//
// Thread-safety: any thread.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "halyn/inference/engine/dispatch_services.hpp"
#include "halyn/inference/vllm_pool/server_pool.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "fake_local_model.hpp"
#include "recording_admission.hpp"

namespace inference_tests {

// A file of `bytes` bytes (sparse: nothing is written).
inline void write_sized_file(const std::filesystem::path& path, std::uint64_t bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
  std::filesystem::resize_file(path, bytes);
}

// Model folders under `root`, each holding one weights file of `bytes`.
class RecordingModelFiles final : public halyn_inference::LocalModelFiles {
 public:
  RecordingModelFiles(std::filesystem::path root, std::uint64_t bytes) : root_(std::move(root)), bytes_(bytes) {}

  // Each purge answers the next count (0 once the script is used up).
  void script_purges(std::vector<std::uint64_t> removed) {
    std::lock_guard lock(mutex_);
    purges_.assign(removed.begin(), removed.end());
  }
  void fail_ensure(halyn_inference::InferenceError error) {
    std::lock_guard lock(mutex_);
    ensure_failure_ = std::move(error);
  }
  std::vector<std::string> journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
  }

  boost::asio::awaitable<halyn_core::Result<std::filesystem::path, halyn_inference::InferenceError>> ensure_model(
      std::string name) override {
    co_return present("ensure " + name, name);
  }
  std::uint64_t purge_corrupt_cache_files(const std::filesystem::path& directory) override {
    std::lock_guard lock(mutex_);
    journal_.push_back("purge " + directory.filename().string());
    if (purges_.empty()) return 0;
    const std::uint64_t removed = purges_.front();
    purges_.pop_front();
    return removed;
  }
  boost::asio::awaitable<halyn_core::Result<std::filesystem::path, halyn_inference::InferenceError>> prepare_mlx(
      const halyn_inference::registry::UnifiedRegistry&, const halyn_inference::schema::ModelSchema& row) override {
    co_return present("mlx " + row.id, row.name);
  }

 private:
  halyn_core::Result<std::filesystem::path, halyn_inference::InferenceError> present(std::string line,
                                                                                    const std::string& name) {
    std::lock_guard lock(mutex_);
    journal_.push_back(std::move(line));
    if (ensure_failure_) return std::unexpected(*ensure_failure_);
    const auto directory = root_ / name;
    write_sized_file(directory / "weights.bin", bytes_);
    return directory;
  }

  const std::filesystem::path root_;
  const std::uint64_t bytes_;
  mutable std::mutex mutex_;
  std::deque<std::uint64_t> purges_;
  std::optional<halyn_inference::InferenceError> ensure_failure_;
  std::vector<std::string> journal_;
};

// Loads that succeed with `model` unless scripted to fail.
class CountingLoader final : public halyn_inference::backend::local_gguf::GgufLoader {
 public:
  explicit CountingLoader(std::shared_ptr<halyn_inference::backend::local_gguf::LocalGgufBackend> model)
      : model_(std::move(model)) {}
  // The first `n` loads fail with `error`.
  void fail_first(std::size_t n, halyn_inference::InferenceError error) {
    std::lock_guard lock(mutex_);
    failures_ = n;
    error_ = std::move(error);
  }
  std::size_t loads() const { return loads_.load(); }

  halyn_core::Result<std::shared_ptr<halyn_inference::backend::local_gguf::LocalGgufBackend>,
                     halyn_inference::InferenceError>
  load(const std::filesystem::path&, halyn_inference::backend::local_gguf::DevicePreference) override {
    ++loads_;
    std::lock_guard lock(mutex_);
    if (failures_ > 0) {
      --failures_;
      return std::unexpected(error_);
    }
    return model_;
  }

 private:
  std::shared_ptr<halyn_inference::backend::local_gguf::LocalGgufBackend> model_;
  std::atomic<std::size_t> loads_{0};
  std::mutex mutex_;
  std::size_t failures_ = 0;
  halyn_inference::InferenceError error_;
};

// A pool whose teardown wait is the real one over `admission` on a
// hand-moved clock; reaping and starting answer as scripted.
class RecordingPool final : public halyn_inference::vllm_pool::VllmServerPool {
 public:
  RecordingPool(std::shared_ptr<RecordingAdmission> admission, std::string endpoint)
      : admission_(std::move(admission)), endpoint_(std::move(endpoint)) {}

  void fail_reap(halyn_inference::InferenceError error) {
    std::lock_guard lock(mutex_);
    reap_failure_ = std::move(error);
  }
  std::vector<std::string> journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
  }
  halyn_testing::ManualClock& clock() { return clock_; }

  boost::asio::awaitable<halyn_inference::vllm_pool::ModelDispatchLock> lock_model(std::string model_id) override {
    note("lock " + model_id);
    co_return co_await locks_.lock(std::move(model_id));
  }
  boost::asio::awaitable<halyn_core::Result<void, halyn_inference::InferenceError>> wait_for_teardown(
      std::string model_id) override {
    note("wait " + model_id);
    co_return co_await halyn_inference::vllm_pool::wait_for_teardown_of(*admission_, clock_, std::move(model_id));
  }
  boost::asio::awaitable<halyn_core::Result<void, halyn_inference::InferenceError>> reap_dead(
      std::string model_id) override {
    note("reap " + model_id);
    std::lock_guard lock(mutex_);
    if (reap_failure_) co_return std::unexpected(*reap_failure_);
    co_return halyn_core::Result<void, halyn_inference::InferenceError>{};
  }
  boost::asio::awaitable<halyn_core::Result<halyn_inference::vllm_pool::ServedModel, halyn_inference::InferenceError>>
  ensure(std::string model_id, std::filesystem::path model_directory) override {
    note("ensure " + model_id);
    halyn_inference::vllm_pool::ServedModel served{endpoint_, model_directory.string()};
    co_return served;
  }
  void enqueue_teardown(std::string_view model_id) override { note(fmt::format("teardown {}", model_id)); }

 private:
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    journal_.push_back(std::move(line));
  }

  std::shared_ptr<RecordingAdmission> admission_;
  const std::string endpoint_;
  halyn_testing::ManualClock clock_;
  halyn_inference::vllm_pool::ModelDispatchLocks locks_;
  mutable std::mutex mutex_;
  std::optional<halyn_inference::InferenceError> reap_failure_;
  std::vector<std::string> journal_;
};

// Keeps the requests it is handed and answers one scripted reply.
class RecordingExecutor final : public halyn_inference::RemoteExecutor {
 public:
  using Reply = halyn_core::Result<halyn_inference::protocol::ApiResponse, halyn_inference::InferenceError>;
  explicit RecordingExecutor(Reply reply) : reply_(std::move(reply)) {}

  std::vector<halyn_inference::protocol::ApiRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  boost::asio::awaitable<Reply> execute(halyn_inference::remote::PreparedRequest prepared,
                                        const halyn_inference::schema::ModelSchema&,
                                        halyn_inference::remote::RetryObserver) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(prepared.request));
    co_return reply_;
  }

 private:
  const Reply reply_;
  mutable std::mutex mutex_;
  std::vector<halyn_inference::protocol::ApiRequest> requests_;
};

}  // namespace inference_tests
