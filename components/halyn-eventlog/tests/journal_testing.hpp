// Helpers of the journal tests: the lines of a file, waiting for a
// condition the writer thread brings about, and a gate that holds the writer
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halyn/testing/file_fixtures.hpp"

namespace halyn_eventlog::testing {

using halyn_testing::read_file;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Waits until `done()` holds, however loaded the machine; false only after
// a minute, which means the condition never came.
inline bool eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Holds the writer thread before the row it would handle next until
// `open()`: install `hook()` as the writer's `before_row`.
class WriterGate {
 public:
  std::function<void()> hook() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++arrivals_;
      arrived_.notify_all();
      opened_.wait(lock, [this] { return open_; });
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Waits until the writer thread is held at the gate.
  void wait_for_writer() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return arrivals_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::condition_variable arrived_;
  int arrivals_ = 0;
  bool open_ = false;
};

}  // namespace halyn_eventlog::testing
