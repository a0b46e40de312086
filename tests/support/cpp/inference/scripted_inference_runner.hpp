// A host inference runner for tests: each run streams the events it was
// given, then answers the result or error it was given, and remembers the
// requests it saw.
//
// Thread-safety: runs may overlap; the script is fixed at construction.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halyn/inference/host_runner/runner.hpp"

namespace inference_tests {

class ScriptedInferenceRunner final : public halyn_inference::host_runner::InferenceRunner {
 public:
  using Answer = halyn_core::Result<halyn_inference::host_runner::RunnerResult, halyn_inference::host_runner::RunnerError>;

  ScriptedInferenceRunner(std::vector<halyn_inference::stream::StreamEvent> events, Answer answer)
      : events_(std::move(events)), answer_(std::move(answer)) {}

  boost::asio::awaitable<Answer> generate(halyn_inference::tasks::generate::GenerateRequest request,
                                          halyn_inference::host_runner::EventEmitter events) override {
    {
      std::lock_guard lock(mutex_);
      prompts_.push_back(request.prompt);
    }
    for (const auto& event : events_) {
      halyn_inference::stream::StreamEvent copy = event;
      if (!co_await events.emit(std::move(copy))) break;
    }
    co_return answer_;
  }

  // The prompts of the requests run so far, in the order the runs began.
  std::vector<std::string> prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }

 private:
  const std::vector<halyn_inference::stream::StreamEvent> events_;
  const Answer answer_;
  mutable std::mutex mutex_;
  std::vector<std::string> prompts_;
};

}  // namespace inference_tests
